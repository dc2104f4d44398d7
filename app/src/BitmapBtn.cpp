/*
 * Draws a button from four pictures chosen by its state at each paint, and falls back to a
 * palette-shaded box with its text when the normal picture is null. A hover flag, kept by the
 * enter, leave, move, focus and enable handlers through SetHover, feeds that choice together with
 * QAbstractButton's down state and a latched flag.
 */
#include "app/BitmapBtn.h"

#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>

CBitmapBtn::CBitmapBtn(QWidget* parent) : QAbstractButton(parent) {
  setFocusPolicy(Qt::NoFocus);
  setMouseTracking(true);
  setAttribute(Qt::WA_OpaquePaintEvent, false);
}

void CBitmapBtn::SetPictures(const QPixmap& normal, const QPixmap& hover, const QPixmap& pressed,
                             const QPixmap& disabled) {
  normal_ = normal;
  hoverPicture_ = hover;
  pressed_ = pressed;
  disabled_ = disabled;
  update();
}

// Precedence runs latched, pressed, hover, disabled: a latched button always shows its normal
// picture, and a pressed one shows the pressed picture even while hovered.
const QPixmap& CBitmapBtn::CurrentPicture() const {
  if (latched_) {
    return normal_;
  }
  if (isDown()) {
    return pressed_;
  }
  if (hover_) {
    return hoverPicture_;
  }
  if (!isEnabled()) {
    return disabled_;
  }
  return normal_;
}

void CBitmapBtn::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  DrawPicture(painter, CurrentPicture());
}

void CBitmapBtn::DrawPicture(QPainter& painter, const QPixmap& picture) {
  if (!picture.isNull()) {
    painter.drawPixmap(0, 0, picture);
    return;
  }
  if (!normal_.isNull() || width() < 2 || height() < 2) {
    return;  // a picture cut from an empty image draws nothing
  }
  const QPalette& pal = palette();
  // A latched button never looks sunk; the fill is Mid while pressed, Light while hovered and
  // Button otherwise.
  const bool sunk = isDown() && !latched_;
  painter.setPen(pal.color(QPalette::Shadow));
  painter.setBrush(pal.color(sunk ? QPalette::Mid : (hover_ ? QPalette::Light : QPalette::Button)));
  painter.drawRect(rect().adjusted(0, 0, -1, -1));
  painter.setPen(pal.color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText));
  painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text());
}

// Repaints only on a real change, so repeated moves inside the button cause no extra repaint.
void CBitmapBtn::SetHover(bool hover) {
  if (hover_ != hover) {
    hover_ = hover;
    update();
  }
}

void CBitmapBtn::mouseMoveEvent(QMouseEvent* event) {
  QAbstractButton::mouseMoveEvent(event);
  // Once the pointer has left during a left-button drag, hover is not restored, so dragging back
  // in does not light the button.
  if ((event->buttons() & Qt::LeftButton) && !hover_) {
    return;
  }
  SetHover(isEnabled() && rect().contains(event->position().toPoint()));
}

void CBitmapBtn::enterEvent(QEnterEvent* event) {
  QAbstractButton::enterEvent(event);
  // Entering with the left button already held, as in a drag begun elsewhere, does not set hover.
  if (isEnabled() && !(event->buttons() & Qt::LeftButton)) {
    SetHover(true);
  }
}

void CBitmapBtn::leaveEvent(QEvent* event) {
  QAbstractButton::leaveEvent(event);
  SetHover(false);
}

void CBitmapBtn::focusOutEvent(QFocusEvent* event) {
  QAbstractButton::focusOutEvent(event);
  SetHover(false);
}

void CBitmapBtn::changeEvent(QEvent* event) {
  QAbstractButton::changeEvent(event);
  if (event->type() == QEvent::EnabledChange && !isEnabled()) {
    SetHover(false);
  }
}
