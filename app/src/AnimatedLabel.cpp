#include "app/AnimatedLabel.h"

#include <QFontMetrics>
#include <QPainter>

CAnimatedLabel::CAnimatedLabel(QWidget* parent) : CBitmapBtn(parent) {
  timer_.setInterval(kScrollMs);
  QObject::connect(&timer_, &QTimer::timeout, this, [this] { OnTimer(); });
}

void CAnimatedLabel::SetLabelText(const QString& text) {
  text_ = text;
  UpdateScrolling();
}

void CAnimatedLabel::UpdateScrolling() {
  timer_.stop();
  const int charWidth = QFontMetrics(font_).horizontalAdvance(QLatin1Char('W'));
  visible_ = charWidth > 0 ? 2 * width() / charWidth : text_.size();
  scrolling_ = text_.size() > visible_;
  if (scrolling_) {
    timer_.start();
  }
  offset_ = 0;
  update();
}

void CAnimatedLabel::OnTimer() {
  if (++offset_ > text_.size()) {
    offset_ = 0;
  }
  update();
}

QString CAnimatedLabel::ShownText() const {
  const QString rest = text_.mid(offset_);
  return scrolling_ ? rest.left(visible_) : rest;
}

void CAnimatedLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  if (!background_.isNull()) {
    painter.drawPixmap(0, 0, background_);
  }
  painter.setFont(font_);
  painter.setPen(color_);
  const int align = Qt::AlignVCenter | (scrolling_ ? Qt::AlignLeft : Qt::AlignHCenter);
  painter.drawText(rect(), align | Qt::TextSingleLine, ShownText());
}

void CAnimatedLabel::resizeEvent(QResizeEvent* event) {
  CBitmapBtn::resizeEvent(event);
  UpdateScrolling();
}
