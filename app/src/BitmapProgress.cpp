/*
 * Shows a value as a crop of the pressed picture laid over the normal one, growing along the width
 * or the height, with palette fills when both pictures are null. A left press starts a drag that
 * sets the value from the pointer until the left button is released.
 */
#include "app/BitmapProgress.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

CBitmapProgress::CBitmapProgress(QWidget* parent) : CBitmapBtn(parent) {}

void CBitmapProgress::SetValue(int value) {
  value_ = std::clamp(value, 0, kMaxValue);
  update();
}

// The value is proportional to the position: at x 50 on a 200-wide bar it is a quarter of
// kMaxValue, and points outside the bar clamp to 0 or kMaxValue.
int CBitmapProgress::ValueAt(const QPoint& point) const {
  const int extent = byHeight_ ? height() : width();
  if (extent <= 0) {
    return value_;
  }
  const long along = byHeight_ ? point.y() : point.x();
  return static_cast<int>(std::clamp<long>(along * kMaxValue / extent, 0, kMaxValue));
}

void CBitmapProgress::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  if (normal_.isNull() && pressed_.isNull()) {
    painter.fillRect(rect(), palette().color(QPalette::Base));
  } else if (!normal_.isNull()) {
    painter.drawPixmap(0, 0, normal_);
  }
  // The fill keeps the full cross extent and takes value_/kMaxValue of the growing one.
  const int w = byHeight_ ? width() : width() * value_ / kMaxValue;
  const int h = byHeight_ ? height() * value_ / kMaxValue : height();
  if (w <= 0 || h <= 0) {
    return;
  }
  if (!pressed_.isNull()) {
    painter.drawPixmap(0, 0, pressed_, 0, 0, w, h);
  } else if (normal_.isNull()) {
    painter.fillRect(0, 0, w, h, palette().color(QPalette::Highlight));
  }
}

// Left presses and releases skip the base, so the button does not go down for them.
void CBitmapProgress::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    CBitmapBtn::mousePressEvent(event);
    return;
  }
  dragging_ = true;
  SetValue(ValueAt(event->position().toPoint()));
}

void CBitmapProgress::mouseMoveEvent(QMouseEvent* event) {
  // The value follows the pointer only while IsHovered reports true; the base call after it
  // refreshes hover for the next move.
  if (dragging_ && IsHovered()) {
    SetValue(ValueAt(event->position().toPoint()));
  }
  CBitmapBtn::mouseMoveEvent(event);
}

void CBitmapProgress::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    StopDragging();
  } else {
    CBitmapBtn::mouseReleaseEvent(event);
  }
}

void CBitmapProgress::StopDragging() {
  dragging_ = false;
  update();
}
