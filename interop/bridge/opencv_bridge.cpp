// Images exchanged with OpenCV matrices.
#include "qmkrip/opencv_bridge.h"

#include <memory>
#include <string>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "core/rs/rs_owner.h"
#include "platform/zndclr/zndclr.h"
#include "platform/zndutils/utf8.h"
#include "qmkrip/blit.h"
#include "qmkrip/convert.h"
#include "qmkrip/image.h"
#include "qmkrip/mask.h"
#include "qmkrip/tiles.h"

namespace {

using ImageOwner = std::unique_ptr<_RIMAGE, CleanupRImage>;

// True when the pixels lie in a buffer the image owns, so that Over can lay one matrix on tile
// [0][0]. Images stored otherwise go through Temporary and CopyWhole first.
bool Owned(const _RIMAGE* image) { return image->memType == R_MEM_OWNED_BUFFER; }

// A one-buffer image of the image's type and size (filled with gray 255).
ImageOwner Temporary(_RIMAGE* image) {
  CLR_COLORSPEC white = CLR_COLORSPEC::MakeGRAY(255);
  return ImageOwner(RIPCreateImageEx2(image->type, image->width, image->height, image->xPelsPerKM,
                                      image->yPelsPerKM, 2, &white, nullptr));
}

// The inclusive rectangle covers all of `from`, and callers pass two images of equal size, so the
// stretch is 1:1.
bool CopyWhole(_RIMAGE* to, _RIMAGE* from) {
  const RECT whole{0, from->height - 1, from->width - 1, 0};
  return RIPStretchBlitInContext(nullptr, to, 0, 0, to->width, to->height, &whole, from, 0, 0, 0, 0,
                                 &whole, RIPROP_COPY) == 1;
}

// The matrix only borrows the tile's pixels: the buffer must outlive it, and writes through it
// land in the image. Passing bytesPerLine as the step accounts for row padding. Matrix row 0 is
// the image's bottom row, which is why callers flip.
cv::Mat Over(_RIMAGE* buffer, int type) {
  const WVMTileRef& tile = buffer->tiles[0][0];
  return cv::Mat(buffer->height, buffer->width, type, tile.data, tile.bytesPerLine);
}

// UTF-32 text as UTF-8.
std::string Utf8(const ZndStringT& text) {
  std::string out;
  for (wchar_t wc : text) {
    AppendUtf8(out, static_cast<uint32_t>(wc));
  }
  return out;
}

}  // namespace

bool RIMAGE2OpenCV(_RIMAGE* const& image, cv::Mat& out) {
  if (!image || image->type != R_IMG_RGB24) return false;
  ImageOwner temporary;
  _RIMAGE* buffer = image;
  if (!Owned(image)) {
    temporary = Temporary(image);
    if (!temporary || !CopyWhole(temporary.get(), image)) return false;
    buffer = temporary.get();
  }
  try {
    // The clone gives `out` pixels of its own, which outlive the temporary. Only that copy is
    // flipped, so the source image keeps its row order.
    out = Over(buffer, CV_8UC3).clone();
    cv::flip(out, out, 0);
  } catch (const cv::Exception&) {
    return false;
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

bool OpenCV2RIMAGE(const cv::Mat& in, _RIMAGE*& image) {
  if (!image || image->type != R_IMG_RGB24) return false;
  // copyTo would reallocate for another size or type and never reach the
  // image's pixels.
  if (in.rows != image->height || in.cols != image->width || in.type() != CV_8UC3) return false;
  ImageOwner temporary;
  _RIMAGE* buffer = image;
  if (!Owned(image)) {
    temporary = Temporary(image);
    if (!temporary) return false;
    buffer = temporary.get();
  }
  try {
    cv::Mat header = Over(buffer, CV_8UC3);
    // The header already has the size and type of `in`, so flip writes into the buffer behind it
    // instead of allocating, and the top-first rows arrive bottom-first.
    cv::flip(in, header, 0);
  } catch (const cv::Exception&) {
    return false;
  } catch (const std::bad_alloc&) {
    return false;
  }
  // With a temporary the pixels have so far reached only the copy; they still have to be blitted
  // into the image's own storage, and that can fail.
  return temporary ? CopyWhole(image, temporary.get()) : true;
}

bool RIMAGE2OpenCVMask(_RIMAGE* const& mask, cv::Mat& out) {
  if (!mask || mask->type != R_IMG_SOFTMASK) return false;
  // The threshold is applied to a duplicate, so the caller's mask keeps its soft values.
  ImageOwner duplicate(RIPDuplicateImage(mask, false));
  if (!duplicate) return false;
  if (RIPSoftMaskThreshold(nullptr, duplicate.get(), 0, 0, mask->width, mask->height, 127) != 1) {
    return false;
  }
  // RIMAGE2OpenCV takes only 24-bit RGB, so the mask travels as RGB and is reduced to one channel
  // at the end.
  ImageOwner rgb(RIPCreateConvertedImage(duplicate.get(), R_IMG_RGB24, nullptr, true));
  if (!rgb) return false;
  duplicate.reset();
  cv::Mat colour;
  _RIMAGE* const rgbImage = rgb.get();
  if (!RIMAGE2OpenCV(rgbImage, colour)) return false;
  try {
    cv::cvtColor(colour, out, cv::COLOR_BGR2GRAY);
  } catch (const cv::Exception&) {
    return false;
  }
  return true;
}

bool OpenCV2RIMAGEMask(const cv::Mat& in, _RIMAGE*& mask) {
  if (in.depth() != CV_8U || (in.channels() != 1 && in.channels() != 3) || in.empty()) return false;
  cv::Mat colour;
  try {
    if (in.channels() == 1) {
      cv::cvtColor(in, colour, cv::COLOR_GRAY2BGR);
    } else {
      // Shares the pixels of `in` instead of copying them; OpenCV2RIMAGE only reads them.
      colour = in;
    }
  } catch (const cv::Exception&) {
    return false;
  }
  ImageOwner rgb(RIPCreateImageEx2(R_IMG_RGB24, in.cols, in.rows, 1, 1, 1, nullptr, nullptr));
  if (!rgb) return false;
  _RIMAGE* rgbImage = rgb.get();
  if (!OpenCV2RIMAGE(colour, rgbImage)) return false;
  ImageOwner converted(RIPCreateConvertedImage(rgb.get(), R_IMG_SOFTMASK, nullptr, true));
  if (!converted) return false;
  // `mask` is written only here, after the steps above have succeeded; the caller then owns the
  // new image.
  mask = converted.release();
  return true;
}

// Channel bytes are written as stored, without colour conversion, so Lab or CMYK values reach the
// encoder as plain channels. Refused pixel types and failed copies end the call silently.
void OutputRimgeToFile(_RIMAGE* image, const ZndStringT& path) {
  if (!image) return;
  int type;
  switch (image->type) {
    case R_IMG_GRAY8:
    case R_IMG_GRAYPAL8:
    case R_IMG_SPOT8:
    case R_IMG_SOFTMASK: type = CV_8UC1; break;
    case R_IMG_RGB24:
    case R_IMG_LAB24: type = CV_8UC3; break;
    case R_IMG_CMYK32:
    case R_IMG_RGBA32:
    case R_IMG_BGRA32: type = CV_8UC4; break;
    case R_IMG_PALETTED:
      if (image->bitsPerPlane != 8) return;
      type = CV_8UC1;
      break;
    default: return;  // bits, 16-bit and float pixels
  }
  ImageOwner copy = Temporary(image);
  if (!copy || !CopyWhole(copy.get(), image)) return;
  try {
    cv::Mat rows;
    cv::flip(Over(copy.get(), type), rows, 0);
    cv::imwrite(Utf8(path), rows);
  } catch (const cv::Exception&) {
  }
}
