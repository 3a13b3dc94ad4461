// Operations of the rasterizers that come with the edge scan converters
// (hatched fills, the aliased rasterizer) and with the hairlines. Until then
// they draw nothing and report failure, so that no caller takes an empty
// result for a drawn one.
#include "rasterizer/bmprc/bmprc.h"

int CBmpRC::HatchPolyFill(const Point*, const NODETYPE*, int) { return 0; }
int CBmpRC::HatchPolygon(const Point*, int) { return 0; }

int CBmpRCNoAA::PolyFill(const Point*, const NODETYPE*, int64_t) { return 0; }
int CBmpRCNoAA::Polygon(const Point*, int) { return 0; }
int CBmpRCNoAA::HatchPolyFill(const Point*, const NODETYPE*, int) { return 0; }
int CBmpRCNoAA::HatchPolygon(const Point*, int) { return 0; }
int CBmpRCNoAA::LineTo(const Point&, const Point&) { return 0; }
int CBmpRCNoAA::CurveTo(const Point[4]) { return 0; }
void CBmpRCNoAA::BeginStroke() {}
void CBmpRCNoAA::EndStroke() {}
void CBmpRCNoAA::StartSubPath() {}
