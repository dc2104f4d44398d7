// A text label over a background picture. Text that fits (measured in the
// label's font) is centred; longer text shows its start, left-aligned, and
// scrolls by one character every kScrollMs, starting over after its end;
// what is drawn always fits, so no text is cut at both ends.
#pragma once

#include "app/BitmapBtn.h"

#include <QColor>
#include <QFont>
#include <QTimer>

class CAnimatedLabel : public CBitmapBtn {
 public:
  static constexpr int kScrollMs = 150;

  explicit CAnimatedLabel(QWidget* parent = nullptr);

  void SetLabelText(const QString& text);
  const QString& LabelText() const { return text_; }
  void SetTextColor(const QColor& color) { color_ = color; update(); }
  const QColor& TextColor() const { return color_; }
  void SetLabelFont(const QFont& font) { font_ = font; }
  const QFont& LabelFont() const { return font_; }
  void SetBackground(const QPixmap& background) { background_ = background; update(); }

  // Measures how many characters fit and starts or stops the scrolling.
  void UpdateScrolling();

  bool IsScrolling() const { return scrolling_; }
  int ScrollOffset() const { return offset_; }
  // How many characters of the text's start fit the label.
  int VisibleCount() const { return visible_; }
  // The part of the text drawn now.
  QString ShownText() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void OnTimer();
  // How many characters of the text's start fit the label's width.
  int FittingCount(const QString& text) const;

  int offset_ = 0;
  int visible_ = 0;
  QString text_;
  QColor color_ = Qt::black;
  QPixmap background_;
  bool scrolling_ = false;
  QFont font_;
  QTimer timer_;
};
