// Compositing two images with their alpha images through the tile parser.
#pragma once

#include <cstdint>

#include "qmkrip/effects.h"

class IRIPTileParser;
class IRIPTileParserCallbackInfo;

// RIPCompositeImages with the tile parser's threading flag given: nonzero
// lets an area of 90001 pixels and more run as two halves in parallel.
RIPErrorCodeType CompositeImages(_RS* rs, _RIMAGE* destination, RIPLong dx, RIPLong dy,
                                 _RIMAGE* destinationAlpha, int dax, int day, _RIMAGE* source,
                                 RIPLong sx, RIPLong sy, _RIMAGE* sourceAlpha, int sax, int say,
                                 RIPLong width, RIPLong height, RIPCompositeOperationType op,
                                 uint32_t threading);

// The per-piece step handed to the tile parser: 0 to go on, 1 when the
// progress callback asked to stop, 6 for a piece whose pixel sizes do not fit
// the worked type.
int CompositeTileStep(IRIPTileParser* parser, IRIPTileParserCallbackInfo* info);
