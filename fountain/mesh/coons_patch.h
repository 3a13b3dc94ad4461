// The geometry of Coons-patch meshes shared by the image and canvas
// painters: patch records built from the host's arrays, Coons rows, adaptive
// step counts, seam strips along the sides and the interior rows of
// triangles.
#pragma once

#include <cstdint>
#include <memory>

#include "fountain/mesh/polygon_tree.h"
#include "platform/zndclr/zndclr.h"
#include "qmkrip/mesh.h"

struct _RS;

enum PatchColorKind : uint32_t {
  kPatchCMYK = 0,
  kPatchRGB = 1,
  kPatchRGBA = 2,
  kPatchOneChannel = 3,
};

// A control point with its colour; the arithmetic works on all six doubles
// and keeps the colour kind of the left (vector) operand.
struct PatchPoint {
  double x = 0, y = 0;
  double c[4] = {0, 0, 0, 0};
  uint32_t kind = 0;
};

PatchPoint operator+(const PatchPoint& a, const PatchPoint& b);
PatchPoint operator-(const PatchPoint& a, const PatchPoint& b);
PatchPoint operator*(const PatchPoint& a, double k);
PatchPoint operator*(double k, const PatchPoint& a);

struct CoonsPatchRecord {
  PatchPoint p[12];
  bool outerTop = false;
  bool outerLeft = false;
};

// The colour settings of one image fill.
struct MeshColorSource {
  _RS* rs = nullptr;
  int plateIndex = 0;
  DeviceN_Plate_Type plateType = kDeviceNPlateColor;
  const WClrColorSpaceDeviceN* deviceN = nullptr;
  const ColorSystem::ColorContext* context = nullptr;
};

// The patches before the first kEdgeEnd; -1 when a connection outside 0 to
// 4 comes first.
int64_t CountPatches(const PatchProperties* properties);

struct PatchRecords {
  std::unique_ptr<CoonsPatchRecord[]> records;
  int64_t count = 0;
};

// 0 when built; 1 when the records could not be allocated; 2 when a colour
// needs the DeviceN colour space and there is none.
int BuildCoonsPatchRecords(const MeshColorSource& source, const POINT* points,
                           const PatchProperties* properties, const CLR_COLORSPEC* colors,
                           int64_t count, PatchRecords& out);
// Records for the canvas: positions unmapped, colours converted to RGB with
// alpha 255 (or a DeviceN colour's opacity tint). Throws std::out_of_range
// for an opacity plate beyond a colour's tints; false when the records
// cannot be allocated.
bool BuildVertexPatchRecords(const POINT* points, const PatchProperties* properties,
                             const CLR_COLORSPEC* colors, int64_t count,
                             const ColorSystem::ColorContext& context, PatchRecords& out);

// Channels and kind from a colour value by its type (2, 3: CMYK; 5: RGB; 9:
// gray; 30: BGRA); other types leave the point as it was.
void SetPatchPointColor(PatchPoint& point, const CLR_COLORSPEC& colour);

PatchPoint EvaluatePatchCubic(const PatchPoint& q0, const PatchPoint& q1, const PatchPoint& q2,
                              const PatchPoint& q3, double t);
// The cubic of the patch at the fixed parameter t: direction 1 the row v = t
// (running in u), direction 0 the column u = t (running in v).
void CoonsRowControlPoints(const CoonsPatchRecord& r, double t, bool direction, PatchPoint out[4]);
// n + 1 vertices along the row.
void ComputePatchRow(const CoonsPatchRecord& r, double t, MeshVertex* out, int n, bool direction);
double PatchSideLength(const CoonsPatchRecord& r, int side);
int PatchStepCount(const CoonsPatchRecord& r, int sideA, int sideB, double scale);
RECT PatchDeviceBounds(const CoonsPatchRecord& r);
// False when a node block could not be had.
bool EmitRowTriangles(MeshRenderContext& context, const MeshVertex* a, const MeshVertex* b, int n);
bool DrawPatchSeamStrip(MeshRenderContext& context, const CoonsPatchRecord& r, double t,
                        bool direction);
void DrawPatchInterior(MeshRenderContext& context, const CoonsPatchRecord& r, const RECT& clip,
                       PolygonEnumerator* enumerator);
// Both passes over the records: every seam strip, then every interior.
void DrawPatchRecords(MeshRenderContext& context, const PatchRecords& records, const RECT& clip,
                      PolygonEnumerator* enumerator);
