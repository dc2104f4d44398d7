/*
 * A QSlider painted from a background and a thumb picture, with its own mapping between values and
 * thumb position in which the thumb's centre runs the track length inside the widget. A left press
 * on the thumb records where it was grabbed and drags from there; a press elsewhere steps a page
 * towards the pointer. pressed_ picks the pressed thumb picture and gates dragging; it is set by a
 * thumb press and cleared by the left release.
 */
#include "app/BitmapSlider.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace {
// The thumb's extent along the track when the skin gives it no picture.
constexpr int kPlainThumb = 8;
}  // namespace

CBitmapSlider::CBitmapSlider(QWidget* parent) : QSlider(parent) {
  setRange(0, kMaxValue);
  setFocusPolicy(Qt::NoFocus);
  setMouseTracking(true);
}

void CBitmapSlider::SetPictures(const QPixmap& background, const QPixmap& thumb, const QPixmap& pressedThumb) {
  background_ = background;
  thumb_ = thumb;
  pressedThumb_ = pressedThumb;
  update();
}

// Without a picture the thumb spans the slider's full cross extent and kPlainThumb along the
// track.
QSize CBitmapSlider::ThumbSize() const {
  if (!thumb_.isNull()) {
    return thumb_.size();
  }
  return orientation() == Qt::Horizontal ? QSize(kPlainThumb, height()) : QSize(width(), kPlainThumb);
}

// The distance the thumb's centre can travel: a 100-wide slider with a 10-wide thumb gives 90.
int CBitmapSlider::TrackLength() const {
  const QSize thumb = ThumbSize();
  return orientation() == Qt::Horizontal ? width() - thumb.width() : height() - thumb.height();
}

QRect CBitmapSlider::ThumbRect() const {
  const QSize thumb = ThumbSize();
  const int span = maximum() - minimum();
  const int length = std::max(TrackLength(), 0);
  const bool horizontal = orientation() == Qt::Horizontal;
  const int start = (horizontal ? thumb.width() : thumb.height()) / 2;
  // The centre starts half a thumb in, so at minimum the thumb sits flush with the start and at
  // maximum flush with the end.
  const int centre = start + (span > 0 ? length * (value() - minimum()) / span : 0);
  if (horizontal) {
    return QRect(centre - thumb.width() / 2, 0, thumb.width(), thumb.height());
  }
  return QRect(0, std::max(centre - thumb.height() / 2, 0), thumb.width(), thumb.height());
}

int CBitmapSlider::ValueAtCentre(int centre) const {
  const QSize thumb = ThumbSize();
  const int length = TrackLength();
  if (length <= 0) {
    return value();
  }
  const int start = (orientation() == Qt::Horizontal ? thumb.width() : thumb.height()) / 2;
  const long along = std::clamp(centre - start, 0, length);
  // Inverse of ThumbRect, rounded to nearest: width 100 and thumb 10 give start 5 and length 90,
  // so a centre at 50 gives along 45, half the span above minimum.
  return minimum() + static_cast<int>((along * (maximum() - minimum()) + length / 2) / length);
}

void CBitmapSlider::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  if (!background_.isNull()) {
    painter.drawPixmap(0, 0, background_);
  }
  const QPixmap& thumb = pressed_ && !pressedThumb_.isNull() ? pressedThumb_ : thumb_;
  if (!thumb.isNull()) {
    painter.drawPixmap(ThumbRect().topLeft(), thumb);
  } else if (background_.isNull()) {
    painter.fillRect(rect(), palette().color(QPalette::Base));
    painter.fillRect(ThumbRect(), palette().color(pressed_ ? QPalette::Highlight : QPalette::Button));
  }
}

void CBitmapSlider::SetPressed(bool pressed) {
  pressed_ = pressed;
  update();
}

void CBitmapSlider::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    // An ignored event passes to the parent widget, so a right click can reach the window beneath.
    event->ignore();
    return;
  }
  const QPoint point = event->position().toPoint();
  const QRect thumb = ThumbRect();
  const bool horizontal = orientation() == Qt::Horizontal;
  if (thumb.contains(point)) {
    // The grab offset keeps the thumb's centre from jumping to the pointer when the drag begins.
    grabOffset_ = horizontal ? point.x() - (thumb.left() + thumb.width() / 2)
                             : point.y() - (thumb.top() + thumb.height() / 2);
    setSliderDown(true);
    SetPressed(true);
    return;
  }
  // Outside the thumb the slider moves a page towards the pointer.
  const bool before = horizontal ? point.x() < thumb.left() : point.y() < thumb.top();
  // QSlider clamps the stepped value to the range; a page click leaves the slider not down and not
  // pressed.
  setValue(value() + (before ? -pageStep() : pageStep()));
  SetPressed(false);
}

void CBitmapSlider::mouseMoveEvent(QMouseEvent* event) {
  if (pressed_) {
    const QPoint point = event->position().toPoint();
    const int along = orientation() == Qt::Horizontal ? point.x() : point.y();
    // Subtracting the grab offset moves the thumb by exactly as far as the pointer moved.
    setValue(ValueAtCentre(along - grabOffset_));
    update();
  }
}

void CBitmapSlider::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    event->ignore();
    return;
  }
  setSliderDown(false);
  SetPressed(false);
}
