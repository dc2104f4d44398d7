/*
 * Builds a region from a mask image in which every pixel that is not pure white belongs to the
 * shape. Each row is scanned for runs of non-white pixels. Each run becomes a one-pixel-high
 * rectangle, and the rectangles are joined into the result in batches.
 */
#include "app/SkinMask.h"

#include <vector>

namespace app {

namespace {
// Runs are gathered this many at a time into a region and joined to the rest.
constexpr std::size_t kRunsPerBatch = 2000;

// Alpha is ignored: a transparent pixel with white colour still counts as white.
bool IsWhite(QRgb pixel) {
  return qRed(pixel) == 255 && qGreen(pixel) == 255 && qBlue(pixel) == 255;
}
}  // namespace

QRegion MaskRegion(const QImage& mask) {
  QRegion result;
  if (mask.isNull()) {
    return result;
  }
  // RGB32 lets each scan line be read as an array of QRgb, whatever format the mask had.
  const QImage pixels = mask.convertToFormat(QImage::Format_RGB32);
  std::vector<QRect> runs;
  runs.reserve(kRunsPerBatch);
  const auto flush = [&] {
    if (!runs.empty()) {
      QRegion batch;
      batch.setRects(runs.data(), static_cast<int>(runs.size()));
      result |= batch;
      runs.clear();
    }
  };
  for (int y = 0; y < pixels.height(); ++y) {
    const auto* row = reinterpret_cast<const QRgb*>(pixels.constScanLine(y));
    int x = 0;
    while (x < pixels.width()) {
      // Skips white pixels to the start of the next run, or to the row's end.
      while (x < pixels.width() && IsWhite(row[x])) {
        ++x;
      }
      const int start = x;
      while (x < pixels.width() && !IsWhite(row[x])) {
        ++x;
      }
      // Example: the row W W B B W gives one rectangle at x 2, width 2; a row ending in white adds
      // no empty run.
      if (x > start) {
        runs.emplace_back(start, y, x - start, 1);
        if (runs.size() == kRunsPerBatch) {
          flush();
        }
      }
    }
  }
  flush();
  return result;
}

}  // namespace app
