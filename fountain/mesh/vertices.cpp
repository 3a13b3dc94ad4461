// A Coons-patch mesh drawn onto a canvas: the triangles of the image fill,
// handed over as coloured vertices in batches of 512 triangles.
#include <vector>

#include "fountain/mesh/coons_patch.h"
#include "platform/skia/skia.h"

namespace {

// Polygons from the patch records pass one node at a time through Enumerate, which fills two
// parallel arrays that Flush draws through Skia. A full batch is drawn at once; the last, partly
// filled one needs the Flush after DrawPatchRecords. The batch size must stay a multiple of the
// vertices in a node, because fullness is tested by equality and only after a whole node.
constexpr int kBatchVertices = 1536;

class VerticesEnumerator final : public PolygonEnumerator {
 public:
  explicit VerticesEnumerator(SkCanvas* canvas)
      : colours(kBatchVertices), positions(kBatchVertices), canvas(canvas) {}

  int Enumerate(PolygonNode* node) override {
    for (const MeshVertex& v : node->v) {
      positions[size_t(count)] = SkPoint::Make(float(v.x), float(v.y));
      // Packed in Skia's ARGB order: components {255, 128, 0, 255} give 0xFFFF8000.
      colours[size_t(count)] = uint32_t(v.c[3]) << 24 | uint32_t(v.c[0]) << 16 |
                               uint32_t(v.c[1]) << 8 | uint32_t(v.c[2]);
      ++count;
    }
    if (count == kBatchVertices) Flush();
    return 1;
  }

  void Flush() {
    if (count == 0) return;
    sk_sp<SkVertices> vertices =
        SkVertices::MakeCopy(SkVertices::kTriangles_VertexMode, count, positions.data(), nullptr,
                             colours.data(), 0, nullptr);
    // Reset before the null test, so that a batch Skia refuses is dropped; otherwise the next node
    // would be written past the end of the arrays.
    count = 0;
    if (!vertices) return;
    SkPaint paint;
    paint.setBlendMode(SkBlendMode::kSrc);
    // kDst takes the vertex colours instead of the paint's, and the paint's kSrc replaces the
    // canvas pixels without blending.
    canvas->drawVertices(vertices.get(), SkBlendMode::kDst, paint);
  }

  std::vector<uint32_t> colours;
  std::vector<SkPoint> positions;
  int count = 0;
  SkCanvas* canvas;
};

}  // namespace

void RIPDrawVertices(SkCanvas* canvas, RECT rect, double scale, const POINT* points,
                     const PatchProperties* properties, const CLR_COLORSPEC* colors,
                     const ColorSystem::ColorContext& context) {
  if (canvas == nullptr || points == nullptr || properties == nullptr || colors == nullptr) return;
  // The negated comparisons also turn away NaN, which fails every ordering test.
  if (!(scale > 0.0) || !(scale < 1e300)) return;
  const int64_t count = CountPatches(properties);
  if (count < 0) return;
  PatchRecords records;
  if (!BuildVertexPatchRecords(points, properties, colors, count, context, records)) return;
  VerticesEnumerator enumerator(canvas);
  MeshRenderContext mesh;
  mesh.scale = scale;
  ResetPolygonTree(mesh, rect, &enumerator);
  DrawPatchRecords(mesh, records, rect, &enumerator);
  enumerator.Flush();
  FreePolygonNodeBlocks(mesh.tree);
}
