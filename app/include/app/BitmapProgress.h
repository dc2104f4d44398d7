// A progress bar of a background and a fill picture, valued 0 to 100. The
// fill grows from the left by width, or from the top by height. The user can
// drag the value with the mouse.
#pragma once

#include "app/BitmapBtn.h"

class CBitmapProgress : public CBitmapBtn {
 public:
  static constexpr int kMaxValue = 100;

  explicit CBitmapProgress(QWidget* parent = nullptr);

  void SetBackground(const QPixmap& background) { normal_ = background; update(); }
  void SetFill(const QPixmap& fill) { pressed_ = fill; update(); }
  void SetGrowsByHeight(bool byHeight) { byHeight_ = byHeight; update(); }
  bool GrowsByHeight() const { return byHeight_; }
  // Sets the value, kept within 0..100.
  void SetValue(int value);
  int Value() const { return value_; }
  bool IsDragging() const { return dragging_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

  void StopDragging();

 private:
  int ValueAt(const QPoint& point) const;

  bool byHeight_ = false;
  bool dragging_ = false;
  int value_ = 0;
};
