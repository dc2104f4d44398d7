/*
 * A skin button that cuts its four state pictures from the skin images at its own rect and reports
 * clicks and hover to its CSkinHost by index and by name.
 */
#include "app/SkinButton.h"

#include "app/SkinImage.h"

#include <QMouseEvent>
#include <QPointer>

CSkinButton::CSkinButton(QWidget* parent, CSkinHost* host, const QString& name, int index)
    : CBitmapBtn(parent), CSkinControl(host, name, index) {
  // The name is also the text drawn when the button has no normal picture.
  setText(name);
}

void CSkinButton::CutSkinBitmaps(const QImage& main, const QImage& over, const QImage& down,
                                 const QImage& disabled, const QRect& rect) {
  SetPictures(app::CutSkinPicture(main, rect), app::CutSkinPicture(over, rect), app::CutSkinPicture(down, rect),
              app::CutSkinPicture(disabled, rect));
}

void CSkinButton::mouseReleaseEvent(QMouseEvent* event) {
  // A click is a left release inside the button while it is still down.
  const bool click = event->button() == Qt::LeftButton && isDown() && rect().contains(event->position().toPoint());
  if (click) {
    // Hover is cleared first, since the host's handler may disable, hide or delete the button.
    SetHover(false);
    // The window may drop its skin, and this button with it, on a click.
    QPointer<CSkinButton> alive(this);
    if (host_ != nullptr) {
      host_->NotifyButtonClick(Index());
    }
    if (alive.isNull()) {
      return;
    }
  }
  CBitmapBtn::mouseReleaseEvent(event);
}

void CSkinButton::mouseMoveEvent(QMouseEvent* event) {
  if (host_ != nullptr) {
    const QPoint p = event->position().toPoint();
    // The position is in the button's own coordinates.
    host_->OnControlHover(Name(), p.x(), p.y());
  }
  CBitmapBtn::mouseMoveEvent(event);
}
