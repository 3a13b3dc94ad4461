// QmkRip: the whole exported interface.
#pragma once

#include "qmkrip/export.h"
#include "qmkrip/types.h"
#include "platform/zndclr/zndclr.h"
#include "qmkrip/startup.h"
#include "qmkrip/image.h"
#include "qmkrip/tiles.h"
#include "qmkrip/palette.h"
#include "qmkrip/mask.h"
#include "qmkrip/colormap.h"
#include "qmkrip/coords.h"
#include "qmkrip/progress_types.h"
#include "qmkrip/render_state.h"
#include "qmkrip/threads.h"
