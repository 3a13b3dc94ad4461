// A test card seen at an angle, straightened by perspective correction, with
// the largest rectangle inside the corrected quadrilateral outlined. Writes
// <outdir>/perspective.png (argv[1], default "out"): the skewed view with its
// quadrilateral marked, and the corrected card.
#include <array>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "qmkrip/perspective.h"

int main(int argc, char** argv) {
  const std::string outDir = argc > 1 ? argv[1] : "out";
  std::filesystem::create_directories(outDir);
  constexpr int kW = 480, kH = 360;

  // The test card: colour bars, a grid and a circle.
  cv::Mat card(kH, kW, CV_8UC3, cv::Scalar(235, 235, 235));
  const cv::Scalar bars[] = {{255, 255, 255}, {0, 255, 255}, {255, 255, 0}, {0, 255, 0},
                             {255, 0, 255},   {0, 0, 255},   {255, 0, 0},   {40, 40, 40}};
  for (int i = 0; i < 8; ++i) {
    cv::rectangle(card, cv::Rect(i * kW / 8, 0, kW / 8, kH / 3), bars[i], cv::FILLED);
  }
  for (int x = 0; x < kW; x += 40) cv::line(card, {x, kH / 3}, {x, kH}, {90, 90, 90}, 1);
  for (int y = kH / 3; y < kH; y += 40) cv::line(card, {0, y}, {kW, y}, {90, 90, 90}, 1);
  cv::circle(card, {kW / 2, kH * 2 / 3}, kH / 4, {30, 30, 200}, 3);

  // The card seen at an angle, inside a larger view.
  const cv::Point2f cardCorners[4] = {{0, 0}, {kW - 1.f, 0}, {kW - 1.f, kH - 1.f}, {0, kH - 1.f}};
  const cv::Point2f seen[4] = {{70, 40}, {420, 80}, {450, 330}, {30, 300}};
  cv::Mat view;
  cv::warpPerspective(card, view, cv::getPerspectiveTransform(cardCorners, seen), card.size(),
                      cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(60, 60, 60));

  // Correct it: rows of the packed buffer are its rows, top-down here.
  cv::Mat corrected(kH, kW, CV_8UC3, cv::Scalar(0, 0, 0));
  std::array<POINT, 4> quad;
  for (int i = 0; i < 4; ++i) quad[i] = POINT{int(seen[i].x), int(seen[i].y)};
  const PerspectiveCorrectionStatus status = QmkRip::PerspectiveCorrectionDistort(
      {corrected.data, 3, kH, kW}, {view.data, 3, kH, kW}, quad, true, POINT{0, 0});

  // The largest rectangle inside the quadrilateral, in the view.
  std::array<POINT, 4> ordered = quad;
  RIPSortRDPOINTS(4, ordered.data());
  QmkRip::MaxRectInQuad search(ordered);
  const RECT inside = search.ComputeMaxRect();
  int minX = quad[0].x, minY = quad[0].y;
  for (const POINT& p : quad) minX = std::min(minX, p.x), minY = std::min(minY, p.y);
  cv::Mat marked = view.clone();
  for (int i = 0; i < 4; ++i) {
    cv::line(marked, {quad[i].x, quad[i].y}, {quad[(i + 1) % 4].x, quad[(i + 1) % 4].y},
             {0, 200, 255}, 2);
  }
  cv::rectangle(marked, cv::Point(inside.left + minX, inside.top + minY),
                cv::Point(inside.right + minX, inside.bottom + minY), {0, 255, 0}, 2);

  cv::Mat sheet;
  cv::hconcat(marked, corrected, sheet);
  const std::string path = outDir + "/perspective.png";
  const bool written = cv::imwrite(path, sheet);
  std::printf("perspective: map %s, inscribed rectangle %d x %d, %s %s\n",
              status.ok ? "found" : "not found", inside.right - inside.left,
              inside.bottom - inside.top, written ? "wrote" : "could not write", path.c_str());
  return status.ok && written ? 0 : 1;
}
