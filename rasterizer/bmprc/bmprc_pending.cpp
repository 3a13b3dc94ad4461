// The hairlines of the anti-aliased rasterizer. Until they come they draw
// nothing and report failure, so that no caller takes an empty result for a
// drawn one.
#include "rasterizer/bmprc/bmprc.h"

int CBmpRC::LineTo(const Point&, const Point&) { return 0; }
int CBmpRC::CurveTo(const Point[4]) { return 0; }
void CBmpRC::BeginStroke() {}
void CBmpRC::EndStroke() {}
void CBmpRC::StartSubPath() {}
