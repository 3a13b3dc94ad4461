// The tile parser and the image reader against OpenCV on the same input:
// - a copy callback over an 8192 x 8192 RGB image (untiled and tiled, threading
//   on and off) against cv::Mat::copyTo;
// - bilinear ImageReader::CopyPixel and CopyPixelRow over a 2048 x 2048 grid
//   of fractional positions (untiled and tiled) against cv::remap(INTER_LINEAR, BORDER_REPLICATE) on one thread
//   and on OpenCV's default thread count, and against a plain AVX2 loop of the
//   sampler's double arithmetic on one buffer (what that arithmetic costs alone).
// Reports bytes (copy) or output pixels (sampling) per second.
#include <benchmark/benchmark.h>

#include "bench_main.h"

#include <cmath>
#include <cstring>
#include <immintrin.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "core/simd/instruction_level.h"
#include "qmkrip/image.h"
#include "qmkrip/image_reader.h"
#include "qmkrip/startup.h"
#include "qmkrip/tile_parser.h"
#include "qmkrip/tiles.h"

namespace {

// One RGB image of this size is 8192 x 8192 x 3 = 201326592 bytes, or 192 MiB, so the copy moves
// far more than processor caches usually hold.
constexpr int kCopySize = 8192;
constexpr int kSampleSize = 2048;

// The sum wraps modulo 256 in the cast: x = 10, y = 20, c = 1 gives 70 + 260 + 29 = 359, stored as
// 103. Neighbouring pixels and channels differ, so interpolation has real work to do.
uint8_t Pattern(int x, int y, int c) { return static_cast<uint8_t>(x * 7 + y * 13 + c * 29); }

// Fills an image of whole bytes per pixel tile by tile.
void Fill(_RIMAGE* image) {
  const int bytes = image->planes * image->bitsPerPlane / 8;
  for (int ty = 0; ty < image->numYTiles; ++ty) {
    for (int tx = 0; tx < image->numXTiles; ++tx) {
      WVMTileRef* t = &image->tiles[ty][tx];
      // The data pointer is used only between lock and unlock, one tile at a time.
      RIPLockTile(t);
      // The tile rectangle is inclusive on all sides and its bottom row comes first in memory. In
      // a tile with bottom 256, y = 258 is the third row of its data.
      for (int y = t->rect.bottom; y <= t->rect.top; ++y) {
        uint8_t* row = t->data + static_cast<size_t>(y - t->rect.bottom) * t->bytesPerLine;
        for (int x = t->rect.left; x <= t->rect.right; ++x) {
          for (int c = 0; c < bytes; ++c) row[(x - t->rect.left) * bytes + c] = Pattern(x, y, c);
        }
      }
      RIPUnlockTile(t);
    }
  }
}

// Copies one piece of the image pair, with index 0 as the source and 1 as the destination, as set
// up in BM_TileParserCopy. It works on locals alone, so calls for different pieces share nothing
// in this function.
int CopyPiece(IRIPTileParser*, IRIPTileParserCallbackInfo* info) {
  uint32_t width = 0, height = 0, bytes = 0, srcLine = 0, dstLine = 0;
  uint8_t* src = nullptr;
  uint8_t* dst = nullptr;
  info->GetWidth(&width);
  info->GetHeight(&height);
  // The pixel size is asked of image 0 only; it serves for both because the two images are created
  // with the same type.
  info->GetPixelSize(0, nullptr, &bytes);
  info->GetData(0, &src);
  info->GetData(1, &dst);
  info->GetBytesPerLine(0, &srcLine);
  info->GetBytesPerLine(1, &dstLine);
  for (uint32_t y = 0; y < height; ++y) {
    // Rows are copied separately because each image has its own line length, which may exceed the
    // width in bytes.
    std::memcpy(dst + static_cast<size_t>(y) * dstLine, src + static_cast<size_t>(y) * srcLine,
                static_cast<size_t>(width) * bytes);
  }
  return 0;
}

// Arguments: threading (0/1), tiled (0/1).
void BM_TileParserCopy(benchmark::State& state) {
  const bool tiled = state.range(1) != 0;
  // The tile manager runs just for the tiled cases and is shut down at the end, after the images
  // that live in it have been destroyed.
  if (tiled && !RIPInitializeTileManager(0, 0, 65536, 1024, 0, nullptr, nullptr, nullptr)) {
    state.SkipWithError("tile manager");
    return;
  }
  _RIMAGE* source =
      RIPCreateImageEx2(R_IMG_RGB24, kCopySize, kCopySize, 0, 0, tiled ? 1 : 2, nullptr, nullptr);
  _RIMAGE* destination =
      RIPCreateImageEx2(R_IMG_RGB24, kCopySize, kCopySize, 0, 0, tiled ? 1 : 2, nullptr, nullptr);
  if (source == nullptr || destination == nullptr) {
    state.SkipWithError("images");
  } else {
    Fill(source);
    Fill(destination);  // every destination tile holds pixels before timing
    IRIPTileParser* parser = nullptr;
    RIPCreateTileParser2(&parser, 2);
    parser->SetImage(0, source);
    parser->SetReadOnly(0, 1);
    parser->SetImage(1, destination);
    parser->SetCallback(CopyPiece);
    parser->SetThreading(static_cast<uint32_t>(state.range(0)));
    for (auto _ : state) {
      parser->SetWidth(kCopySize);
      parser->SetHeight(kCopySize);
      RIPErrorCodeType err;
      if (parser->Parse(nullptr, &err) != S_OK) state.SkipWithError("parse");
      benchmark::ClobberMemory();
    }
    parser->Release();
  }
  // Each pixel counts once, as 3 bytes copied, and not once for reading and once for writing;
  // BM_OpenCVCopyTo counts the same way. The multiplication runs in 64 bits from the left, so many
  // iterations cannot overflow an int.
  state.SetBytesProcessed(state.iterations() * int64_t{kCopySize} * kCopySize * 3);
  RIPDestroyImage(source);
  RIPDestroyImage(destination);
  if (tiled) RIPShutdownTileManager();
}
// Wall-clock time is used because with threading on, the CPU time of the calling thread would
// leave out work done on other threads.
BENCHMARK(BM_TileParserCopy)
    ->ArgNames({"threading", "tiled"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_OpenCVCopyTo(benchmark::State& state) {
  cv::Mat source(kCopySize, kCopySize, CV_8UC3);
  // Filling the destination writes to its memory before timing, as Fill(destination) does in the
  // tile parser benchmark; otherwise the first copy would also pay for mapping its pages.
  cv::Mat destination(kCopySize, kCopySize, CV_8UC3, cv::Scalar::all(0));
  for (int y = 0; y < kCopySize; ++y) {
    uint8_t* row = source.ptr<uint8_t>(y);
    for (int x = 0; x < kCopySize; ++x) {
      for (int c = 0; c < 3; ++c) row[x * 3 + c] = Pattern(x, y, c);
    }
  }
  for (auto _ : state) {
    // The destination already has the source's size and type, so copyTo reuses its buffer and does
    // not allocate.
    source.copyTo(destination);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * int64_t{kCopySize} * kCopySize * 3);
}
BENCHMARK(BM_OpenCVCopyTo)->Unit(benchmark::kMillisecond)->UseRealTime();

// Output pixel (i, j) samples the source at (0.9 i + 0.37, 0.9 j + 0.21).
double SampleX(int i) { return 0.9 * i + 0.37; }
// The largest index, 2047, gives x = 1842.67 and y = 1842.51. Both neighbours of a sample, at most
// 1843, are therefore inside the 2048 x 2048 source, and the plain loops can do without bounds
// checks.
double SampleY(int j) { return 0.9 * j + 0.21; }

// Arguments: tiled (0/1), by row (0: CopyPixel at every pixel, 1: CopyPixelRow),
// the kernels' instruction level (0: baseline, 1: the processor's).
void BM_ReaderBilinear(benchmark::State& state) {
  const bool tiled = state.range(0) != 0;
  const bool byRow = state.range(1) != 0;
  SetMaxInstructionLevel(state.range(2) != 0 ? kHighestInstructionLevel
                                             : RInstructionLevel::kBaseline);
  if (tiled && !RIPInitializeTileManager(0, 0, 65536, 1024, 0, nullptr, nullptr, nullptr)) {
    state.SkipWithError("tile manager");
    return;
  }
  _RIMAGE* image = RIPCreateImageEx2(R_IMG_RGB24, kSampleSize, kSampleSize, 0, 0, tiled ? 1 : 2,
                                     nullptr, nullptr);
  if (image == nullptr) {
    state.SkipWithError("image");
  } else {
    Fill(image);
    ImageReader reader(image, true, std::nullopt);
    std::vector<uint8_t> out(static_cast<size_t>(kSampleSize) * kSampleSize * 3);
    std::vector<double> xs(kSampleSize);
    // The x positions are the same for each output row, so they are computed once, before timing;
    // only y changes from row to row.
    for (int i = 0; i < kSampleSize; ++i) xs[i] = SampleX(i);
    for (auto _ : state) {
      uint8_t* o = out.data();
      for (int j = 0; j < kSampleSize; ++j) {
        const double y = SampleY(j);
        if (byRow) {
          reader.CopyPixelRow(o, xs.data(), xs.size(), y);
          o += static_cast<size_t>(kSampleSize) * 3;
        } else {
          for (int i = 0; i < kSampleSize; ++i, o += 3) reader.CopyPixel(o, xs[i], y);
        }
      }
      benchmark::DoNotOptimize(out.data());
    }
    // The reader lets go of the image here, before the image is destroyed below.
    reader.Disconnect();
  }
  state.SetItemsProcessed(state.iterations() * int64_t{kSampleSize} * kSampleSize);
  RIPDestroyImage(image);
  if (tiled) RIPShutdownTileManager();
  // The level is a global setting, so it is put back to the highest for the benchmarks that
  // follow.
  SetMaxInstructionLevel(kHighestInstructionLevel);
}
// The baseline level is timed only for the row calls, which are the last two argument sets.
BENCHMARK(BM_ReaderBilinear)
    ->ArgNames({"tiled", "row", "level"})
    ->Args({0, 0, 1})
    ->Args({0, 1, 1})
    ->Args({1, 0, 1})
    ->Args({1, 1, 1})
    ->Args({0, 1, 0})
    ->Args({1, 1, 0})
    ->Unit(benchmark::kMillisecond);

// The reader's bilinear arithmetic with nothing around it: one RGB pixel per
// four-double vector, the same double operations in the same order as the
// sampler (x0 = trunc(x), fx = x - x0; each channel a + (b - a) fx rounded
// half up, then between the rows with fy, rounded again), on one buffer, at
// positions known to lie inside it: no limits, clip rectangle or tiles.
[[gnu::target("avx2")]] inline __m256d PlainLerp(__m256d a, __m256d b, __m256d f) {
  // Multiplication and addition stay separate operations, since a fused one would round
  // differently from the arithmetic being imitated. Adding 0.5 and truncating rounds half up
  // because the values are never negative: a = 10, b = 13, f = 0.5 gives 11.5, then 12.
  const __m256d v = _mm256_add_pd(a, _mm256_mul_pd(_mm256_sub_pd(b, a), f));
  return _mm256_round_pd(_mm256_add_pd(v, _mm256_set1_pd(0.5)),
                         _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
}

[[gnu::target("avx2")]] inline __m256d PlainWiden(const uint8_t* p) {
  uint16_t low;
  // Two bytes come from this copy and the third from the insert, so exactly one pixel is read and
  // nothing beyond it. The fourth lane becomes 0.
  std::memcpy(&low, p, sizeof(low));
  const __m128i bytes = _mm_insert_epi8(_mm_cvtsi32_si128(low), p[2], 2);
  return _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(bytes));
}

[[gnu::target("avx2")]] void PlainBilinearRow(uint8_t* out, const uint8_t* line0,
                                               const uint8_t* line1, const double* xs, int count,
                                               double fy) {
  const __m256d fys = _mm256_set1_pd(fy);
  for (int i = 0; i < count; ++i, out += 3) {
    const double x = xs[i];
    const auto x0 = static_cast<int32_t>(std::trunc(x));
    const __m256d fxs = _mm256_set1_pd(x - static_cast<double>(x0));
    // The pixel at x0 is blended with the one 3 bytes further on, in both lines, so x0 + 1 has to
    // be a valid column as well.
    const uint8_t* p0 = line0 + static_cast<size_t>(x0) * 3;
    const uint8_t* p1 = line1 + static_cast<size_t>(x0) * 3;
    const __m256d row0 = PlainLerp(PlainWiden(p0), PlainWiden(p0 + 3), fxs);
    const __m256d row1 = PlainLerp(PlainWiden(p1), PlainWiden(p1 + 3), fxs);
    const __m128i words = _mm256_cvttpd_epi32(PlainLerp(row0, row1, fys));
    // Narrows the four 32-bit lanes to bytes, leaving r, g, b, 0 in the lowest four. The values
    // are already within 0 to 255, so saturation does not alter them.
    const __m128i packed = _mm_packus_epi16(_mm_packus_epi32(words, words), words);
    const int32_t bytes = _mm_cvtsi128_si32(packed);
    // Writes three bytes and not four, so that the last pixel of the buffer does not spill past
    // its end.
    std::memcpy(out, &bytes, 2);
    out[2] = static_cast<uint8_t>(bytes >> 16);
  }
}

// The same arithmetic four pixels at a time, their twelve values in pixel
// order over three vectors (r0 g0 b0 r1 | g1 b1 r2 g2 | b2 r3 g3 b3), each
// lane with its pixel's fraction; the tail one pixel at a time.
[[gnu::target("avx2")]] inline __m128i PlainPick(int a, int b, int c, int d) {
  // Each index lands in the lowest byte of a 32-bit lane. The -1 entries have their high bit set,
  // which makes the shuffle write zero, so the picked bytes come out zero-extended.
  return _mm_setr_epi8(static_cast<char>(a), -1, -1, -1, static_cast<char>(b), -1, -1, -1,
                       static_cast<char>(c), -1, -1, -1, static_cast<char>(d), -1, -1, -1);
}

[[gnu::target("avx2")]] inline __m256d PlainLanes(__m128i pairs, __m128i left, __m128i right,
                                                  __m256d f) {
  return PlainLerp(_mm256_cvtepi32_pd(_mm_shuffle_epi8(pairs, left)),
                   _mm256_cvtepi32_pd(_mm_shuffle_epi8(pairs, right)), f);
}

[[gnu::target("avx2")]] inline __m128i PlainPairs(const uint8_t* low, const uint8_t* high) {
  // Puts two source positions in one vector: bytes 0 to 2 are the first pixel and 3 to 5 its right
  // neighbour, and bytes 8 to 10 and 11 to 13 are the same for the second position. The remaining
  // bytes are loaded but not picked.
  const __m128i first = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(low));
  return _mm_castpd_si128(
      _mm_loadh_pd(_mm_castsi128_pd(first), reinterpret_cast<const double*>(high)));
}

[[gnu::target("avx2")]] void PlainGroupedBilinearRow(uint8_t* out, const uint8_t* line0,
                                                      const uint8_t* line1, const double* xs,
                                                      int count, double fy) {
  const __m256d fys = _mm256_set1_pd(fy);
  // Each right mask is its left mask plus 3, the distance to the neighbouring pixel. The first
  // pair is applied to positions 0 and 1: indices 0, 1, 2 take r0 g0 b0 and 8 takes r1. The next
  // pair works on positions 1 and 2, the last on 2 and 3.
  const __m128i left0 = PlainPick(0, 1, 2, 8), right0 = PlainPick(3, 4, 5, 11);
  const __m128i left1 = PlainPick(1, 2, 8, 9), right1 = PlainPick(4, 5, 11, 12);
  const __m128i left2 = PlainPick(2, 8, 9, 10), right2 = PlainPick(5, 11, 12, 13);
  int i = 0;
  // Eight bytes are read at each pixel: the positions stay clear of the end
  // of the buffer.
  for (; i + 4 <= count; i += 4, out += 12) {
    const __m256d x = _mm256_loadu_pd(xs + i);
    const __m128i x0 = _mm256_cvttpd_epi32(x);
    // Positions are not negative, so truncation gives the left pixel and this difference lies in
    // [0, 1).
    const __m256d fx = _mm256_sub_pd(x, _mm256_cvtepi32_pd(x0));
    alignas(16) int32_t at[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(at), x0);
    const size_t o0 = static_cast<size_t>(at[0]) * 3, o1 = static_cast<size_t>(at[1]) * 3;
    const size_t o2 = static_cast<size_t>(at[2]) * 3, o3 = static_cast<size_t>(at[3]) * 3;
    const __m128i a01 = PlainPairs(line0 + o0, line0 + o1);
    const __m128i a23 = PlainPairs(line0 + o2, line0 + o3);
    const __m128i b01 = PlainPairs(line1 + o0, line1 + o1);
    const __m128i b23 = PlainPairs(line1 + o2, line1 + o3);
    // Joins the upper half of the first pair to the lower half of the second, giving positions 1
    // and 2 side by side for the middle vector.
    const __m128i a12 = _mm_alignr_epi8(a23, a01, 8);
    const __m128i b12 = _mm_alignr_epi8(b23, b01, 8);
    // Spreads the fractions to match the channel layout. The shuffle arguments are listed from the
    // highest lane down, so (1, 0, 0, 0) means lanes f0 f0 f0 f1; the next two give f1 f1 f2 f2
    // and f2 f3 f3 f3.
    const __m256d f0 = _mm256_permute4x64_pd(fx, _MM_SHUFFLE(1, 0, 0, 0));
    const __m256d f1 = _mm256_permute4x64_pd(fx, _MM_SHUFFLE(2, 2, 1, 1));
    const __m256d f2 = _mm256_permute4x64_pd(fx, _MM_SHUFFLE(3, 3, 3, 2));
    const __m256d v0 = PlainLerp(PlainLanes(a01, left0, right0, f0),
                                 PlainLanes(b01, left0, right0, f0), fys);
    const __m256d v1 = PlainLerp(PlainLanes(a12, left1, right1, f1),
                                 PlainLanes(b12, left1, right1, f1), fys);
    const __m256d v2 = PlainLerp(PlainLanes(a23, left2, right2, f2),
                                 PlainLanes(b23, left2, right2, f2), fys);
    // The twelve results are narrowed in order: w01 holds the first eight and w2 the last four,
    // duplicated to fill its vector.
    const __m128i w01 = _mm_packus_epi32(_mm256_cvttpd_epi32(v0), _mm256_cvttpd_epi32(v1));
    const __m128i w2 = _mm256_cvttpd_epi32(v2);
    const __m128i bytes = _mm_packus_epi16(w01, _mm_packus_epi32(w2, w2));
    // Eight bytes and then four make exactly the twelve of this group, so nothing is written past
    // the fourth pixel.
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), bytes);
    const int32_t last = _mm_extract_epi32(bytes, 2);
    std::memcpy(out + 8, &last, sizeof(last));
  }
  // Finishes the zero to three pixels that do not fill a group. At 2048 pixels a row, 512 groups
  // cover everything and this call has nothing to do.
  PlainBilinearRow(out, line0, line1, xs + i, count - i, fy);
}

// Argument: 0 one pixel a vector, 1 four pixels in three vectors.
void BM_PlainBilinear(benchmark::State& state) {
  const bool grouped = state.range(0) != 0;
  std::vector<uint8_t> source(static_cast<size_t>(kSampleSize) * kSampleSize * 3);
  for (int y = 0; y < kSampleSize; ++y) {
    for (int x = 0; x < kSampleSize; ++x) {
      for (int c = 0; c < 3; ++c) source[(static_cast<size_t>(y) * kSampleSize + x) * 3 + c] =
          Pattern(x, y, c);
    }
  }
  std::vector<uint8_t> out(static_cast<size_t>(kSampleSize) * kSampleSize * 3);
  std::vector<double> xs(kSampleSize);
  for (int i = 0; i < kSampleSize; ++i) xs[i] = SampleX(i);
  const size_t line = static_cast<size_t>(kSampleSize) * 3;
  for (auto _ : state) {
    uint8_t* o = out.data();
    for (int j = 0; j < kSampleSize; ++j, o += line) {
      const double y = SampleY(j);
      // The row above and the row fraction are fixed for a whole output row: j = 1 gives y = 1.11,
      // so y0 = 1 and fy is about 0.11, and the second line is the one directly after.
      const auto y0 = static_cast<int32_t>(std::trunc(y));
      const uint8_t* line0 = source.data() + static_cast<size_t>(y0) * line;
      const double fy = y - static_cast<double>(y0);
      if (grouped) {
        // Both row functions are compiled for AVX2, so this benchmark needs a processor that has
        // it.
        PlainGroupedBilinearRow(o, line0, line0 + line, xs.data(), kSampleSize, fy);
      } else {
        PlainBilinearRow(o, line0, line0 + line, xs.data(), kSampleSize, fy);
      }
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * int64_t{kSampleSize} * kSampleSize);
}
BENCHMARK(BM_PlainBilinear)->ArgName("grouped")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_OpenCVRemapLinear(benchmark::State& state) {
  cv::Mat source(kSampleSize, kSampleSize, CV_8UC3);
  for (int y = 0; y < kSampleSize; ++y) {
    uint8_t* row = source.ptr<uint8_t>(y);
    for (int x = 0; x < kSampleSize; ++x) {
      for (int c = 0; c < 3; ++c) row[x * 3 + c] = Pattern(x, y, c);
    }
  }
  // The maps hold an absolute source position for each output pixel, in single precision, and are
  // built before timing. The samples are the same ones the reader takes, but rounded to float.
  cv::Mat mapX(kSampleSize, kSampleSize, CV_32F);
  cv::Mat mapY(kSampleSize, kSampleSize, CV_32F);
  for (int j = 0; j < kSampleSize; ++j) {
    for (int i = 0; i < kSampleSize; ++i) {
      mapX.at<float>(j, i) = static_cast<float>(SampleX(i));
      mapY.at<float>(j, i) = static_cast<float>(SampleY(j));
    }
  }
  const int previousThreads = cv::getNumThreads();
  // An argument of 0 leaves OpenCV's own thread count in force. The previous count is put back
  // after the loop, because the setting is global to the process.
  if (state.range(0) > 0) cv::setNumThreads(static_cast<int>(state.range(0)));
  cv::Mat out;
  for (auto _ : state) {
    // The first pass allocates the output; later ones find it with the right size and type and
    // reuse it.
    cv::remap(source, out, mapX, mapY, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    benchmark::DoNotOptimize(out.data);
  }
  cv::setNumThreads(previousThreads);
  state.SetItemsProcessed(state.iterations() * int64_t{kSampleSize} * kSampleSize);
}
// Argument: OpenCV's thread count (0: its default).
BENCHMARK(BM_OpenCVRemapLinear)->ArgName("threads")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (RIPInitialize() != 1) return 1;
  // No tile manager is started here, since the tiled benchmarks start and stop their own. The
  // result is kept so the library can be shut down before the program returns it.
  const int result = bench::Main(argc, argv);
  RIPShutdown();
  return result;
}
