// A button drawn wholly from four pictures: normal, hover, pressed and
// disabled. A latched button always shows its normal picture.
#pragma once

#include <QAbstractButton>
#include <QPixmap>

class CBitmapBtn : public QAbstractButton {
 public:
  explicit CBitmapBtn(QWidget* parent = nullptr);

  void SetPictures(const QPixmap& normal, const QPixmap& hover, const QPixmap& pressed, const QPixmap& disabled);
  void SetLatched(bool latched) { latched_ = latched; update(); }
  bool IsLatched() const { return latched_; }
  bool IsHovered() const { return hover_; }
  void SetTooltipText(const QString& text) { setToolTip(text); }

  // The picture the button shows in its present state.
  const QPixmap& CurrentPicture() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void changeEvent(QEvent* event) override;

  void SetHover(bool hover);
  // Copies picture over the whole control; a control without pictures (its
  // skin image is missing) is drawn plainly so that it can still be used.
  void DrawPicture(QPainter& painter, const QPixmap& picture);

  QPixmap normal_;
  QPixmap hoverPicture_;
  QPixmap pressed_;
  QPixmap disabled_;

 private:
  bool hover_ = false;
  bool latched_ = false;
};
