// Skin pictures: loading the skin's image files and cutting a control's
// picture out of a full-window image.
#pragma once

#include <QImage>
#include <QPixmap>
#include <QRect>
#include <QString>

namespace app {

// The largest image a skin may use, in megabytes of decoded pixels; a larger
// one is refused like an undecodable file.
inline constexpr int kMaxSkinImageMegabytes = 64;

// Loads an image file (PNG, BMP, JPEG, GIF: whatever Qt decodes). A missing,
// undecodable or oversized file gives a null image (size 0 x 0).
QImage LoadSkinImage(const QString& path);

// The pixels of source inside rect, copied 1:1. A null source, an empty
// rectangle or one wholly outside the image gives a null picture; parts of
// the rectangle outside the image stay transparent (a rectangle that large
// beyond the image limit gives a null picture).
QPixmap CutSkinPicture(const QImage& source, const QRect& rect);

}  // namespace app
