// The image object: image and memory types, result codes, the image header
// and the functions that create, duplicate, destroy and describe images.
#pragma once

#include <cstdint>

#include <qmkrip/types.h>

struct __RPALETTE;
struct _RMASK;
struct _RLEMASK;
class WVMTileRef;
class CLR_COLORSPEC;
namespace ColorSystem {
class ColorContext;
}

// Image types. Bits per pixel, byte planes and channels of each type are
// given by RIPGetBitsPerPlane, RIPGetNumPlanesFromType and
// RIPGetTrueNumPlanesFromType.
enum R_IMG_ENUM : uint32_t {
  R_IMG_RGB24 = 1,      // 3 bytes: blue, green, red
  R_IMG_CMYKGROUP = 2,  // colour-mapping group only
  R_IMG_CMYK32 = 3,     // 4 bytes: cyan, magenta, yellow, black (0 no ink)
  R_IMG_HSBGROUP = 4,   // colour-mapping group only
  R_IMG_GRAY8 = 5,      // 1 byte, 0 black; may carry a palette it does not own
  R_IMG_BW1 = 6,        // 1 bit, most significant bit first, 1 white
  R_IMG_HLSGROUP = 7,   // colour-mapping group only
  R_IMG_SYSPAL8 = 8,    // creation alias: 8-bit paletted with the system palette
  R_IMG_PAL16_4 = 9,    // creation alias: 4-bit paletted with the 16-colour palette
  R_IMG_PALETTED = 10,  // 1, 4 or 8 bits of palette index
  R_IMG_LAB24 = 11,     // 3 bytes: L, a, b
  R_IMG_RGB48 = 12,     // three 16-bit values: blue, green, red
  R_IMG_CMYK64 = 13,    // four 16-bit values
  R_IMG_GRAY16 = 14,    // one 16-bit value
  R_IMG_FLOAT32 = 15,   // one float, read through the image's float range
  R_IMG_GRAYPAL8 = 16,  // 1 byte with a palette the image does not own
  R_IMG_RGBA32 = 17,    // 4 bytes: red, green, blue, alpha
  R_IMG_TEST18 = 18,    // colour-mapping test only
  R_IMG_SPOT8 = 19,     // spot-colour plate, 1 byte
  R_IMG_BGRA32 = 20,    // 4 bytes: blue, green, red, alpha
  R_IMG_SOFTMASK = 99,  // soft mask, 1 byte of coverage
};

// How an image holds its pixels.
enum R_MEM_ENUM : int32_t {
  R_MEM_TILED = 1,          // blocks of the tile manager
  R_MEM_OWNED_BUFFER = 2,   // one heap buffer owned by the image
  R_MEM_HEADER = 3,         // header only, or header over a caller's buffer
  R_MEM_SHARED_TILES = 4,   // shares the tile array of a tiled image
  R_MEM_SHARED_BUFFER = 5,  // shares the single tile reference of another image
};

// Result of the newer operations of the library.
enum RIPErrorCodeType : int32_t {
  RIP_OK = 0,
  RIP_ERR_CANCELLED = 1,  // the progress callback stopped the operation
  RIP_ERR_GENERAL = 2,
  RIP_ERR_TILE_LOCK = 3,
  RIP_ERR_TILE_UNLOCK = 4,
  RIP_ERR_OUT_OF_MEMORY = 5,
  RIP_ERR_INVALID_ARGUMENT = 6,
  RIP_ERR_OUT_OF_RANGE = 9,  // outside the image or its tile grid, or a failed parallel run
};

// Flag bits of _RIMAGE::flags.
constexpr uint32_t RIMAGE_FLAG_PALETTE_NOT_OWNED = 1u;

// The image header. Plain data, allocated with malloc by the creators and
// freed by RIPDestroyImage. Rows are padded to 4 bytes; row 0 is the bottom row.
struct _RIMAGE {
  uint32_t type;       // R_IMG_ENUM
  uint32_t comprType;  // 1 at creation
  int32_t width;
  int32_t height;
  int32_t planes;        // 1 for images made here
  int32_t bitsPerPlane;  // bits of one pixel
  int32_t bytesPerLine;
  uint32_t dataSize;      // bytesPerLine * height
  uint32_t comprBufSize;  // 0 at creation
  uint32_t xPelsPerKM;    // horizontal resolution, pixels per kilometre
  uint32_t yPelsPerKM;    // vertical resolution, pixels per kilometre
  __RPALETTE* palette;    // paletted images only
  int32_t numXTiles;      // tile columns; 1 untiled, 0 without memory
  int32_t numYTiles;      // tile rows
  int32_t tileWidth;      // pixels of one tile (the image width untiled)
  int32_t tileHeight;
  WVMTileRef** tiles;       // one array of tile references per tile row, row 0 at the bottom
  unsigned char* startBuf;  // host-set start buffer of an owned buffer, or null
  RECT clipRect;            // where drawing may change pixels
  _RIMAGE* alpha;           // owned alpha image (8-bit) or null
  RECT alphaRect;
  _RMASK* mask;  // owned run-length mask or null
  RECT maskRect;
  uint32_t flags;     // RIMAGE_FLAG_*
  _RLEMASK* rleMask;  // owned soft-mask run encoding or null
  int32_t memType;    // R_MEM_ENUM
  float minFloat;     // value mapped to 0 for type 15
  float maxFloat;     // value mapped to 255 for type 15
  bool useRGBAAlphaChannel;
};

// ---------------------------------------------------------------------------
// Creation. Every creator returns null for a refused argument (unknown type,
// non-positive size, a size whose bytes per line or data size does not fit the
// header's 32-bit fields, a bad palette depth) or a failed allocation, and
// then leaves nothing allocated; a palette passed in stays the caller's.

// A header of `type`, optionally over the caller's `buffer` (memory type 3),
// without pixel memory of its own. Types 8 and 9 become paletted (type 10) with
// a palette the image owns; type 10 is refused.
QMKRIP_API _RIMAGE* RIPCreateImageHeader(uint32_t type, RIPLong width, RIPLong height,
                                         uint32_t xPelsPerKM, uint32_t yPelsPerKM,
                                         unsigned char* buffer);
// A paletted header (type 10) of 1, 4 or 8 bits and 1 plane; the palette stays
// the caller's (flag bit 0 set).
QMKRIP_API _RIMAGE* RIPCreatePalettedImageHeader(__RPALETTE* palette, RIPLong width, RIPLong height,
                                                 int bits, int planes, uint32_t xPelsPerKM,
                                                 uint32_t yPelsPerKM, unsigned char* buffer);
// An image with pixel memory. `tilingMode` 1 asks for tiles (used while the tile
// manager runs), 2 for one buffer. `initColor` may be rewritten in place (a gray
// colour without a context becomes the image type's gray); `buffer` is the
// host's context for host-supplied tiles. Type 13 ignores the initial colour.
QMKRIP_API _RIMAGE* RIPCreateImageEx2(uint32_t type, RIPLong width, RIPLong height,
                                      uint32_t xPelsPerKM, uint32_t yPelsPerKM, uint32_t tilingMode,
                                      CLR_COLORSPEC* initColor, void* buffer,
                                      const ColorSystem::ColorContext* context);
QMKRIP_API _RIMAGE* RIPCreateImageEx2(uint32_t type, RIPLong width, RIPLong height,
                                      uint32_t xPelsPerKM, uint32_t yPelsPerKM, uint32_t tilingMode,
                                      CLR_COLORSPEC* initColor, void* buffer);
QMKRIP_API _RIMAGE* RIPCreateImageEx(uint32_t type, RIPLong width, RIPLong height,
                                     uint32_t xPelsPerKM, uint32_t yPelsPerKM, uint32_t tilingMode,
                                     CLR_COLORSPEC* initColor, void* buffer,
                                     const ColorSystem::ColorContext* context);
// The paletted form; the initial colour becomes the nearest palette index.
QMKRIP_API _RIMAGE* RIPCreatePalettedImageEx2(__RPALETTE* palette, RIPLong width, RIPLong height,
                                              int bits, int planes, uint32_t xPelsPerKM,
                                              uint32_t yPelsPerKM, uint32_t tilingMode,
                                              CLR_COLORSPEC* initColor, void* buffer,
                                              const ColorSystem::ColorContext* context);
QMKRIP_API _RIMAGE* RIPCreatePalettedImageEx2(__RPALETTE* palette, RIPLong width, RIPLong height,
                                              int bits, int planes, uint32_t xPelsPerKM,
                                              uint32_t yPelsPerKM, uint32_t tilingMode,
                                              CLR_COLORSPEC* initColor, void* buffer);
QMKRIP_API _RIMAGE* RIPCreatePalettedImageEx(__RPALETTE* palette, RIPLong width, RIPLong height,
                                             int bits, int planes, uint32_t xPelsPerKM,
                                             uint32_t yPelsPerKM, uint32_t tilingMode,
                                             CLR_COLORSPEC* initColor, void* buffer,
                                             const ColorSystem::ColorContext* context);
// A new image of the model's type, resolution and palette (shared, not owned).
QMKRIP_API _RIMAGE* RIPCreateCompatibleImageEx(_RIMAGE* model, RIPLong width, RIPLong height,
                                               uint32_t tilingMode, CLR_COLORSPEC* initColor,
                                               void* buffer,
                                               const ColorSystem::ColorContext* context);
// A header of the model's type, palette (not owned), resolution and float range
// over the caller's buffer with the caller's row length (memory type 3).
QMKRIP_API _RIMAGE* RIPCreateCompatibleImageHeaderEx(_RIMAGE* model, RIPLong width, RIPLong height,
                                                     unsigned char* buffer, int bytesPerLine);

// ---------------------------------------------------------------------------
// Duplication and destruction.

// A header sharing the image's pixels (memory type 5 for untiled images, 4 for
// tiled ones); it keeps the type-15 float range. With `copyPalette` an owned
// palette is duplicated and owned by the copy, else shared.
QMKRIP_API _RIMAGE* RIPDuplicateImageHeader(_RIMAGE* image, bool copyPalette);
QMKRIP_API _RIMAGE* RIPDuplicateImageHeader(_RIMAGE* image);
// An independent copy with its own pixels, alpha image and mask; it keeps the
// type-15 float range. `copyBlocks` copies shared tile blocks at once.
QMKRIP_API _RIMAGE* RIPDuplicateImage(_RIMAGE* image, bool copyBlocks);
// Frees the owned palette, alpha image, mask, run encoding, pixel memory and
// the header: 1, or 0 for null.
QMKRIP_API int RIPDestroyImage(_RIMAGE* image);

// Deleter for std::unique_ptr<_RIMAGE, CleanupRImage>.
struct QMKRIP_API CleanupRImage {
  void operator()(_RIMAGE* image) const;
};

// ---------------------------------------------------------------------------
// Field accessors. Getters give 0, null, 0.0 or the empty rectangle
// {0, -1, -1, 0} for a null image; setters then do nothing. Setters store the
// value as given.

QMKRIP_API R_IMG_ENUM RIPGetImageType(_RIMAGE* image);
QMKRIP_API void RIPSetImageType(_RIMAGE* image, uint32_t type);
// With `alsoTiles` nonzero, also writes the type into every tile reference
// (each tile locked read-write while it is written).
QMKRIP_API void RIPSetImageType(_RIMAGE* image, uint32_t type, int alsoTiles);
QMKRIP_API uint32_t RIPGetComprType(_RIMAGE* image);
QMKRIP_API void RIPSetComprType(_RIMAGE* image, uint32_t comprType);
QMKRIP_API RIPLong RIPGetWidth(_RIMAGE* image);
QMKRIP_API void RIPSetWidth(_RIMAGE* image, RIPLong width);
QMKRIP_API RIPLong RIPGetHeight(_RIMAGE* image);
QMKRIP_API void RIPSetHeight(_RIMAGE* image, RIPLong height);
QMKRIP_API int RIPGetPlanes(_RIMAGE* image);
QMKRIP_API void RIPSetPlanes(_RIMAGE* image, int planes);
QMKRIP_API int RIPGetBitsPerPlane(_RIMAGE* image);
QMKRIP_API void RIPSetBitsPerPlane(_RIMAGE* image, int bits);
QMKRIP_API int RIPGetBytesPerLine(_RIMAGE* image);
// Only for memory types 2 and 3 (also sets the single tile reference's row
// length): the old value; 0 otherwise.
QMKRIP_API int RIPSetBytesPerLine(_RIMAGE* image, int bytesPerLine);
QMKRIP_API uint32_t RIPGetDataSize(_RIMAGE* image);
QMKRIP_API void RIPSetDataSize(_RIMAGE* image, uint32_t dataSize);
QMKRIP_API uint32_t RIPGetComprBufSize(_RIMAGE* image);
QMKRIP_API void RIPSetComprBufSize(_RIMAGE* image, uint32_t size);
QMKRIP_API uint32_t RIPGetHRes(_RIMAGE* image);
QMKRIP_API uint32_t RIPGetVRes(_RIMAGE* image);
QMKRIP_API void RIPSetHRes(_RIMAGE* image, uint32_t pelsPerKM);
QMKRIP_API void RIPSetVRes(_RIMAGE* image, uint32_t pelsPerKM);
// The old value; 0xFFFFFFFF for a null image.
QMKRIP_API uint32_t RIPSetXPelsPerKM(_RIMAGE* image, uint32_t pelsPerKM);
QMKRIP_API uint32_t RIPSetYPelsPerKM(_RIMAGE* image, uint32_t pelsPerKM);
QMKRIP_API __RPALETTE* RIPGetPalette(_RIMAGE* image);
// The image takes the palette as it stands; the old one is neither returned
// nor freed (fetch it first when it is owned).
QMKRIP_API void RIPSetPalette(_RIMAGE* image, __RPALETTE* palette);
QMKRIP_API int RIPDoesImageOwnPalette(_RIMAGE* image);
QMKRIP_API void RIPSetPaletteOwnership(_RIMAGE* image, int owns);
QMKRIP_API RIPULong RIPGetRIMAGEFlags(_RIMAGE* image);
QMKRIP_API void RIPSetRIMAGEFlags(_RIMAGE* image, RIPULong flags);
QMKRIP_API int RIPGetNumXTiles(_RIMAGE* image);
QMKRIP_API int RIPGetNumYTiles(_RIMAGE* image);
QMKRIP_API int RIPGetRIMAGETileWidth(_RIMAGE* image);
QMKRIP_API int RIPGetRIMAGETileHeight(_RIMAGE* image);
QMKRIP_API void RIPSetNumXTiles(_RIMAGE* image, int count);
QMKRIP_API void RIPSetNumYTiles(_RIMAGE* image, int count);
QMKRIP_API void RIPSetRIMAGETileWidth(_RIMAGE* image, int width);
QMKRIP_API void RIPSetRIMAGETileHeight(_RIMAGE* image, int height);
QMKRIP_API void RIPSetRIMAGETileArray(_RIMAGE* image, WVMTileRef** tiles);
QMKRIP_API unsigned char* RIPGetRIMAGEStartBuf(_RIMAGE* image);
QMKRIP_API void RIPSetRIMAGEStartBuf(_RIMAGE* image, unsigned char* buffer);
QMKRIP_API int RIPGetMemType(_RIMAGE* image);
QMKRIP_API void RIPSetMemType(_RIMAGE* image, int memType);
// 1 for memory types 2, 3 and 5.
QMKRIP_API int RIPIsSingleTileImage(_RIMAGE* image);
QMKRIP_API _RLEMASK* RIPGetRLEMask(_RIMAGE* image);
// The image takes the encoding; the old one is neither returned nor freed.
QMKRIP_API void RIPSetRLEMask(_RIMAGE* image, _RLEMASK* encoding);
QMKRIP_API float RIPGetRIMAGEMinFloat(_RIMAGE* image);
QMKRIP_API float RIPGetRIMAGEMaxFloat(_RIMAGE* image);
QMKRIP_API void RIPSetRIMAGEMinFloat(_RIMAGE* image, float value);
QMKRIP_API void RIPSetRIMAGEMaxFloat(_RIMAGE* image, float value);
// Type 15 only: 1 and the range written; else 0.
QMKRIP_API int RIPGetFloat32ImageMapping(_RIMAGE* image, float* minimum, float* maximum);
// Type 15 and minimum < maximum only: 1; else 0 and nothing changed.
QMKRIP_API int RIPSetFloat32ImageMapping(_RIMAGE* image, float minimum, float maximum);
QMKRIP_API bool RIPGetUseRGBAAlphaChannel(_RIMAGE* image);
QMKRIP_API void RIPSetUseRGBAAlphaChannel(_RIMAGE* image, bool use);

// Clip, mask and alpha. Rectangle setters write the old rectangle into `old`
// when it is not null.
QMKRIP_API RECT RIPGetClipRect(_RIMAGE* image);
QMKRIP_API const RECT* RIPGetClipRectPtr(_RIMAGE* image);
// The clip becomes the whole image intersected with `rect` when given. 1; 0
// for a null image.
QMKRIP_API int RIPSetClipRect(RECT* old, _RIMAGE* image, const RECT* rect);
QMKRIP_API _RMASK* RIPGetMask(_RIMAGE* image);
// 1 when the image has a mask whose run table exists.
QMKRIP_API int RIPMaskPresent(_RIMAGE* image);
// Attaches the mask and returns the old one (not freed). A mask sets the mask
// rectangle to the part of the image it covers.
QMKRIP_API _RMASK* RIPSetMask(_RIMAGE* image, _RMASK* mask);
QMKRIP_API RECT RIPGetMaskRect(_RIMAGE* image);
QMKRIP_API const RECT* RIPGetMaskRectPtr(_RIMAGE* image);
// Needs a mask: the rectangle as given, or the default of RIPSetMask. 1; else 0.
QMKRIP_API int RIPSetMaskRect(RECT* old, _RIMAGE* image, const RECT* rect);
QMKRIP_API _RIMAGE* RIPGetAlpha(_RIMAGE* image);
QMKRIP_API int RIPAlphaPresent(_RIMAGE* image);
// Attaches the alpha image; the old one goes to *oldAlpha (the caller owns it
// then) and its rectangle to *oldRect, each when not null. A rectangle given
// with an alpha image is shortened to the alpha image's size.
QMKRIP_API void RIPSetAlpha(_RIMAGE** oldAlpha, RECT* oldRect, _RIMAGE* image, _RIMAGE* alpha,
                            const RECT* rect);
QMKRIP_API RECT RIPGetAlphaRect(_RIMAGE* image);
QMKRIP_API const RECT* RIPGetAlphaRectPtr(_RIMAGE* image);
// Needs an alpha image: the rectangle as given (not shortened), or the part of
// the image the alpha image covers. 1; else 0.
QMKRIP_API int RIPSetAlphaRect(RECT* old, _RIMAGE* image, const RECT* rect);

// ---------------------------------------------------------------------------
// Type queries.

// Bits per pixel stored for a type at creation; 0 for types the creators do not
// make (2, 4, 7, 16, 18, unknown) and for 8, 9 and 10, whose depth depends on
// the palette.
QMKRIP_API int RIPGetBitsPerPlane(uint32_t type);
// Bytes per pixel (1 for every type without a wider layout).
QMKRIP_API int RIPGetNumPlanesFromType(uint32_t type);
// Colour channels per pixel.
QMKRIP_API int RIPGetTrueNumPlanesFromType(uint32_t type);
// 19 and 99 hold the layout of 5; every other type is its own.
QMKRIP_API uint32_t RIPEffectiveImageType(uint32_t type);
// 1 when both images exist, their effective types agree, type-15 float ranges
// are equal and their palettes are equivalent.
QMKRIP_API int RIPAreImageTypesComparable(_RIMAGE* const a, _RIMAGE* const b);
