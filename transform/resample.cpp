// RIPResample: separable resampling over destination blocks of at most
// 100 x 100 pixels, each with small one-buffer temporaries that are reused
// from block to block, and the hand-over of cubic 8-bit enlargements to the
// tiled path.
//
// Pixels reach the temporaries and go back through RIPFastBlit, so the
// kernels only ever see one buffer. Every output block starts as a copy of the
// destination's block: outputs that receive no weight (masked out, or past the
// source image) keep the destination's pixels.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "core/coord/rect.h"
#include "core/format/pixel_format.h"
#include "core/progress/progress.h"
#include "core/rs/rs_owner.h"
#include "core/tiles/tile_grid.h"
#include "qmkrip/blit.h"
#include "qmkrip/image.h"
#include "qmkrip/render_state.h"
#include "qmkrip/transform.h"
#include "transform/resample_internal.h"
#include "transform/resample_kernels.h"

namespace {

using ImagePtr = std::unique_ptr<_RIMAGE, CleanupRImage>;

// 64-bit inclusive range along one axis; empty when lo > hi.
struct Span {
  // Both ends belong to the range, so {3, 3} holds one value. The block and area loops count sizes
  // as hi - lo + 1.
  int64_t lo, hi;
  bool Empty() const { return lo > hi; }
  // The overlap of two ranges. Ranges that don't meet give lo > hi, which Empty() reports, so cuts
  // can be chained and tested once at the end.
  Span Cut(const Span& o) const { return {std::max(lo, o.lo), std::min(hi, o.hi)}; }
};

// What one axis of a call maps: the source rectangle's start and length onto
// the destination rectangle's start and length.
struct AxisMap {
  // 64-bit because the lengths come from differences of 32-bit edges, which can exceed 32 bits.
  int64_t srcStart, srcLength, dstStart, dstLength;
  float scale, fs, support;
  uint32_t mode;
  Span valid;  // usable source samples: rectangle, image and mask

  // Source samples that destination indices [d0, d1] (from dstStart) read.
  Span RangeOf(int64_t d0, int64_t d1) const {
    if (srcLength == dstLength) return {d0 + srcStart, d1 + srcStart};
    if (mode == R_STRETCH_LINEAR) {
      int64_t lo = MulDiv(d0, srcLength, dstLength) + srcStart;
      int64_t rest = 0;
      // Takes the end of the last output's footprint, which is the start of output d1 + 1.
      // Reducing 10 samples to 5, outputs 0..1 end at 2 * 10 / 5 = 4 with no remainder, so sample
      // 4 is untouched and hi drops to 3. Reducing 10 to 4, output 0 ends at 2 with remainder 2,
      // so sample 2 is partly covered and stays.
      int64_t hi = MulDiv(d1 + 1, srcLength, dstLength, 0, &rest) + srcStart;
      if (srcLength > dstLength) {
        if (rest == 0) hi -= 1;
      } else {
        // Enlarging blends neighbouring samples, so the range gets two more on both sides.
        lo -= 2;
        hi += 2;
      }
      return {lo, hi};
    }
    // The filter's reach in source samples. With scale 2, fs 2 and a support of 1, output 3 reads
    // from floor(6 - 2) = 4 to floor(8 + 2) = 10.
    const float s = fs * support;
    return {static_cast<int64_t>(std::floor(static_cast<float>(d0) * scale - s)) + srcStart,
            static_cast<int64_t>(std::floor(static_cast<float>(d1 + 1) * scale + s)) + srcStart};
  }
};

// Both lengths must be at least 1, because dstLength is a divisor; RIPResample rejects empty
// rectangles first. `valid` is left as zeros for the caller to fill in.
AxisMap MakeAxis(int64_t srcStart, int64_t srcLength, int64_t dstStart, int64_t dstLength,
                 uint32_t mode) {
  AxisMap a{};
  a.srcStart = srcStart;
  a.srcLength = srcLength;
  a.dstStart = dstStart;
  a.dstLength = dstLength;
  a.scale = static_cast<float>(srcLength) / static_cast<float>(dstLength);
  // Reducing widens the filter with the scale so that no source sample is skipped; enlarging keeps
  // its normal width. Mapping 300 samples to 100 gives scale 3 and fs 3, while 100 to 300 gives
  // scale 0.333 and fs 1.
  a.fs = std::max(a.scale, 1.0f);
  a.support = ResampleSupport(mode);
  a.mode = mode;
  return a;
}

// The kernel of one pass direction.
bool RunPass(const AxisMap& axis, const ResamplePass& pass) {
  // The tests here follow the same order as in AxisMap::RangeOf, and the two must stay in step:
  // the range loaded has to suit the kernel that runs. Equal lengths are a plain copy in every
  // mode.
  if (axis.srcLength == axis.dstLength) return ResampleCopyPass(pass);
  if (axis.mode == R_STRETCH_LINEAR) {
    return axis.srcLength > axis.dstLength ? SelectAreaReduceKernel(pass)
                                           : ResampleLinearEnlarge(pass);
  }
  return ResampleFilterPass(pass);
}

struct Buffer {
  uint8_t* data = nullptr;
  ptrdiff_t stride = 0;
};

// Looks only at the first tile, so it is valid only for images whose pixels all lie in one buffer,
// such as the temporaries made below.
Buffer BufferOf(_RIMAGE* image) {
  WVMTileRef* tile = &image->tiles[0][0];
  return {tile->data, static_cast<ptrdiff_t>(tile->bytesPerLine)};
}

// A one-buffer temporary like `model` (its float range too).
_RIMAGE* MakeTemporary(_RIMAGE* model, int64_t width, int64_t height) {
  // Refuses sizes that don't fit the 32-bit image dimensions. The callers treat the null result as
  // out of memory.
  if (width < 1 || height < 1 || width > INT32_MAX || height > INT32_MAX) return nullptr;
  _RIMAGE* image =
      RIPCreateCompatibleImageEx(model, static_cast<RIPLong>(width), static_cast<RIPLong>(height),
                                 2, nullptr, nullptr, nullptr);
  if (image) {
    image->minFloat = model->minFloat;
    image->maxFloat = model->maxFloat;
  }
  return image;
}

_RIMAGE* MakeMaskTemporary(int64_t width, int64_t height) {
  if (width < 1 || height < 1 || width > INT32_MAX || height > INT32_MAX) return nullptr;
  return RIPCreateImageEx2(R_IMG_SOFTMASK, static_cast<RIPLong>(width),
                           static_cast<RIPLong>(height), 0, 0, 2, nullptr, nullptr);
}

// Makes sure `image` holds at least width x height pixels, remaking it with
// a margin of 20 when it does not.
bool Ensure(ImagePtr& image, _RIMAGE* model, int64_t width, int64_t height) {
  if (image && image->width >= width && image->height >= height) return true;
  // Neither side shrinks when the image is remade, so blocks of varying shape don't cause endless
  // reallocation. A request for 120 x 80 makes 140 x 100; a later one for 130 x 110 then makes 150
  // x 130.
  const int64_t w = std::max<int64_t>(width + 20, image ? image->width : 0);
  const int64_t h = std::max<int64_t>(height + 20, image ? image->height : 0);
  image.reset(model ? MakeTemporary(model, w, h) : MakeMaskTemporary(w, h));
  return image != nullptr;
}

// A blit that answers RIP_ERR_CANCELLED doesn't stop the block. Run turns such a final result into
// RIP_OK, and reports cancelling only when its progress tracker asks for it.
bool CopyFailed(RIPErrorCodeType r) { return r != RIP_OK && r != RIP_ERR_CANCELLED; }

// Runs of ones in flags[0, n).
template <class Visit>
void ForEachRun(const uint8_t* flags, int32_t n, Visit&& visit) {
  // Flags 0 1 1 0 1 lead to visit(1, 2) and visit(4, 1).
  for (int32_t i = 0; i < n;) {
    if (!flags[i]) {
      ++i;
      continue;
    }
    int32_t j = i;
    while (j < n && flags[j]) ++j;
    visit(i, j - i);
    i = j;
  }
}

// The block path of one call.
class BlockResampler {
 public:
  BlockResampler(_RS* rs, _RIMAGE* dst, _RIMAGE* dstMask, const RECT& dstMaskRect, _RIMAGE* src,
                 _RIMAGE* srcMask, const RECT& srcMaskRect, const AxisMap& x, const AxisMap& y,
                 bool blend)
      : rs_(rs),
        dst_(dst),
        dstMask_(dstMask),
        dstMaskRect_(dstMaskRect),
        src_(src),
        srcMask_(srcMask),
        srcMaskRect_(srcMaskRect),
        x_(x),
        y_(y),
        blend_(blend) {
    // The class and pixel size come from the source but also step through buffers made like the
    // destination, so both images need the same pixel layout by the time they get here.
    cls_ = GetResampleTypeClass(src->type);
    bpp_ = ResampleClassBytes(cls_);
  }

  RIPErrorCodeType Run(const RECT& area) {
    // Blocks shrink with the square root of the reduction, to keep the source region of a block
    // moderate. At fs 4 a block has 50 columns and reads about 200 source columns; at fs 1 it has
    // 100. The lower limit of 1 keeps the loops below advancing at extreme scales.
    const int32_t bw =
        std::max(1, static_cast<int32_t>(100.0 / std::sqrt(static_cast<double>(x_.fs))));
    const int32_t bh =
        std::max(1, static_cast<int32_t>(100.0 / std::sqrt(static_cast<double>(y_.fs))));
    out_.reset(MakeTemporary(dst_, bw, bh));
    if (!out_) return RIP_ERR_OUT_OF_MEMORY;
    if (dstMask_) {
      outMask_.reset(MakeMaskTemporary(bw, bh));
      if (!outMask_) return RIP_ERR_OUT_OF_MEMORY;
    }
    // When blending, the resampled pixels need a buffer of their own, because out_ then holds the
    // destination pixels they are composited with.
    if (blend_) {
      result_.reset(MakeTemporary(dst_, bw, bh));
      resultMask_.reset(MakeMaskTemporary(bw, bh));
      if (!result_ || !resultMask_) return RIP_ERR_OUT_OF_MEMORY;
    }
    colWritten_.assign(static_cast<size_t>(bw), 0);
    rowWritten_.assign(static_cast<size_t>(bh), 0);
    // The area's edges are inclusive, so 250 columns in blocks of 100 give 249 / 100 + 1 = 3
    // blocks, and 200 columns give 2.
    const int64_t blocksX = (int64_t{area.right} - area.left) / bw + 1;
    const int64_t blocksY = (int64_t{area.top} - area.bottom) / bh + 1;
    RPROGRESSTRACKER tracker;
    InitProgressTracker(&tracker, rs_,
                        static_cast<uint32_t>(std::min<int64_t>(blocksX * blocksY, UINT32_MAX)));
    RIPErrorCodeType last = RIP_OK;
    for (int64_t y0 = area.bottom; y0 <= area.top; y0 += bh) {
      // The last block of a row or column is cut at the area's edge; its temporaries are then only
      // partly used.
      const int64_t y1 = std::min<int64_t>(y0 + bh - 1, area.top);
      for (int64_t x0 = area.left; x0 <= area.right; x0 += bw) {
        const int64_t x1 = std::min<int64_t>(x0 + bw - 1, area.right);
        const RIPErrorCodeType r = Block(Span{x0, x1}, Span{y0, y1});
        // Blocks finished before a failure or a cancel have already been written to the
        // destination and are not undone.
        if (CopyFailed(r)) return r;
        last = r;
        if (StepProgressTracker(&tracker)) return RIP_ERR_CANCELLED;
      }
    }
    return last == RIP_ERR_CANCELLED ? RIP_OK : last;
  }

 private:
  // Destination mask position of destination pixel (x, y).
  int64_t DstMaskX(int64_t x) const { return x - dstMaskRect_.left; }
  int64_t DstMaskY(int64_t y) const { return y - dstMaskRect_.bottom; }

  // Resamples one destination block in two passes: source block to intermediate along x, then
  // intermediate to output along y. The result goes back to the destination together with its
  // coverage.
  RIPErrorCodeType Block(const Span& bx, const Span& by) {
    const int32_t bw = static_cast<int32_t>(bx.hi - bx.lo + 1),
                  bh = static_cast<int32_t>(by.hi - by.lo + 1);
    // Counted from the start of the whole destination rectangle, not of the clipped area, so
    // clipping or block borders don't shift the sampling positions.
    const int64_t dx0 = bx.lo - x_.dstStart, dy0 = by.lo - y_.dstStart;
    const Span rx = x_.RangeOf(dx0, bx.hi - x_.dstStart).Cut(x_.valid);
    const Span ry = y_.RangeOf(dy0, by.hi - y_.dstStart).Cut(y_.valid);
    const bool masked = srcMask_ != nullptr;
    if (rx.Empty() || ry.Empty()) {
      // No source pixel reaches this block: nothing gets weight. Coverage
      // computed from a source mask is 0 then.
      if (!masked || !dstMask_ || blend_) return RIP_OK;
      const Buffer omb = BufferOf(outMask_.get());
      std::memset(omb.data, 0,
                  static_cast<size_t>(omb.stride) * static_cast<size_t>(outMask_->height));
      return RIPFastBlit(rs_, dstMask_, static_cast<RIPLong>(DstMaskX(bx.lo)),
                         static_cast<RIPLong>(DstMaskY(by.lo)), bw, bh, outMask_.get(), 0, 0);
    }
    const int64_t rw = rx.hi - rx.lo + 1, rh = ry.hi - ry.lo + 1;
    // The intermediate is already bw columns wide but still has one row per source row, as only x
    // has been resampled at that point.
    if (!Ensure(srcBlock_, src_, rw, rh) || !Ensure(inter_, dst_, bw, rh))
      return RIP_ERR_OUT_OF_MEMORY;
    if (masked &&
        (!Ensure(srcBlockMask_, nullptr, rw, rh) || !Ensure(interMask_, nullptr, bw, rh))) {
      return RIP_ERR_OUT_OF_MEMORY;
    }
    RIPErrorCodeType r =
        RIPFastBlit(rs_, srcBlock_.get(), 0, 0, static_cast<RIPLong>(rw), static_cast<RIPLong>(rh),
                    src_, static_cast<RIPLong>(rx.lo), static_cast<RIPLong>(ry.lo));
    if (CopyFailed(r)) return r;
    if (masked) {
      r = RIPFastBlit(rs_, srcBlockMask_.get(), 0, 0, static_cast<RIPLong>(rw),
                      static_cast<RIPLong>(rh), srcMask_,
                      static_cast<RIPLong>(rx.lo - srcMaskRect_.left),
                      static_cast<RIPLong>(ry.lo - srcMaskRect_.bottom));
      if (CopyFailed(r)) return r;
    }

    // Horizontal pass: source block rows into the intermediate.
    const Buffer sb = BufferOf(srcBlock_.get()), ib = BufferOf(inter_.get());
    // In a pass, "step" moves along the axis being resampled and "line" moves to the next
    // independent row or column. Here a step is one pixel and a line is one image row.
    ResamplePass h;
    h.in = sb.data;
    h.inLine = sb.stride;
    h.inStep = bpp_;
    h.out = ib.data;
    h.outLine = ib.stride;
    h.outStep = bpp_;
    if (masked) {
      const Buffer smb = BufferOf(srcBlockMask_.get()), imb = BufferOf(interMask_.get());
      h.inMask = smb.data;
      h.inMaskLine = smb.stride;
      h.inMaskStep = 1;
      h.outCoverage = imb.data;
      h.outCoverageLine = imb.stride;
      h.outCoverageStep = 1;
    }
    h.outputs = bw;
    h.lines = static_cast<int32_t>(rh);
    // `first` and `shift` place the block within the whole mapping, while the lengths and scale
    // stay those of the full rectangles. If the source rectangle starts at 50 and the loaded range
    // at 80, shift is 30 and buffer sample 0 is the rectangle's sample 30.
    h.first = dx0;
    h.shift = rx.lo - x_.srcStart;
    h.srcLength = x_.srcLength;
    h.dstLength = x_.dstLength;
    h.scale = x_.scale;
    // The loaded block holds only valid samples, since its range was cut to them, so its full
    // width is readable.
    h.validMin = 0;
    h.validMax = rw - 1;
    h.mode = x_.mode;
    h.cls = cls_;
    // The pass records here which output columns received a value; the vertical pass and the mask
    // update below depend on it.
    h.written = colWritten_.data();
    if (!RunPass(x_, h)) return RIP_ERR_INVALID_ARGUMENT;

    // Vertical pass: intermediate columns into the output (or result) block.
    _RIMAGE* target = blend_ ? result_.get() : out_.get();
    // Per-pixel coverage is needed for blending or to carry a source mask into the destination
    // mask. In the unmasked case there is no target mask, and coverage is set from the written
    // flags at the end.
    _RIMAGE* targetMask =
        blend_ ? resultMask_.get() : (dstMask_ && masked ? outMask_.get() : nullptr);
    // With a source mask, whether a pixel gets weight can differ from pixel to pixel, which row
    // and column flags can't express. The destination's pixels are therefore loaded before the
    // vertical pass writes over them.
    const bool fillFirst = masked || blend_;
    if (fillFirst) {
      r = FillFromDestination(target, bx, by);
      if (CopyFailed(r)) return r;
      if (dstMask_ && !blend_) {
        r = FillMaskFromDestination(outMask_.get(), bx, by);
        if (CopyFailed(r)) return r;
      }
    }
    const Buffer tb = BufferOf(target);
    // The same structure with the roles swapped: a step is now one buffer row and a line is one
    // pixel. Neighbouring lines are adjacent in memory, the layout in which ResampleAreaReduceAVX2
    // averages whole rows.
    ResamplePass v;
    v.in = ib.data;
    v.inLine = bpp_;
    v.inStep = ib.stride;
    v.out = tb.data;
    v.outLine = bpp_;
    v.outStep = tb.stride;
    if (masked) {
      const Buffer imb = BufferOf(interMask_.get());
      v.inMask = imb.data;
      v.inMaskLine = 1;
      v.inMaskStep = imb.stride;
    }
    if (targetMask) {
      const Buffer tmb = BufferOf(targetMask);
      v.outCoverage = tmb.data;
      v.outCoverageLine = 1;
      v.outCoverageStep = tmb.stride;
    }
    v.outputs = bh;
    v.first = dy0;
    v.shift = ry.lo - y_.srcStart;
    v.srcLength = y_.srcLength;
    v.dstLength = y_.dstLength;
    v.scale = y_.scale;
    v.validMin = 0;
    v.validMax = rh - 1;
    v.mode = y_.mode;
    v.cls = cls_;
    v.written = rowWritten_.data();
    bool allWritten = true;
    if (masked) {
      v.lines = bw;
      if (!RunPass(y_, v)) return RIP_ERR_INVALID_ARGUMENT;
    } else {
      // Without a source mask a column either has a value on every line or
      // on none: only the columns with values go through the vertical pass.
      bool ok = true, anyColumn = false;
      // The first call, with final false, also finds out whether there is a column to process.
      // Runs share rowWritten_, as they differ only in their columns and not in the rows they can
      // reach.
      auto vertical = [&](bool final) {
        ForEachRun(colWritten_.data(), bw, [&](int32_t c, int32_t n) {
          ResamplePass run = v;
          run.in = v.in + static_cast<ptrdiff_t>(c) * bpp_;
          run.out = v.out + static_cast<ptrdiff_t>(c) * bpp_;
          if (run.outCoverage) run.outCoverage += c;
          run.lines = n;
          if (!final) anyColumn = true;
          ok = ok && RunPass(y_, run);
        });
      };
      vertical(false);
      if (!ok) return RIP_ERR_INVALID_ARGUMENT;
      for (int32_t i = 0; i < bw; ++i)
        allWritten = allWritten && colWritten_[static_cast<size_t>(i)];
      // Only a vertical pass refreshes rowWritten_. With no column to process it may still hold
      // the flags of an earlier block, so it is not consulted then.
      for (int32_t j = 0; j < bh && anyColumn; ++j)
        allWritten = allWritten && rowWritten_[static_cast<size_t>(j)];
      if (!anyColumn) return RIP_OK;
      // Outputs without weight still show leftovers of an earlier block in the reused buffer.
      // Loading the destination only in this case spares fully covered blocks the extra read, at
      // the price of a second vertical pass for blocks at an edge.
      if (!allWritten && !fillFirst) {
        // Some outputs received no weight: start again from the destination's
        // pixels so that those keep them.
        r = FillFromDestination(target, bx, by);
        if (CopyFailed(r)) return r;
        vertical(true);
        if (!ok) return RIP_ERR_INVALID_ARGUMENT;
      }
    }

    if (blend_) {
      // result_ and resultMask_ hold the resampled block; out_ and outMask_ are loaded with the
      // destination's pixels and coverage, and each row is composited in place before both go
      // back.
      r = FillFromDestination(out_.get(), bx, by);
      if (CopyFailed(r)) return r;
      r = FillMaskFromDestination(outMask_.get(), bx, by);
      if (CopyFailed(r)) return r;
      const Buffer ob = BufferOf(out_.get()), omb = BufferOf(outMask_.get());
      const Buffer rb = BufferOf(result_.get()), rmb = BufferOf(resultMask_.get());
      for (int32_t j = 0; j < bh; ++j) {
        CompositeResampledRow(ob.data + j * ob.stride, omb.data + j * omb.stride,
                              rb.data + j * rb.stride, rmb.data + j * rmb.stride, bw, cls_);
      }
    }
    r = RIPFastBlit(rs_, dst_, static_cast<RIPLong>(bx.lo), static_cast<RIPLong>(by.lo), bw, bh,
                    out_.get(), 0, 0);
    if (CopyFailed(r)) return r;
    if (dstMask_) {
      if (!masked) {
        // Every written pixel is fully covered; the others keep their coverage.
        r = FillMaskFromDestination(outMask_.get(), bx, by);
        if (CopyFailed(r)) return r;
        const Buffer omb = BufferOf(outMask_.get());
        for (int32_t j = 0; j < bh; ++j) {
          // A pixel was written exactly when both its column and its row were, so the two flag
          // arrays describe the block completely. If columns 0..59 and rows 0..99 are set, that 60
          // x 100 rectangle becomes 255.
          if (!rowWritten_[static_cast<size_t>(j)]) continue;
          for (int32_t i = 0; i < bw; ++i) {
            if (colWritten_[static_cast<size_t>(i)]) omb.data[j * omb.stride + i] = 255;
          }
        }
      }
      r = RIPFastBlit(rs_, dstMask_, static_cast<RIPLong>(DstMaskX(bx.lo)),
                      static_cast<RIPLong>(DstMaskY(by.lo)), bw, bh, outMask_.get(), 0, 0);
      if (CopyFailed(r)) return r;
    }
    // May still be RIP_ERR_CANCELLED from the last blit, which Run accepts.
    return r;
  }

  RIPErrorCodeType FillFromDestination(_RIMAGE* block, const Span& bx, const Span& by) {
    return RIPFastBlit(rs_, block, 0, 0, static_cast<RIPLong>(bx.hi - bx.lo + 1),
                       static_cast<RIPLong>(by.hi - by.lo + 1), dst_, static_cast<RIPLong>(bx.lo),
                       static_cast<RIPLong>(by.lo));
  }

  RIPErrorCodeType FillMaskFromDestination(_RIMAGE* block, const Span& bx, const Span& by) {
    // Coverage outside the destination mask image reads as 0.
    const Buffer b = BufferOf(block);
    // Clears the whole buffer first, because the reused block would otherwise keep coverage from
    // the previous block wherever the blit copies nothing.
    std::memset(b.data, 0, static_cast<size_t>(b.stride) * static_cast<size_t>(block->height));
    return RIPFastBlit(rs_, block, 0, 0, static_cast<RIPLong>(bx.hi - bx.lo + 1),
                       static_cast<RIPLong>(by.hi - by.lo + 1), dstMask_,
                       static_cast<RIPLong>(DstMaskX(bx.lo)),
                       static_cast<RIPLong>(DstMaskY(by.lo)));
  }

  // The images behind these plain pointers belong to the caller and must outlive the object.
  _RS* rs_;
  _RIMAGE* dst_;
  _RIMAGE* dstMask_;
  RECT dstMaskRect_;
  _RIMAGE* src_;
  _RIMAGE* srcMask_;
  RECT srcMaskRect_;
  AxisMap x_, y_;
  // Requires both masks: Block uses outMask_, which exists only with a destination mask, and the
  // coverage from the source mask.
  bool blend_;
  int cls_ = kResampleClassNone;
  int bpp_ = 0;
  ImagePtr out_, outMask_, result_, resultMask_;
  // Sized by Ensure and often larger than the current block, so rows must be addressed through the
  // stride and not through the block's width.
  ImagePtr srcBlock_, srcBlockMask_, inter_, interMask_;
  // One byte per output column or row of the current block, nonzero where a pass produced a value.
  std::vector<uint8_t> colWritten_, rowWritten_;
};

// RECT edges are inclusive, with bottom as the smaller y, so they convert to a Span unchanged.
Span XSpan(const RECT& r) { return {r.left, r.right}; }
Span YSpan(const RECT& r) { return {r.bottom, r.top}; }

// out[i] = row[cols[i]] for pixels of `bpp` bytes.
template <size_t kBytes>
void CopyPointsT(uint8_t* out, const uint8_t* row, const int64_t* cols, int32_t n) {
  for (int32_t i = 0; i < n; ++i)
    std::memcpy(out + static_cast<size_t>(i) * kBytes, row + cols[i] * kBytes, kBytes);
}

void CopyPoints(uint8_t* out, const uint8_t* row, const int64_t* cols, int32_t n, size_t bpp) {
  switch (bpp) {
    case 1: return CopyPointsT<1>(out, row, cols, n);
    case 2: return CopyPointsT<2>(out, row, cols, n);
    case 3: return CopyPointsT<3>(out, row, cols, n);
    case 4: return CopyPointsT<4>(out, row, cols, n);
    case 6: return CopyPointsT<6>(out, row, cols, n);
    case 8: return CopyPointsT<8>(out, row, cols, n);
    default:
      for (int32_t i = 0; i < n; ++i)
        std::memcpy(out + static_cast<size_t>(i) * bpp, row + cols[i] * bpp, bpp);
  }
}

// Point sampling without masks: every output takes one source pixel (or
// none past the valid range), so pixels go straight from the source's tiles
// to the destination's, without block temporaries.
RIPErrorCodeType PointSampleDirect(_RS* rs, _RIMAGE* dst, const RECT& area, _RIMAGE* src,
                                   const AxisMap& x, const AxisMap& y) {
  // Gives the source position of destination position d, or -1 if it has none. Reducing 300
  // samples to 100, index 5 reads sample 15. The -1 can't clash with a real position, since
  // `valid` never starts below 0.
  auto sourceOf = [](const AxisMap& a, int64_t d) -> int64_t {
    const int64_t i = d - a.dstStart;
    const int64_t k = a.srcLength == a.dstLength
                          ? i
                          : static_cast<int64_t>(std::floor(static_cast<float>(i) * a.scale));
    const int64_t s = k + a.srcStart;
    return s >= a.valid.lo && s <= a.valid.hi ? s : -1;
  };
  // Positions are worked out once per column and once per row, so the copy loops only look them
  // up.
  std::vector<int64_t> columns(static_cast<size_t>(RectWidth(area)));
  for (int64_t d = area.left; d <= area.right; ++d)
    columns[static_cast<size_t>(d - area.left)] = sourceOf(x, d);
  const size_t bpp = static_cast<size_t>(ResampleClassBytes(GetResampleTypeClass(src->type)));
  RPROGRESSTRACKER tracker;
  InitProgressTracker(
      &tracker, rs,
      static_cast<uint32_t>(std::min<int64_t>(TilePieceCount(dst, area), UINT32_MAX)));
  std::vector<int64_t> rows(static_cast<size_t>(RectHeight(area)));
  for (int64_t d = area.bottom; d <= area.top; ++d)
    rows[static_cast<size_t>(d - area.bottom)] = sourceOf(y, d);
  // The source tiles a destination piece reads are locked once for the piece.
  std::vector<WVMTileRef*> locked;
  auto unlockAll = [&locked] {
    bool ok = true;
    // The unlock stands left of && so that it runs for every tile, even after an earlier one
    // failed.
    for (WVMTileRef* t : locked) ok = RIPUnlockTile(t) != 0 && ok;
    locked.clear();
    return ok;
  };
  bool cancelled = false, lockFailed = false;
  int error = RIP_OK;
  const bool walked = ForEachTilePiece(
      dst, area, PieceLock(R_TILELOCK_READWRITE),
      [&](WVMTileRef* tile, const RECT& piece) {
        // Finds the bounding box of the source pixels this piece reads. An upper bound left at -1
        // means there are none on that axis, and no tile is locked.
        int64_t sx0 = INT64_MAX, sx1 = -1, sy0 = INT64_MAX, sy1 = -1;
        for (int32_t col = piece.left; col <= piece.right; ++col) {
          const int64_t sx = columns[static_cast<size_t>(col - area.left)];
          if (sx >= 0) sx0 = std::min(sx0, sx), sx1 = std::max(sx1, sx);
        }
        for (int32_t row = piece.bottom; row <= piece.top; ++row) {
          const int64_t sy = rows[static_cast<size_t>(row - area.bottom)];
          if (sy >= 0) sy0 = std::min(sy0, sy), sy1 = std::max(sy1, sy);
        }
        if (sx1 >= 0 && sy1 >= 0) {
          // With tiles 128 wide, source columns 90..260 touch tile columns 0 to 2.
          for (int64_t ty = sy0 / src->tileHeight; ty <= sy1 / src->tileHeight; ++ty) {
            for (int64_t tx = sx0 / src->tileWidth; tx <= sx1 / src->tileWidth; ++tx) {
              WVMTileRef* t = TileAtPixel(src, tx * src->tileWidth, ty * src->tileHeight);
              if (!t || !LockTileInMode(t, R_TILELOCK_READ)) {
                // Tiles locked so far stay in `locked` and are released by the unlockAll after the
                // walk.
                lockFailed = true;
                return false;
              }
              locked.push_back(t);
            }
          }
        }
        for (int32_t row = piece.bottom; row <= piece.top; ++row) {
          const int64_t sy = rows[static_cast<size_t>(row - area.bottom)];
          if (sy < 0) continue;
          uint8_t* out =
              TilePixelAddress(tile, piece.left, row, static_cast<int32_t>(bpp * 8), nullptr);
          const int64_t* cols = columns.data() + (piece.left - area.left);
          const int32_t n = piece.right - piece.left + 1;
          for (int32_t i = 0; i < n;) {
            if (cols[i] < 0) {
              ++i;
              continue;
            }
            // A run of outputs whose source pixels lie in one source tile.
            const WVMTileRef* st = TileAtPixel(src, cols[i], sy);
            // Moves the row pointer back by the tile's left edge so that image columns index it
            // directly. For a tile starting at column 256 with 4-byte pixels that is 1024 bytes.
            const uint8_t* srow = TileRowAddress(st, static_cast<int32_t>(sy)) -
                                  static_cast<ptrdiff_t>(st->rect.left) * bpp;
            const int64_t lo = st->rect.left, hi = st->rect.right;
            // The first column lies in the tile by choice, so the run has at least one pixel and
            // the loop advances. A -1 entry is below `lo` and ends the run.
            int32_t j = i;
            while (j < n && cols[j] >= lo && cols[j] <= hi) ++j;
            CopyPoints(out + static_cast<size_t>(i) * bpp, srow, cols + i, j - i, bpp);
            i = j;
          }
        }
        // Released before the next piece, so the number of source tiles held stays bound to what
        // one piece needs.
        if (!unlockAll()) {
          lockFailed = true;
          return false;
        }
        if (StepProgressTracker(&tracker)) {
          cancelled = true;
          return false;
        }
        return true;
      },
      &error);
  // Releases what an early exit from the walk left locked; after a full walk the list is already
  // empty.
  const bool unlocked = unlockAll();
  if (cancelled) return RIP_ERR_CANCELLED;
  if (lockFailed) return RIP_ERR_TILE_LOCK;
  if (!unlocked) return RIP_ERR_TILE_UNLOCK;
  return walked ? RIP_OK : static_cast<RIPErrorCodeType>(error);
}

}  // namespace

// Checks the arguments, works out the area to write and the usable source range, and brings both
// images to working types if the plan asks for it. It then picks one of three paths: tiled cubic
// enlargement, direct point sampling or the block path.
RIPErrorCodeType RIPResample(_RS* rs, _RIMAGE* destination, const RECT* clip,
                             const RECT* destinationRect, _RIMAGE* destinationMask,
                             const RECT* destinationMaskRect, _RIMAGE* source,
                             const RECT* sourceRect, _RIMAGE* sourceMask,
                             const RECT* sourceMaskRect, uint32_t mode, int blend) {
  if (!destination || !clip || !destinationRect || !source || !sourceRect)
    return RIP_ERR_INVALID_ARGUMENT;
  if ((destinationMask && !destinationMaskRect) || (sourceMask && !sourceMaskRect))
    return RIP_ERR_INVALID_ARGUMENT;
  if (mode < R_STRETCH_POINT || mode > R_STRETCH_CUBIC) return RIP_ERR_INVALID_ARGUMENT;
  if ((destinationMask && (!IsCoverageImage(destinationMask) || !destinationMask->tiles)) ||
      (sourceMask && (!IsCoverageImage(sourceMask) || !sourceMask->tiles))) {
    return RIP_ERR_INVALID_ARGUMENT;
  }
  if (!destination->tiles || !source->tiles) return RIP_ERR_INVALID_ARGUMENT;
  const RECT srcRect = *sourceRect, dstRect = *destinationRect;
  if (IsEmptyRect(srcRect) || IsEmptyRect(dstRect)) return RIP_ERR_INVALID_ARGUMENT;
  // Blending needs coverage on both sides; without either mask the call just overwrites.
  const bool blending = blend != 0 && destinationMask && sourceMask;
  const WorkingPlan plan = PlanWorkingTypes(destination, source, mode, blend != 0);
  if (plan.kind == WorkingKind::kRefused) return RIP_ERR_INVALID_ARGUMENT;

  // The area written.
  RECT area = IntersectRects(ImageBounds(destination), *clip);
  if (destinationMask) area = IntersectRects(area, *destinationMaskRect);
  area = IntersectRects(area, dstRect);
  // Nothing to write counts as success, whereas having no usable source sample further down is an
  // error.
  if (IsEmptyRect(area)) return RIP_OK;

  // Built from the full rectangles, not from `area`, so a clipped call yields the same pixels as
  // an unclipped one would there. Widening to 64 bits before subtracting avoids overflow with far
  // apart edges.
  AxisMap ax = MakeAxis(srcRect.left, int64_t{srcRect.right} - srcRect.left + 1, dstRect.left,
                        int64_t{dstRect.right} - dstRect.left + 1, mode);
  AxisMap ay = MakeAxis(srcRect.bottom, int64_t{srcRect.top} - srcRect.bottom + 1, dstRect.bottom,
                        int64_t{dstRect.top} - dstRect.bottom + 1, mode);
  // A source rectangle of -5..104 on an image 100 wide leaves samples 0..99.
  ax.valid = XSpan(srcRect).Cut({0, source->width - 1});
  ay.valid = YSpan(srcRect).Cut({0, source->height - 1});
  if (sourceMask) {
    const RECT& m = *sourceMaskRect;
    // Limits the samples to both the mask's rectangle and the mask's real size: a rectangle of
    // 10..59 with a mask 40 wide leaves 10..49.
    ax.valid = ax.valid.Cut(XSpan(m)).Cut({m.left, int64_t{m.left} + sourceMask->width - 1});
    ay.valid = ay.valid.Cut(YSpan(m)).Cut({m.bottom, int64_t{m.bottom} + sourceMask->height - 1});
  }
  if (ax.valid.Empty() || ay.valid.Empty()) return RIP_ERR_GENERAL;

  // Reading and writing one image (or mask) at once: read from a copy.
  ImagePtr sourceCopy, maskCopy;
  // Later blocks read source pixels near those that earlier blocks have already overwritten, so
  // working in place would feed results back in as input.
  if (source == destination) {
    sourceCopy.reset(RIPDuplicateImage(source, false));
    if (!sourceCopy) return RIP_ERR_OUT_OF_MEMORY;
    source = sourceCopy.get();
  }
  if (sourceMask && sourceMask == destinationMask) {
    maskCopy.reset(RIPDuplicateImage(sourceMask, false));
    if (!maskCopy) return RIP_ERR_OUT_OF_MEMORY;
    sourceMask = maskCopy.get();
  }

  WorkingImages work;
  const RIPErrorCodeType prepared =
      PrepareWorkingImages(rs, plan, destination, source, area, blending, &work);
  if (prepared != RIP_OK) return prepared;
  // A null working image means that the caller's own image can be used directly.
  _RIMAGE* dst = work.destination ? work.destination.get() : destination;
  _RIMAGE* src = work.source ? work.source.get() : source;

  RIPErrorCodeType result;
  const int cls = GetResampleTypeClass(src->type);
  // Equal lengths pass the size test too, so an axis of unchanged size can accompany an enlarged
  // one. Masks rule out this path, which takes none.
  if (src->type == dst->type && cls <= kResampleClassOne8 && ax.dstLength >= ax.srcLength &&
      ay.dstLength >= ay.srcLength && mode == R_STRETCH_CUBIC && !destinationMask && !sourceMask &&
      !blending) {
    result = ResampleCubicByTiles(rs, dst, area, dstRect, src, srcRect, ax.valid.lo, ax.valid.hi,
                                  ay.valid.lo, ay.valid.hi);
  } else if (mode == R_STRETCH_POINT && !destinationMask && !sourceMask && src->type == dst->type) {
    result = PointSampleDirect(rs, dst, area, src, ax, ay);
  } else {
    BlockResampler blocks(rs, dst, destinationMask, destinationMask ? *destinationMaskRect : RECT{},
                          src, sourceMask, sourceMask ? *sourceMaskRect : RECT{}, ax, ay, blending);
    result = blocks.Run(area);
  }
  // On failure or cancel FinishWorkingImages is skipped, and the working images are simply
  // released with `work`.
  if (result != RIP_OK) return result;
  return FinishWorkingImages(plan, destination, area, &work);
}
