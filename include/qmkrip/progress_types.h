// The host's progress callback.
//
// Long operations report their progress through this callback: `position` of
// `total` steps are done, and `data` is the value the host registered with the
// callback. A result of 0 asks the operation to stop; any other value lets it
// go on.
#pragma once

using RIPPROGRESSPROC = int (*)(unsigned position, unsigned total, unsigned long long data);
