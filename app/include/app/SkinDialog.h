// A dialog whose whole look comes from a skin: a description file in INI
// form and full-window images. It takes the size and shape of the skin's
// mask, draws the Main image as its background and builds its buttons,
// labels, sliders and progress bars from the description's sections. It
// reports what happens to them by name through the On... operations, which
// a derived window overrides.
#pragma once

#include "app/SkinButton.h"
#include "app/SkinHost.h"
#include "app/SkinLabel.h"
#include "app/SkinProgress.h"
#include "app/SkinSlider.h"

#include <QDialog>
#include <QImage>
#include <QPoint>

#include <vector>

class QMenu;

namespace app {
class CSkinFile;
}

class CSkinDialog : public QDialog, public CSkinHost {
 public:
  // The plain window shown when there is no skin to give it a shape.
  static constexpr int kPlainWidth = 159;
  static constexpr int kPlainHeight = 115;
  // Control coordinates and sizes are kept within this many pixels.
  static constexpr int kMaxExtent = 16384;
  // The largest font size a label may ask for, in pixels.
  static constexpr int kMaxFontPixels = 512;

  explicit CSkinDialog(QWidget* parent = nullptr);
  ~CSkinDialog() override;

  // Full path of the skin description file, set before the skin is loaded.
  void SetSkinPath(const QString& path) { skinPath_ = path; }
  const QString& SkinPath() const { return skinPath_; }
  // The menu a right click shows (not owned); none by default.
  void SetMenu(QMenu* menu) { menu_ = menu; }

  // Loads the skin at the skin path, dropping any earlier one.
  virtual void LoadSkin();
  // Cuts the window to the shape of the mask image.
  virtual void ApplyMaskRegion(const QImage& mask);
  // Drops the skin's images and controls.
  void FreeSkin();
  // Runs once, when the window is first shown: loads the skin when its file
  // exists.
  virtual void OnInitDialog();

  // The first label of that name shows the text. From another thread the
  // change is handed to the window's thread, in order.
  void SetLabelText(const QString& name, const QString& text);
  // The first bar of that name takes the value (0 to 100) unless it is being
  // dragged. From another thread the change is handed to the window's thread.
  void SetProgressValue(const QString& name, int value);
  // The first bar of that name's value; 0 when there is none.
  int GetProgressValue(const QString& name) const;

  virtual void OnButtonClick(const QString& name) {}
  virtual void OnSliderScroll(const QString& name, int code, int position) {}
  virtual void OnLabelClick(const QString& name) {}

  void NotifyButtonClick(int index) override;
  void NotifySliderScroll(int index, int code, int position) override;
  void NotifyLabelClick(int index) override;

  const std::vector<CSkinButton*>& Buttons() const { return buttons_; }
  const std::vector<CSkinSlider*>& Sliders() const { return sliders_; }
  const std::vector<CSkinLabel*>& Labels() const { return labels_; }
  const std::vector<CSkinProgress*>& ProgressBars() const { return progressBars_; }
  CSkinButton* FindButton(const QString& name) const;
  CSkinLabel* FindLabel(const QString& name) const;
  CSkinProgress* FindProgress(const QString& name) const;
  CSkinSlider* FindSlider(const QString& name) const;

 protected:
  void showEvent(QShowEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void BuildButtons(const app::CSkinFile& file);
  void BuildLabels(const app::CSkinFile& file);
  void BuildSliders(const app::CSkinFile& file, const QString& folder, QStringList& problems);
  void BuildProgressBars(const app::CSkinFile& file);
  // A control's rectangle from the skin, kept inside the window.
  QRect ControlRect(int x, int y, int w, int h) const;
  template <typename Control>
  Control* AddControl(std::vector<Control*>& list, const QString& name, const QRect& rect);

  std::vector<CSkinButton*> buttons_;
  std::vector<CSkinSlider*> sliders_;
  std::vector<CSkinLabel*> labels_;
  std::vector<CSkinProgress*> progressBars_;
  QString skinPath_;
  QMenu* menu_ = nullptr;
  QImage main_;
  QImage over_;
  QImage down_;
  QImage disabled_;
  bool initialised_ = false;
  // Moving the window by its background where the window system cannot.
  bool moving_ = false;
  QPoint moveOffset_;
};
