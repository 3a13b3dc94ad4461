// Whole-image conversions between 8-bit RGB, CMYK and gray images and the
// RGB tone curve as OpenCL kernels, run band by band over host copies of the
// pixel rows.
#pragma once

#include <cstdint>
#include <string>

struct _RIMAGE;

// Rows of one band for an image of width x height pixels: all rows up to a
// million pixels, else height / (pixels / 1000000) rows, at least 1. Bands
// repeat until every row is converted.
int64_t OpenCLBandRows(int64_t width, int64_t height);

// Builds the conversion program of a kernel through the OpenCL manager; true
// and `key` set when it is ready.
bool BuildOpenCLConversionProgram(const char* kernelName, std::string* key);

// The band drivers: false when OpenCL is off (conversions only), a band
// cannot be copied or its kernel run; bands written before stay written.
bool RunOpenCLConversionBands(const std::string& key, _RIMAGE* src, _RIMAGE* dst);
bool RunOpenCLToneCurveBands(const std::string& key, _RIMAGE* src, _RIMAGE* dst);
