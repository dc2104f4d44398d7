/*
 * Passes the label's left-button releases, mouse moves and double clicks on to its host, by index
 * or by name. Nothing is reported when the host is null.
 */
#include "app/SkinLabel.h"

#include <QMouseEvent>

CSkinLabel::CSkinLabel(QWidget* parent, CSkinHost* host, const QString& name, int index)
    : CAnimatedLabel(parent), CSkinControl(host, name, index) {}

void CSkinLabel::mouseReleaseEvent(QMouseEvent* event) {
  // The base handles the release first; only then is the host told.
  CAnimatedLabel::mouseReleaseEvent(event);
  if (event->button() == Qt::LeftButton && host_ != nullptr) {
    host_->NotifyLabelClick(Index());
  }
}

void CSkinLabel::mouseMoveEvent(QMouseEvent* event) {
  if (host_ != nullptr) {
    const QPoint p = event->position().toPoint();
    host_->OnControlHover(Name(), p.x(), p.y());
  }
}

void CSkinLabel::mouseDoubleClickEvent(QMouseEvent* event) {
  if (host_ != nullptr) {
    host_->OnLabelDblClick(Name());
  }
  // Accepting keeps the double click from reaching the parent widget as well.
  event->accept();
}
