// Gradient meshes of Coons patches: painted into an image, drawn as
// coloured triangles onto a canvas, and the patch under a point.
//
// A mesh is three parallel arrays: control points, one PatchProperties per
// patch (the list ends with an entry whose connection is kEdgeEnd) and one
// colour per point. A patch has twelve control points P0 to P11 around its
// border: side 0 (left) P0..P3, side 1 (top) P3..P6, side 2 (right) P6..P9,
// side 3 (bottom) P9, P10, P11, P0; u runs from the left side to the right,
// v from the top side to the bottom. The connection says which side a patch
// shares with the previous one and so how many points it reads.
#pragma once

#include <qmkrip/export.h>
#include <qmkrip/types.h>

#include "platform/skia/skia.h"
#include "platform/zndclr/zndclr.h"
#include "platform/zndmath/zndmath.h"

struct _RIMAGE;
struct _RS;

// How a patch joins the previous one.
enum EdgeConnection : int32_t {
  kEdgeNone = 0,    // 12 new points P0..P11
  kEdgeBottom = 1,  // its bottom is the previous top: 8 new points P1..P8
  kEdgeLeft = 2,    // its left is the previous right: 8 new points P4..P11
  kEdgeTop = 3,     // its top is the previous bottom: 8 new points P0..P2, P7..P11
  kEdgeEnd = 4,     // ends the list; not a patch
};

class PatchProperties {
 public:
  PatchProperties() = default;
  PatchProperties(const PatchProperties&) = default;
  PatchProperties& operator=(const PatchProperties&) = default;
  PatchProperties& operator=(PatchProperties&& o) noexcept {
    m_connection = o.m_connection;
    m_outerTop = o.m_outerTop;
    m_outerLeft = o.m_outerLeft;
    return *this;
  }

  bool operator==(const EdgeConnection& c) const { return m_connection == c; }
  bool operator!=(const EdgeConnection& c) const { return m_connection != c; }
  EdgeConnection& operator=(const EdgeConnection& c) {
    m_connection = c;
    return m_connection;
  }
  operator EdgeConnection() const { return m_connection; }

  // The top side (side 1) or the left side (side 0) lies on the outside of
  // the mesh: it gets a seam strip of its own.
  void SetOuterTopPatch(bool outer) { m_outerTop = outer; }
  bool IsOuterTopPatch() const { return m_outerTop; }
  void SetOuterLeftPatch(bool outer) { m_outerLeft = outer; }
  bool IsOuterLeftPatch() const { return m_outerLeft; }

 private:
  EdgeConnection m_connection = kEdgeNone;
  bool m_outerTop = false;
  bool m_outerLeft = false;
};

// Paints the mesh into an image of type 1, 3, 5, 17, 19, 20 or 99, clipped
// to `rect` (inclusive device pixels, may be null) and to the image's clip
// rectangle. Points are mapped by the render state (may be null: device
// pixels). Colours are rendered for plate `plateIndex` of kind `plateType`
// of the DeviceN colour space (needed unless every colour is a non-DeviceN
// colour under kDeviceNPlateOpacity). True when drawn or nothing to draw;
// false for a null image, points, properties or colours, an image type
// without mesh painting, a connection outside 0 to 4, a missing DeviceN
// colour space, or when part of the mesh was lost to memory or a tile that
// could not be locked. The image's clip rectangle is the same afterwards
// (intersected with the image).
QMKRIP_API bool RIPDrawCoonsPatchFill(_RS* rs, _RIMAGE* image, const RECT* rect,
                                      const POINT* points, const PatchProperties* properties,
                                      const CLR_COLORSPEC* colors, int plateIndex,
                                      DeviceN_Plate_Type plateType,
                                      const WClrColorSpaceDeviceN* deviceN);

// The patch under `point` and its (u, v), found by halving the patches to
// within `tolerance.cx` units (positive). The later patch wins where patches
// overlap. Only connections 0 and 2 are accepted, the first patch with 0.
// False, with (-1, -1) and -1, when no patch lies under the point or the
// arguments are refused.
QMKRIP_API bool RIPCoonsPatchHitTest(ZndMath::vector2dT<double, 1>& uv, int& patchIndex,
                                     const POINT& point, const SIZE& tolerance, const POINT* points,
                                     const PatchProperties* properties);

// Draws the mesh onto the canvas as coloured triangles (the canvas's matrix
// and clip apply), in batches of at most 512 triangles. `rect` culls in
// point units (top the larger y); `scale` sets the step lengths (20 and 4
// units times scale) and the seam half-width (3 units times scale). Nothing
// is drawn for a null canvas, points, properties or colours, a scale that
// is not positive and finite, or a connection outside 0 to 4.
QMKRIP_API void RIPDrawVertices(SkCanvas* canvas, RECT rect, double scale, const POINT* points,
                                const PatchProperties* properties, const CLR_COLORSPEC* colors,
                                const ColorSystem::ColorContext& context);
