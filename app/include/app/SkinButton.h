// A skin button: its four pictures are cut from the skin's Main, Over, Down
// and Disabled images; a click released inside it is reported by index.
#pragma once

#include "app/BitmapBtn.h"
#include "app/SkinControl.h"

#include <QImage>

class CSkinButton : public CBitmapBtn, public CSkinControl {
 public:
  CSkinButton(QWidget* parent, CSkinHost* host, const QString& name, int index);

  void CutSkinBitmaps(const QImage& main, const QImage& over, const QImage& down, const QImage& disabled,
                      const QRect& rect);

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
};
