// Symbol visibility for the QmkRip shared library.
#pragma once

#if defined(__GNUC__)
#define QMKRIP_API __attribute__((visibility("default")))
#else
#define QMKRIP_API
#endif
