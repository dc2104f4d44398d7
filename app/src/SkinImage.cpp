/*
 * Loads skin images into one premultiplied ARGB format under a memory limit and cuts rectangles
 * out of them as pixmaps. A cut that lies wholly inside the image is a plain copy. One that
 * reaches past the edges is drawn onto a transparent image, so the part outside stays see-through.
 */
#include "app/SkinImage.h"

#include <QImageReader>
#include <QPainter>

namespace app {

QImage LoadSkinImage(const QString& path) {
  if (path.isEmpty()) {
    return {};
  }
  QImageReader reader(path);
  // The limit is in megabytes; an image needing more fails to read, and the null result is
  // returned as an empty image.
  reader.setAllocationLimit(kMaxSkinImageMegabytes);
  QImage image = reader.read();
  if (image.isNull()) {
    return {};
  }
  return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

QPixmap CutSkinPicture(const QImage& source, const QRect& rect) {
  if (source.isNull() || rect.isEmpty() || !source.rect().intersects(rect)) {
    return {};
  }
  if (source.rect().contains(rect)) {
    return QPixmap::fromImage(source.copy(rect));
  }
  // Each pixel takes four bytes, so the pixel count is capped at the same limit as loading; the
  // 64-bit product keeps a large width times height from overflowing int.
  if (static_cast<qint64>(rect.width()) * rect.height() > qint64{kMaxSkinImageMegabytes} * 1024 * 1024 / 4) {
    return {};
  }
  QImage cut(rect.size(), QImage::Format_ARGB32_Premultiplied);
  cut.fill(Qt::transparent);
  QPainter painter(&cut);
  // Source mode copies the image's pixels, alpha included, instead of blending them over the
  // transparent fill.
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  painter.drawImage(QPoint(0, 0), source, rect);
  painter.end();
  return QPixmap::fromImage(cut);
}

}  // namespace app
