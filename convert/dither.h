// Dithering into one bit: the ordered screens, the dither record that travels
// with a dither row kernel, the error rows of error diffusion, and the
// one-bit ordered and Floyd-Steinberg row kernels. Other folders may include
// this header for the screens (the Bayer matrix drives their own ordered
// dithers).
#pragma once

#include <cstddef>
#include <cstdint>

struct _RS;
struct __RPALETTE;

// An n x n matrix of levels, repeated over the image plane from its origin.
struct DitherScreen {
  uint32_t size;          // n: 8 or 16, a power of two
  uint32_t maximum;       // the level at the top of the threshold range
  const uint8_t* matrix;  // n * n levels, row by row
};

// The 8 x 8 Bayer index matrix (levels 0 to 63, maximum 63).
extern const DitherScreen BayerScreen8;
// The 4 x 4 clustered cell over 8 x 8, its lower half turned left by 2
// (levels 0 to 15, maximum 16).
extern const DitherScreen ClusteredScreen4;
// The 8 x 8 clustered-dot cell over 16 x 16, its lower half turned left by 4
// (levels 0 to 63, maximum 64).
extern const DitherScreen ClusteredScreen16;

// The dither record of one kernel call: the render type the kernel works to
// and its mode data, which lies in the same block right after the record.
// For the one-bit ordered kernels the mode data is one `const DitherScreen*`.
struct _RDITHER {
  uint32_t renderType;
  void* modeData;
};

// A record with `modeBytes` bytes of zeroed mode data (modeData null when 0);
// null when out of memory. Freed with FreeDitherRecord.
_RDITHER* AllocDitherRecord(uint32_t renderType, size_t modeBytes);
// A record of an ordered one-bit render type (3 to 6; 3 is recorded as 6)
// pointing at its screen; null for another render type or no memory.
_RDITHER* AllocScreenDitherRecord(uint32_t renderType);
void FreeDitherRecord(_RDITHER* record);

// The zeroed error rows of an error-diffusion call: (width + 4) * 3 signed
// 16-bit entries, each channel's row width + 2 entries from entry
// c * (width + 2), entry 1 + x for column x. Null for a negative width or no
// memory. Freed with FreeDitherErrorRows.
int16_t* AllocDitherErrorRows(int width);
void FreeDitherErrorRows(int16_t* rows);

// The common form of every dither row kernel: (render state, record, error
// rows or null, width, rows, destination, its stride, destination palette,
// destination bit offset, source, its stride, source palette, absolute x and
// y of the first destination pixel, source image type). 1 on success, also
// for rows below 1; 0 on a cancel, a failed allocation or an unusable record.
// Row i reads source + i * source stride and writes destination + i *
// destination stride. One-bit rows are written most significant bit first
// from the bit offset, set = white; bits outside the run keep their values.
using DitherRowKernel = int (*)(_RS* rs, _RDITHER* dither, int16_t* errors, int width, int rows,
                                uint8_t* dst, int dstStride, __RPALETTE* dstPalette,
                                int dstBitOffset, const uint8_t* src, int srcStride,
                                __RPALETTE* srcPalette, int x0, int y0, int srcType);

// Ordered screens into one bit: white where the pixel's level exceeds the
// screen threshold at ((x0 + j) mod n, (y0 + i) mod n). With render type 3 in
// the render state the thresholds follow its dither strength; `rs` must not
// be null. Levels: the gray byte, or 3R + 6G + B against ten-times
// thresholds for colour and paletted sources.
int OrderedDitherGrayToBW(_RS*, _RDITHER*, int16_t*, int, int, uint8_t*, int, __RPALETTE*, int,
                          const uint8_t*, int, __RPALETTE*, int, int, int);
int OrderedDitherRGBToBW(_RS*, _RDITHER*, int16_t*, int, int, uint8_t*, int, __RPALETTE*, int,
                         const uint8_t*, int, __RPALETTE*, int, int, int);
int OrderedDitherPalToBW(_RS*, _RDITHER*, int16_t*, int, int, uint8_t*, int, __RPALETTE*, int,
                         const uint8_t*, int, __RPALETTE*, int, int, int);
// RGBA byte order for source type 17, BGRA otherwise.
int OrderedDither32ToBW(_RS*, _RDITHER*, int16_t*, int, int, uint8_t*, int, __RPALETTE*, int,
                        const uint8_t*, int, __RPALETTE*, int, int, int);
int OrderedDitherRGBAToBW(_RS*, _RDITHER*, int16_t*, int, int, uint8_t*, int, __RPALETTE*, int,
                          const uint8_t*, int, __RPALETTE*, int, int, int);
int OrderedDitherBGRAToBW(_RS*, _RDITHER*, int16_t*, int, int, uint8_t*, int, __RPALETTE*, int,
                          const uint8_t*, int, __RPALETTE*, int, int, int);

// Floyd-Steinberg into one bit over the caller's zeroed error rows, left to
// right on every row, with the render state's dither strength (100 and no
// progress without one). Levels: the gray byte, or (3R + 6G + B) / 10.
int DiffuseGrayToBW(_RS*, _RDITHER*, int16_t*, int, int, uint8_t*, int, __RPALETTE*, int,
                    const uint8_t*, int, __RPALETTE*, int, int, int);
int DiffuseRGBToBW(_RS*, _RDITHER*, int16_t*, int, int, uint8_t*, int, __RPALETTE*, int,
                   const uint8_t*, int, __RPALETTE*, int, int, int);
int DiffusePalToBW(_RS*, _RDITHER*, int16_t*, int, int, uint8_t*, int, __RPALETTE*, int,
                   const uint8_t*, int, __RPALETTE*, int, int, int);
int Diffuse32ToBW(_RS*, _RDITHER*, int16_t*, int, int, uint8_t*, int, __RPALETTE*, int,
                  const uint8_t*, int, __RPALETTE*, int, int, int);
int DiffuseRGBAToBW(_RS*, _RDITHER*, int16_t*, int, int, uint8_t*, int, __RPALETTE*, int,
                    const uint8_t*, int, __RPALETTE*, int, int, int);
int DiffuseBGRAToBW(_RS*, _RDITHER*, int16_t*, int, int, uint8_t*, int, __RPALETTE*, int,
                    const uint8_t*, int, __RPALETTE*, int, int, int);

// The three colour bytes (B, G, R) a paletted source reads for each of the
// 256 indices: the palette's entries (RGB copies for CMYK and colour-value
// palettes), entry 0 for an index at or beyond the count, black for a
// missing or empty palette. False when the RGB copy cannot be made.
bool PaletteColorsForIndices(__RPALETTE* palette, uint8_t (*bgr)[3]);
