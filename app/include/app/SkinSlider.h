// A skin slider: background cut from the skin's Main image, thumb pictures
// from their own files. A drag reports every move and its end by index.
#pragma once

#include "app/BitmapSlider.h"
#include "app/SkinControl.h"

#include <QImage>
#include <QStringList>

class CSkinSlider : public CBitmapSlider, public CSkinControl {
 public:
  CSkinSlider(QWidget* parent, CSkinHost* host, const QString& name, int index);

  // Returns the thumb files named but not loaded.
  QStringList CutSkinBitmaps(const QImage& main, const QString& thumbFile, const QString& pressedThumbFile,
                             const QRect& rect);
  bool IsDragging() const { return dragging_; }

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  bool dragging_ = false;
};
