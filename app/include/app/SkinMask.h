// The shape of a skinned window: every pixel of the mask image that is not
// pure white belongs to the window, every white pixel is cut away.
#pragma once

#include <QImage>
#include <QRegion>

namespace app {

// The union of the non-white runs of every row. A null or all-white mask
// gives an empty region.
QRegion MaskRegion(const QImage& mask);

}  // namespace app
