// The blit engine: the per-blit state RBLITCONTEXT, its set-up and the row
// callbacks the row walker runs for every tile piece of a blit, and the
// internal entry points of the stretch blit.
//
// Coordinates follow the image convention: rectangles are inclusive, row 0 is
// the bottom row. A blit maps the source mapping rectangle onto the
// destination mapping rectangle by sampling pixel centres: destination pixel
// i (counted from the rectangle's left) reads source pixel
// floor((2i + 1) * sourceWidth / (2 * destinationWidth)), exactly in integers;
// the same holds for rows. Equal sizes map pixel for pixel.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>
#include "core/rowwalker/row_walker.h"
#include "core/services/stretch_blit.h"
#include "paint/rowconv/row_convert.h"
#include "paint/spans/span_tables.h"
#include "qmkrip/image.h"
#include "qmkrip/rop.h"
#include "qmkrip/types.h"

struct _RS;
class WVMTileRef;

// The exact centre-sampling map of one axis.
struct RBLITAXIS {
  int32_t dstStart;   // left (bottom) of the destination mapping rectangle
  int32_t srcStart;   // left (bottom) of the source mapping rectangle
  int64_t dstLength;  // pixels of the destination mapping rectangle, at least 1
  int64_t srcLength;  // pixels of the source mapping rectangle, at least 1

  // The source coordinate sampled by destination coordinate d.
  int32_t SourceOf(int32_t d) const;
  // The destination coordinates whose samples lie in [srcLow, srcHigh];
  // false when there are none.
  bool DestinationRange(int32_t srcLow, int32_t srcHigh, int32_t* dstLow, int32_t* dstHigh) const;
};

struct RBLITCONTEXT {
  _RIMAGE* source = nullptr;
  _RIMAGE* destination = nullptr;
  // Transparency blits: the source's and the destination's transparency
  // images, their tiles and rows of the current piece, the buffer that
  // receives the raster operation, and the flag that keeps the destination
  // transparency. Null / 0 for plain blits.
  _RIMAGE* sourceTransparency = nullptr;
  _RIMAGE* transparency = nullptr;
  WVMTileRef* sourceTransparencyTile = nullptr;
  WVMTileRef* transparencyTile = nullptr;
  uint8_t* sourceTransparencyRow = nullptr;
  uint8_t* transparencyRow = nullptr;
  std::unique_ptr<uint8_t[]> ropRow;
  uint32_t keepTransparency = 0;

  // Tiles and rows of the current piece (locked by the worker).
  WVMTileRef* sourceTile = nullptr;
  WVMTileRef* destinationTile = nullptr;
  uint8_t* sourceRow = nullptr;  // null for a solid source tile used by its colour
  uint8_t* destinationRow = nullptr;

  RBLITSPANCTX span = {};  // first argument of every span procedure
  const RBLITSPANPROCS* procs = nullptr;
  RBlitSpanProc plain = nullptr;
  RBlitSpanCoverageProc coverageProc = nullptr;
  RROWCALLBACKS callbacks = {};

  // Row conversion through the working type.
  uint32_t conversion = 0;
  const RROWCONVERT* convert = nullptr;
  RowConverter srcToWork = nullptr;
  RowConverter dstToWork = nullptr;
  RowConverter workToDst = nullptr;
  RROWCONVERTCTX srcToWorkCtx = {};
  RROWCONVERTCTX dstToWorkCtx = {};
  RROWCONVERTCTX workToDstCtx = {};
  uint32_t workBitsPerPixel = 0;
  uint32_t workType = 0;
  // Code 0 converting without coverage or channels, whose combine step would
  // only copy working pixels: 1:1 rows convert straight into the destination.
  uint32_t convertingCopy = 0;
  // Per-piece buffers: the source row and the destination row in the working
  // type, the destination row as converted before the operation, and the
  // stretched row. Each holds workBufferPixels pixels of 8 bytes.
  std::unique_ptr<uint8_t[]> sourceWork;
  std::unique_ptr<uint8_t[]> destinationWork;
  std::unique_ptr<uint8_t[]> destinationBefore;
  std::unique_ptr<uint8_t[]> rowImage;
  size_t workBufferPixels = 0;

  // Mapping and clipping.
  RECT sourceRect = {};  // mapping rectangles
  RECT destinationRect = {};
  RBLITAXIS xAxis = {};
  RBLITAXIS yAxis = {};
  RECT area = {};              // the clipped destination area
  RECT mappedSourceArea = {};  // its image in the source
  RECT destinationPiece = {};  // the current piece
  int32_t sourceOffsetX = 0;   // 1:1: source = destination + offset
  int32_t sourceOffsetY = 0;

  // Stretching.
  uint32_t stretching = 0;
  uint32_t stretchMode = 0;            // 0 none, 1 point sampling, 2-4 filtered
  int32_t lastSourceRow = -1;          // source row whose samples rowImage holds
  std::vector<int32_t> sampleOffsets;  // per piece pixel: source pixel - the piece's first
  void* resampleHandle = nullptr;
  uint32_t resampleSourceAlpha = 0;

  uint32_t coverage = 0;  // coverage procedures are needed
  uint32_t srcChannelOffset = 0;
  uint32_t dstChannelOffset = 0;
  uint8_t solidPixel[8] = {};
  uint32_t useSolidSource = 0;
  uint32_t sameImage = 0;

  RBLITCONTEXT() = default;
  ~RBLITCONTEXT();
  RBLITCONTEXT(const RBLITCONTEXT&) = delete;
  RBLITCONTEXT& operator=(const RBLITCONTEXT&) = delete;
};

// The flags of CreateBlitContext are the RIPROP flag bits.
// Makes the context of a blit: records the images and the mapping, clips
// `area` (in/out) by the destination rectangle, the destination's clip
// rectangle, mask and alpha rectangles (unless the flags ignore them) and by
// the source window, and stores the clipped area and its source image.
// Null with *empty = 1 when nothing is left to paint, null with *empty = 0 when
// memory is short or a rectangle is unusable.
std::unique_ptr<RBLITCONTEXT> CreateBlitContext(_RIMAGE* destination, RECT* area,
                                                const RECT* destinationRect, _RIMAGE* source,
                                                const RECT* sourceRect, RIPROP flags, int* empty);

// Chooses the span procedures (and row converters) and the row callbacks for
// `code` and the channel bits: kBlitSetupReady; kBlitSetupRefused for a
// request that is invalid (a bad channel selection, a channel blit between
// 8-bit and 16-bit channels, a paletted image of 1 or 4 bits or without
// palette); kBlitSetupUnsupported when no procedure, converter or sampler
// exists for the pair and code.
enum : int { kBlitSetupRefused = 0, kBlitSetupReady = 1, kBlitSetupUnsupported = 2 };
int SetupBlitContext(RBLITCONTEXT* ctx, uint32_t code, RIPROP channelBits);

// Gives the three row converters of a converting blit the colour context of
// the operation: the render state's when it has one set, else the active one
// (`rs` may be null).
void SetBlitColourContext(RBLITCONTEXT* ctx, const _RS* rs);

// The row callbacks (user data is the context). The worker sets the locked
// destination and source tiles, the source offset (1:1), and sourceRow to
// null for a solid source tile whose colour is in solidPixel (else to any
// non-null value) before running the row walker. Whole-piece callbacks
// (CopyPartPlain, BlitPartPlain) are called once per piece in the walker's
// plain mode; the per-row callbacks find their rows from (x, y) and run with
// the row-done callback AdvanceBlitRows, which keeps the walker calling them
// row by row. Buffers live with the context.
int BeginPlainBlitPart(void* user, const RECT* piece);
int BeginBlitPart(void* user, const RECT* piece);
void AdvanceBlitRows(void* user);
int BlitRowGeneral(void* user, int x, int y, int count, const uint8_t* coverage);
int BlitPartPlain(void* user, int x, int y, int count, const uint8_t* coverage);
int CopyPartPlain(void* user, int x, int y, int count, const uint8_t* coverage);
int BlitRowCoverage(void* user, int x, int y, int count, const uint8_t* coverage);

// Fills rowImage with the point-sampled working-type pixels of destination
// row y over the current piece (set by BeginBlitPart). Consecutive rows
// sampling one source row reuse it. 1 on success.
int FetchStretchedRow(RBLITCONTEXT* ctx, int32_t y);
// The source row destination row y samples.
int32_t StretchedSourceRow(const RBLITCONTEXT* ctx, int32_t y);
// Writes the point-sampled working-type pixels of source row sourceY over the
// current piece into `out` (a pixel per piece pixel). 1 on success.
int SampleStretchedRow(RBLITCONTEXT* ctx, int32_t sourceY, uint8_t* out);

// The pixel bytes of a solid tile's colour in its image's pixel layout
// (an index colour gives its index byte): the byte count, or 0 when the
// colour type has no pixel layout.
int SolidTilePixel(const CLR_COLORSPEC& colour, uint8_t pixel[8]);

// Locks a source tile in `mode` (read or read-write). With acceptSolid a
// solid tile whose colour has a pixel of bytesPerPixel bytes stays solid:
// kSourceTileSolid with the pixel in `pixel`. kSourceTilePixels when the
// tile's pixels are there, 0 when a lock or unlock failed.
enum : int { kSourceTilePixels = 1, kSourceTileSolid = 2 };
[[nodiscard]] int LockSourceTile(WVMTileRef* tile, int mode, bool acceptSolid, int bytesPerPixel,
                                 uint8_t pixel[8]);
