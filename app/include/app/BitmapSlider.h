// A track bar drawn from a background and a normal and pressed thumb
// picture, with its own dragging over the range 0 to 100. A vertical slider
// has its lowest value at the top.
#pragma once

#include <QPixmap>
#include <QSlider>

class CBitmapSlider : public QSlider {
 public:
  static constexpr int kMaxValue = 100;

  explicit CBitmapSlider(QWidget* parent = nullptr);

  void SetPictures(const QPixmap& background, const QPixmap& thumb, const QPixmap& pressedThumb);
  bool IsPressed() const { return pressed_; }
  // Where the thumb picture is drawn.
  QRect ThumbRect() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

  void SetPressed(bool pressed);

 private:
  QSize ThumbSize() const;
  // Pixels the thumb's centre can travel along the track, and where it starts.
  int TrackLength() const;
  int ValueAtCentre(int centre) const;

  QPixmap background_;
  QPixmap thumb_;
  QPixmap pressedThumb_;
  bool pressed_ = false;
  int grabOffset_ = 0;
};
