/*
 * Makes a skin progress bar whose background and fill are cut from the same rectangle of the main
 * and pressed skin images. A left-button release stops dragging and reports a change to the host
 * only if it lands inside the control. Moves are handled by the base and then reported as hover.
 */
#include "app/SkinProgress.h"

#include "app/SkinImage.h"

#include <QMouseEvent>

CSkinProgress::CSkinProgress(QWidget* parent, CSkinHost* host, const QString& name, int index)
    : CBitmapProgress(parent), CSkinControl(host, name, index) {}

void CSkinProgress::CutSkinBitmaps(const QImage& main, const QImage& down, const QRect& rect) {
  SetBackground(app::CutSkinPicture(main, rect));
  SetFill(app::CutSkinPicture(down, rect));
}

void CSkinProgress::mouseReleaseEvent(QMouseEvent* event) {
  // Other buttons go to the base unchanged and report nothing.
  if (event->button() != Qt::LeftButton) {
    CBitmapProgress::mouseReleaseEvent(event);
    return;
  }
  StopDragging();
  // A release outside the control ends the drag without a report.
  if (rect().contains(event->position().toPoint()) && host_ != nullptr) {
    host_->OnProgressChanged(Name());
  }
}

void CSkinProgress::mouseMoveEvent(QMouseEvent* event) {
  CBitmapProgress::mouseMoveEvent(event);
  if (host_ != nullptr) {
    const QPoint p = event->position().toPoint();
    host_->OnControlHover(Name(), p.x(), p.y());
  }
}
