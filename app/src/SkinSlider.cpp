/*
 * Makes a skin slider whose track is cut from the main skin image and whose thumbs are loaded from
 * their own files. While the left button is held, dragging_ makes mouse moves report the thumb
 * position to the host instead of hover. A left release clears it and reports the end of tracking
 * before the base sees the release.
 */
#include "app/SkinSlider.h"

#include "app/SkinImage.h"

#include <QMouseEvent>
#include <QPointer>

CSkinSlider::CSkinSlider(QWidget* parent, CSkinHost* host, const QString& name, int index)
    : CBitmapSlider(parent), CSkinControl(host, name, index) {}

// Returns the thumb files that could not be loaded. An empty file name means no thumb and is not
// counted as missing.
QStringList CSkinSlider::CutSkinBitmaps(const QImage& main, const QString& thumbFile,
                                        const QString& pressedThumbFile, const QRect& rect) {
  QStringList missing;
  const auto load = [&](const QString& file) {
    const QImage image = app::LoadSkinImage(file);
    if (image.isNull() && !file.isEmpty()) {
      missing << file;
    }
    return QPixmap::fromImage(image);
  };
  const QPixmap thumb = load(thumbFile);
  const QPixmap pressedThumb = load(pressedThumbFile);
  SetPictures(app::CutSkinPicture(main, rect), thumb, pressedThumb);
  // New pictures end any drag in progress, so later moves report hover again.
  dragging_ = false;
  return missing;
}

void CSkinSlider::mousePressEvent(QMouseEvent* event) {
  // The base marks the thumb pressed when the press lands on it.
  CBitmapSlider::mousePressEvent(event);
  if (event->button() == Qt::LeftButton) {
    dragging_ = true;
  }
}

void CSkinSlider::mouseMoveEvent(QMouseEvent* event) {
  CBitmapSlider::mouseMoveEvent(event);
  if (dragging_) {
    if (host_ != nullptr) {
      host_->NotifySliderScroll(Index(), kSliderThumbPosition, value());
    }
  } else if (host_ != nullptr) {
    const QPoint p = event->position().toPoint();
    host_->OnControlHover(Name(), p.x(), p.y());
  }
}

void CSkinSlider::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    dragging_ = false;
    // The window may drop its skin, and this slider with it, on the report.
    QPointer<CSkinSlider> alive(this);
    // The host call may destroy this slider, so it must come before the check below.
    if (host_ != nullptr) {
      host_->NotifySliderScroll(Index(), kSliderEndTrack, value());
    }
    // Once the slider is gone, neither its members nor the base handler may be touched.
    if (alive.isNull()) {
      return;
    }
  }
  // Releases of other buttons go straight to the base.
  CBitmapSlider::mouseReleaseEvent(event);
}
