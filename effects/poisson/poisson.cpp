// The Poisson blend: one sparse system per image of at most 2500 pixels,
// coarse to fine over blocks of 50 x 50 pixels for larger ones.
#include "effects/poisson/poisson.h"

#include <Eigen/SparseCholesky>
#include <Eigen/SparseCore>
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/coord/rect.h"
#include "core/format/pixel_format.h"
#include "core/image/image_internal.h"
#include "core/services/stretch_blit.h"
#include "core/tiles/tile_grid.h"
#include "platform/parallel/parallel_loops.h"
#include "platform/zndclr/zndclr.h"
#include "primitives/internal.h"
#include "qmkrip/blit.h"
#include "qmkrip/convert.h"
#include "qmkrip/effects.h"
#include "qmkrip/image.h"
#include "qmkrip/image_reader.h"
#include "qmkrip/mask.h"
#include "qmkrip/render_state.h"
#include "qmkrip/rop.h"

namespace {

constexpr int kBlock = 50;
// Exactly one full block, 50 x 50. Blocks grow to 51 x 51 with their overlap, but they go straight
// to PoissonSolveDirect and never meet this limit.
constexpr int64_t kDirectLimit = 2500;

// How a source type is solved: C channels of `sampleBytes` each, clamped to
// `top`.
struct Variant {
  int channels;
  int sampleBytes;
  // Solutions can overshoot the range of the samples, so StoreAt cuts them to 0..top.
  double top;
};

// Serves both as the list of supported types and as their layout. In RGBA and BGRA the alpha is
// solved as a fourth channel like any colour.
std::optional<Variant> VariantOf(const _RIMAGE* source) {
  if (!source) return std::nullopt;
  switch (source->type) {
    case R_IMG_GRAY8:
    case R_IMG_SOFTMASK: return Variant{1, 1, 255};
    // Gray 16 solves its low and high bytes as two 8-bit channels.
    case R_IMG_GRAY16: return Variant{2, 1, 255};
    case R_IMG_RGB24:
    case R_IMG_LAB24: return Variant{3, 1, 255};
    case R_IMG_RGB48: return Variant{3, 2, 65535};
    case R_IMG_CMYK32:
    case R_IMG_RGBA32:
    case R_IMG_BGRA32: return Variant{4, 1, 255};
    case R_IMG_CMYK64: return Variant{4, 2, 65535};
    default: return std::nullopt;
  }
}

inline double SampleAt(const uint8_t* p, int c, int sampleBytes) {
  if (sampleBytes == 1) return p[c];
  uint16_t v;
  std::memcpy(&v, p + 2 * c, 2);
  return v;
}

inline void StoreAt(uint8_t* p, int c, int sampleBytes, double top, double v) {
  // Clamping must come before the cast, because converting a negative double to an unsigned
  // integer is undefined. Adding 0.5 then rounds: 127.6 is stored as 128, -3 as 0 and 300 as 255
  // in an 8-bit sample.
  v = v < 0 ? 0 : v > top ? top : v;
  const auto stored = static_cast<uint32_t>(v + 0.5);
  if (sampleBytes == 1) {
    p[c] = static_cast<uint8_t>(stored);
  } else {
    const auto w = static_cast<uint16_t>(stored);
    std::memcpy(p + 2 * c, &w, 2);
  }
}

bool IsOneBuffer(const _RIMAGE* image) {
  return image->memType == R_MEM_OWNED_BUFFER || image->memType == R_MEM_HEADER ||
         image->memType == R_MEM_SHARED_BUFFER;
}

std::mutex gObserverLock;
PoissonLevelObserver gObserver;

// The observer runs while the lock is held, so it must not call SetPoissonLevelObserver itself:
// the mutex is not recursive and the call would block.
void Observe(int w, int h, const std::vector<RECT>& blocks) {
  std::lock_guard<std::mutex> lock(gObserverLock);
  if (gObserver) gObserver(w, h, blocks);
}

bool IsByteMask(const _RIMAGE* mask) {
  return mask && mask->bitsPerPlane == 8 && mask->planes <= 1 &&
         (mask->type == R_IMG_SOFTMASK || mask->type == R_IMG_GRAY8) && HasTileGrid(mask);
}

using ImagePtr = std::unique_ptr<_RIMAGE, CleanupRImage>;

// Paints the last column or the top row of a block's mask with `gray`
// through the call's render state (or a temporary one when it has none).
void ClearMaskStrip(_RS* rs, _RIMAGE* mask, bool column, const CLR_COLORSPEC& gray) {
  if (!HasTileGrid(mask)) return;
  _RS* own = nullptr;
  if (!rs) {
    own = RIPCreateRS(ColorSystem::ColorContext::GetActiveColorContext(),
                      ColorSystem::ViewProofSettings::GetActiveViewSettings(nullptr)
                          .GetSafeActiveProofSettings());
    if (!own) return;
    rs = own;
  }
  RECT strip;
  if (column) {
    LogPosSizeToDevRRect(&strip, rs, mask->width - 1, 0, 1, mask->height);
  } else {
    // Row height - 1 is the top one, as y grows upwards in these images.
    LogPosSizeToDevRRect(&strip, rs, 0, mask->height - 1, mask->width, 1);
  }
  (void)SolidFillDevRRect(rs, mask, &strip, &gray);
  if (own) RIPDestroyRS(own);
}

}  // namespace

void SetPoissonLevelObserver(PoissonLevelObserver observer) {
  std::lock_guard<std::mutex> lock(gObserverLock);
  gObserver = std::move(observer);
}

// Solves one linear equation per pixel. Unmasked pixels are pinned to the target; for a masked
// pixel, four times its value less its masked neighbours equals the guidance plus the unmasked
// neighbours' target values. With no guidance and fixed neighbours 10, 20, 30 and 40, 4u = 100
// gives u = 25. The caller owns the returned image; null means bad input or a failed allocation or
// lock.
_RIMAGE* PoissonSolveDirect(_RIMAGE* source, _RIMAGE* mask, _RIMAGE* target, double mix,
                            bool noGuidance) {
  const std::optional<Variant> variant = VariantOf(source);
  if (!variant || !mask || !target) return nullptr;
  const int C = variant->channels, S = variant->sampleBytes;
  const int32_t W = source->width, H = source->height;
  const int64_t n = int64_t{W} * H;
  // Pixel numbers are cast to int as matrix indices, so n must fit in 32 bits.
  if (n < 1 || n > INT32_MAX) return nullptr;
  const ImageReader src(source, true, std::nullopt);
  const ImageReader tgt(target, true, std::nullopt);
  const ImageReader msk(mask, true, std::vector<uint8_t>{0});
  if (!src.IsAttached() || !tgt.IsAttached() || !msk.IsAttached()) return nullptr;
  auto masked = [&](int32_t x, int32_t y) {
    const uint8_t* p = msk.GetPixel(x, y);
    return p && p[0] != 0;
  };
  // A mix of practically zero skips the target's share of the guidance.
  const bool useMix = std::fabs(mix) > DBL_EPSILON;
  std::vector<Eigen::Triplet<double>> entries;
  Eigen::MatrixXd b = Eigen::MatrixXd::Zero(n, C);
  const int32_t dx[4] = {1, -1, 0, 0}, dy[4] = {0, 0, 1, -1};
  // The order in which masked neighbours enter the matrix.
  const int32_t ox[4] = {-1, 1, 0, 0}, oy[4] = {0, 0, -1, 1};
  for (int32_t y = 0; y < H; ++y) {
    for (int32_t x = 0; x < W; ++x) {
      const int64_t i = int64_t{y} * W + x;
      const uint8_t* t = tgt.GetPixel(x, y);
      if (!masked(x, y)) {
        // An identity row holds the pixel at its target value and still gives it a number, so
        // matrix index and pixel position stay the same thing.
        entries.emplace_back(static_cast<int>(i), static_cast<int>(i), 1.0);
        for (int c = 0; c < C; ++c) b(i, c) += SampleAt(t, c, S);
        continue;
      }
      // Without guidance the right side holds only border values, and the area is filled smoothly
      // from its surroundings.
      if (!noGuidance) {
        const uint8_t* a = src.GetPixel(x, y);
        for (int c = 0; c < C; ++c) {
          double g = 4 * SampleAt(a, c, S);
          double m = 4 * SampleAt(t, c, S);
          for (int k = 0; k < 4; ++k) {
            const int32_t qx = x + dx[k], qy = y + dy[k];
            const bool in = masked(qx, qy);
            // A neighbour outside the mask is replaced by the pixel itself, so its difference is
            // zero and source detail across the mask's edge adds nothing. For a pixel of 100 with
            // neighbours 90, 90 and 110 inside and one outside, g = 400 - 290 - 100 = 10.
            g -= SampleAt(in ? src.GetPixel(qx, qy) : a, c, S);
            if (useMix) m -= SampleAt(in ? tgt.GetPixel(qx, qy) : t, c, S);
          }
          b(i, c) += g + (useMix ? mix * m : 0.0);
        }
      }
      entries.emplace_back(static_cast<int>(i), static_cast<int>(i), 4.0);
      for (int k = 0; k < 4; ++k) {
        const int32_t qx = x + ox[k], qy = y + oy[k];
        if (masked(qx, qy)) {
          // Two masked neighbours each enter the other's row with -1, while fixed neighbours go to
          // the right side instead. That keeps the matrix symmetric, which the solver below relies
          // on: it reads the lower triangle alone.
          entries.emplace_back(static_cast<int>(i), static_cast<int>(int64_t{qy} * W + qx), -1.0);
        } else {
          const uint8_t* q = tgt.GetPixel(qx, qy);
          for (int c = 0; c < C; ++c) b(i, c) += SampleAt(q, c, S);
        }
      }
    }
  }
  Eigen::SparseMatrix<double> A(n, n);
  A.setFromTriplets(entries.begin(), entries.end());
  entries = {};
  Eigen::SimplicialLDLT<Eigen::SparseMatrix<double>, Eigen::Lower, Eigen::AMDOrdering<int>> solver(
      A);
  // The channels are columns of b and share one matrix, so a single factorisation serves them all.
  const Eigen::MatrixXd u = solver.solve(b);

  // A copy of the target supplies type, size and storage; its pixels are then overwritten by the
  // solution.
  ImagePtr result(RIPDuplicateImage(target, false));
  if (!result || !HasTileGrid(result.get())) return nullptr;
  const int32_t Wr = result->width, Hr = result->height;
  const int pixelBytes = C * S;
  auto fillRow = [&](uint8_t* row, int32_t y) {
    for (int32_t x = 0; x < Wr; ++x) {
      const int64_t i = int64_t{y} * Wr + x;
      for (int c = 0; c < C; ++c) StoreAt(row + x * pixelBytes, c, S, variant->top, u(i, c));
    }
  };
  if (IsOneBuffer(result.get())) {
    // With a single buffer, tile (0, 0) holds the whole image, so rows can be written in place
    // under one lock.
    WVMTileRef* tile = &result->tiles[0][0];
    TileLockGuard guard;
    if (!guard.Lock(tile, R_TILELOCK_READWRITE)) return nullptr;
    for (int32_t y = 0; y < Hr; ++y) fillRow(guard.Row(y), y);
    return result.release();
  }
  // Tiled images are filled through a scratch row wrapped in a one-line image header. The buffer
  // must outlive each header made over it.
  std::vector<uint8_t> row(static_cast<size_t>(result->bytesPerLine), 0);
  // An image with mask runs or alpha goes through the blit, the others through the plain
  // conversion.
  const bool masks = (result->mask && result->mask->runs) || result->alpha;
  for (int32_t y = 0; y < Hr; ++y) {
    fillRow(row.data(), y);
    ImagePtr header(
        CreateCompatibleImageHeader(result.get(), Wr, 1, row.data(), result->bytesPerLine));
    // A row without a header is skipped and keeps the target's pixels from the duplicate.
    if (!header) continue;
    if (masks) {
      (void)BlitImageInContext(nullptr, result.get(), 0, y, Wr, 1, header.get(), 0, 0, RIPROP_COPY);
    } else {
      (void)RIPConvertImageToImage(nullptr, result.get(), 0, y, header.get(), 0, 0, Wr, 1);
    }
  }
  return result.release();
}

// Solves a half-size copy by calling itself, enlarges that answer, and uses it as fixed edge
// values while the blocks are solved at full size. A 200 x 200 image goes to 100 x 100 and then 50
// x 50, which is solved directly. Source, mask and target must agree in size, and source and
// target in type. The inputs stay the caller's, and so does the returned image.
_RIMAGE* RIPPoissonBlend(_RIMAGE* source, _RIMAGE* mask, _RIMAGE* target, double mix,
                         bool noGuidance) {
  if (!source || !mask || !target || !VariantOf(source) || target->type != source->type ||
      !IsByteMask(mask) || target->width != source->width || target->height != source->height ||
      mask->width != source->width || mask->height != source->height) {
    return nullptr;
  }
  const int32_t W = source->width, H = source->height;
  // An image one pixel wide or high is solved directly at any length, because halving it would
  // give a size of zero.
  if (int64_t{W} * H <= kDirectLimit || W == 1 || H == 1) {
    return PoissonSolveDirect(source, mask, target, mix, noGuidance);
  }
  // The level below gives the blocks their edge values.
  ImagePtr level;
  {
    ImagePtr s(RIPCreateResampledImage(source, W / 2, H / 2, R_STRETCH_POINT));
    ImagePtr m(RIPCreateResampledImage(mask, W / 2, H / 2, R_STRETCH_POINT));
    ImagePtr t(RIPCreateResampledImage(target, W / 2, H / 2, R_STRETCH_POINT));
    if (!s || !m || !t) return nullptr;
    level.reset(RIPPoissonBlend(s.get(), m.get(), t.get(), mix, noGuidance));
  }
  if (!level) return nullptr;
  ImagePtr enlarged(RIPCreateResampledImage(level.get(), W, H, R_STRETCH_TENT));
  level.reset();
  if (!enlarged) return nullptr;
  ImagePtr working(RIPDuplicateImage(target, false));
  if (!working) return nullptr;
  // The enlarged solution enters the working copy through the mask.
  enlarged->alpha = mask;
  enlarged->alphaRect = RECT{0, std::min(mask->height, H) - 1, std::min(mask->width, W) - 1, 0};
  const int copied = RIPStretchBlitInContext(
      nullptr, working.get(), 0, 0, W, H, nullptr, enlarged.get(), 0, 0, W, H, nullptr,
      RIPROP_COPY | RIPROP_USESOFTMASK | RIPROP_IGNOREDSTSOFTMASK);
  enlarged->alpha = nullptr;
  enlarged->alphaRect = RECT{0, H - 1, W - 1, 0};
  if (!copied) return nullptr;

  struct Origin {
    int32_t x, y;
  };
  std::vector<Origin> origins;
  for (int32_t y0 = 0; y0 < H; y0 += kBlock) {
    for (int32_t x0 = 0; x0 < W; x0 += kBlock) origins.push_back({x0, y0});
  }
  const int n = static_cast<int>(origins.size());
  std::vector<ImagePtr> results(static_cast<size_t>(n));
  std::vector<RECT> rects(static_cast<size_t>(n)), cuts(static_cast<size_t>(n));
  for (int k = 0; k < n; ++k) {
    const int32_t x0 = origins[static_cast<size_t>(k)].x, y0 = origins[static_cast<size_t>(k)].y;
    // True when the image reaches past the one-pixel overlap. With W = 120 the blocks at 0 and 50
    // have it and the one at 100 does not.
    const bool right = x0 + kBlock + 1 < W, top = y0 + kBlock + 1 < H;
    rects[static_cast<size_t>(k)] = RECT{x0, y0 + kBlock, x0 + kBlock, y0};
    // Right and top are exclusive here, unlike in `rects`. For W = 120 the cuts cover columns 0 to
    // 50, 50 to 100 and 100 to 119.
    cuts[static_cast<size_t>(k)] = RECT{x0, std::min(y0 + kBlock + (top ? 1 : 0), H),
                                        std::min(x0 + kBlock + (right ? 1 : 0), W), y0};
  }
  {
    std::vector<RECT> inclusive(cuts);
    // The observer gets inclusive rectangles, so the exclusive edges are moved in by one.
    for (RECT& r : inclusive) --r.right, --r.top;
    Observe(W, H, inclusive);
  }
  // One render state and colour for the mask strips; the blocks only read them.
  std::unique_ptr<_RS, int (*)(_RS*)> rs(
      RIPCreateRS(ColorSystem::ColorContext(),
                  ColorSystem::ViewProofSettings::GetActiveViewSettings(nullptr)
                      .GetSafeActiveProofSettings()),
      RIPDestroyRS);
  const CLR_COLORSPEC gray = CLR_COLORSPEC::MakeGRAY(0);
  _RIMAGE* work = working.get();
  // Each pass writes only its own slot of `results`, and `working` is no longer changed. Blocks
  // therefore see coarse values at their overlaps, never another block's solution, and the outcome
  // does not depend on the order in which they run.
  ZndParallel::ParallelFor(0, n, [&](int k) {
    const RECT& cut = cuts[static_cast<size_t>(k)];
    const bool right = origins[static_cast<size_t>(k)].x + kBlock + 1 < W;
    const bool top = origins[static_cast<size_t>(k)].y + kBlock + 1 < H;
    ImagePtr s(RIPCreateSubImage(source, cut));
    ImagePtr m(RIPCreateSubImage(mask, cut));
    ImagePtr t(RIPCreateSubImage(work, cut));
    // A block without its mask or target keeps the enlarged coarse solution.
    if (!s || !m || !t) return;
    // The overlap column and row keep their values: they are fixed here.
    if (right) ClearMaskStrip(rs.get(), m.get(), true, gray);
    if (top) ClearMaskStrip(rs.get(), m.get(), false, gray);
    results[static_cast<size_t>(k)].reset(
        PoissonSolveDirect(s.get(), m.get(), t.get(), mix, noGuidance));
  });
  // Pasted in block order: overlaps end as the next block's solution.
  for (int k = 0; k < n; ++k) {
    _RIMAGE* r = results[static_cast<size_t>(k)].get();
    // An empty slot means the block failed; its area keeps what `enlarged` already holds.
    if (!r) continue;
    const RECT& rect = rects[static_cast<size_t>(k)];
    // `rects` always spans 51 pixels, so the size is cut to what was really solved: 20 columns for
    // the block at 100 when W = 120.
    const int32_t bw = std::min<int32_t>(rect.right - rect.left + 1, r->width);
    const int32_t bh = std::min<int32_t>(rect.top - rect.bottom + 1, r->height);
    (void)RIPStretchBlitInContext(nullptr, enlarged.get(), rect.left, rect.bottom, bw, bh, nullptr,
                                  r, 0, 0, bw, bh, nullptr, RIPROP_COPY);
  }
  return enlarged.release();
}
