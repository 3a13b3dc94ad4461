// Images exchanged with OpenCV matrices: RGB images (type 1, B, G, R) with
// 8-bit three-channel matrices, soft masks with 8-bit one-channel matrices,
// and images written to a file through OpenCV's image writer. Matrix rows
// run top-down: matrix row r is image row height - 1 - r.
#pragma once

// OpenCV's own headers mix enumerations in arithmetic, which C++20 warns of.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-enum-enum-conversion"
#include <opencv2/core.hpp>
#pragma GCC diagnostic pop

#include <qmkrip/export.h>
#include <qmkrip/types.h>

struct _RIMAGE;

// The RGB image as a new CV_8UC3 matrix; false for a null image or another
// type.
QMKRIP_API bool RIMAGE2OpenCV(_RIMAGE* const& image, cv::Mat& out);
// The CV_8UC3 matrix into the existing RGB image; false, the image
// unchanged, for a null image, another image type or a matrix whose size or
// type differ from the image's.
QMKRIP_API bool OpenCV2RIMAGE(const cv::Mat& in, _RIMAGE*& image);
// The soft mask thresholded at 127 (values below become 0, the rest 255) as
// a new CV_8UC1 matrix; false for a null mask or another type.
QMKRIP_API bool RIMAGE2OpenCVMask(_RIMAGE* const& mask, cv::Mat& out);
// A new soft mask of an 8-bit matrix of one or three channels (three: its
// grey), stored in `mask` (what it held is not freed); false otherwise.
QMKRIP_API bool OpenCV2RIMAGEMask(const cv::Mat& in, _RIMAGE*& mask);
// Writes the image with cv::imwrite, the format chosen from the name: 1, 3
// and 4 bytes a pixel as stored; images of bits (types 6 and paletted
// below 8 bits), of 2, 6 or 8 bytes a pixel and float images write nothing.
QMKRIP_API void OutputRimgeToFile(_RIMAGE* image, const ZndStringT& path);
