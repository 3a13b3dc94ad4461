// QmkRip: the whole exported interface. Build against the installed package
// with -I<prefix>/include only: the public headers include each other as
// <qmkrip/...>, and the few platform-layer headers they need are installed
// beside them in qmkrip/platform/, which their "platform/..." includes find
// relative to the including header.
#pragma once

#include <qmkrip/export.h>
#include <qmkrip/types.h>

#include <qmkrip/blit.h>
#include <qmkrip/chroma_key.h>
#include <qmkrip/colormap.h>
#include <qmkrip/compress.h>
#include <qmkrip/convert.h>
#include <qmkrip/coords.h>
#include <qmkrip/dib.h>
#include <qmkrip/display.h>
#include <qmkrip/draw.h>
#include <qmkrip/effect_brush.h>
#include <qmkrip/effects.h>
#include <qmkrip/fill_mode.h>
#include <qmkrip/flood.h>
#include <qmkrip/fountain.h>
#include <qmkrip/gdiplus_bitmap.h>
#include <qmkrip/image.h>
#include <qmkrip/image_file.h>
#include <qmkrip/image_reader.h>
#include <qmkrip/mask.h>
#if __has_include(<opencv2/core.hpp>)
#include <qmkrip/opencv_bridge.h>
#endif
#include <qmkrip/paint.h>
#include <qmkrip/palette.h>
#include <qmkrip/pattern_fill.h>
#include <qmkrip/perspective.h>
#include <qmkrip/pixeldata.h>
#include <qmkrip/rasterizer.h>
#include <qmkrip/skia_bridge.h>
#include <qmkrip/premultiply.h>
#include <qmkrip/progress_types.h>
#include <qmkrip/reducible.h>
#include <qmkrip/regions.h>
#include <qmkrip/render_state.h>
#include <qmkrip/rop.h>
#include <qmkrip/startup.h>
#include <qmkrip/threads.h>
#include <qmkrip/tile_parser.h>
#include <qmkrip/tiles.h>
#include <qmkrip/transform.h>
#include <qmkrip/affine_distorter.h>
#include <qmkrip/transparency.h>
#include <qmkrip/mesh.h>

#include "platform/skia/skia.h"
#include "platform/zndclr/zndclr.h"
#include "platform/zndpref/zndpref.h"
