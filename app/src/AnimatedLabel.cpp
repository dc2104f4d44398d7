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

int CAnimatedLabel::FittingCount(const QString& text) const {
  // The longest start of the text that fits the label, found by halving: a
  // longer start is never narrower.
  const QFontMetrics metrics(font_, this);
  qsizetype fits = 0;
  qsizetype over = text.size() + 1;
  while (over - fits > 1) {
    const qsizetype middle = fits + (over - fits) / 2;
    if (metrics.horizontalAdvance(text.left(middle)) <= width()) {
      fits = middle;
    } else {
      over = middle;
    }
  }
  // A surrogate pair is one character on the screen: never half of it.
  if (fits > 0 && fits < text.size() && text.at(fits).isLowSurrogate()) {
    --fits;
  }
  return static_cast<int>(fits);
}

void CAnimatedLabel::UpdateScrolling() {
  timer_.stop();
  // Text scrolls only when it is wider than the label, measured as drawn:
  // text that fits is centred whole, and longer text shows its start.
  visible_ = FittingCount(text_);
  scrolling_ = visible_ < text_.size();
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
  return scrolling_ ? rest.left(FittingCount(rest)) : rest;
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
