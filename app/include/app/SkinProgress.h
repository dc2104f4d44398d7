// A skin progress bar: background cut from the skin's Main image, fill from
// its Down image. A value the user drags is reported by name on release.
#pragma once

#include "app/BitmapProgress.h"
#include "app/SkinControl.h"

#include <QImage>

class CSkinProgress : public CBitmapProgress, public CSkinControl {
 public:
  CSkinProgress(QWidget* parent, CSkinHost* host, const QString& name, int index);

  void CutSkinBitmaps(const QImage& main, const QImage& down, const QRect& rect);

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
};
