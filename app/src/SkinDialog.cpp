/*
 * Builds a frameless window from a skin description: LoadSkin reads the images named in [Screen],
 * shapes the window with the Mask image, and creates buttons, labels, sliders and progress bars
 * from their sections, each with pictures cut from the skin images at its rect. Controls report
 * clicks and scrolls by their index in their list; the Notify methods turn that index into a name
 * for the On handlers. Setters called from another thread hop to the window's thread, and any
 * problems found during a load are gathered and shown in one message box.
 */
#include "app/SkinDialog.h"

#include "app/MessageBox.h"
#include "app/SkinFile.h"
#include "app/SkinImage.h"
#include "app/SkinMask.h"

#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QThread>
#include <QWindow>

#include <algorithm>
#include <functional>
#include <string>

namespace {

// Section names of the skin description; they are matched exactly as written.
const char* const kScreenSection = "Screen";
const char* const kButtonSection = "BUTTONINFO";
const char* const kProgressSection = "PROGRESSINFO";
const char* const kSliderSection = "TRACKBARINFO";
const char* const kTextSection = "TEXTINFO";

// Font weights of a label's bold flag.
constexpr int kWeightBold = 700;
// QFont weights for the bold and normal values of a label's bold flag.
constexpr int kWeightNormal = 400;

QString Text(const std::string& s) {
  return QString::fromStdString(s);
}

// Calls read with the fields of every entry "1", "2", ... of the section, up
// to its number of keys, skipping missing or empty ones.
void ForEachEntry(const app::CSkinFile& file, const char* section, const std::function<void(app::CSkinFields&)>& read) {
  // Keys are read as "1" up to the section's key count, so numbering must run without gaps: with
  // keys 1, 2 and 5 the count is 3, entry 3 is skipped as empty and entry 5 is never read.
  const int count = file.KeyCount(section);
  for (int k = 1; k <= count; ++k) {
    const std::string value = file.GetString(section, std::to_string(k));
    if (!value.empty()) {
      app::CSkinFields fields(value);
      read(fields);
    }
  }
}

// A file named by the skin, relative to the folder of its description.
QString SkinFilePath(const QString& folder, const std::string& name) {
  // An empty name gives an empty path, which load and BuildSliders treat as an image the skin does
  // not name.
  return name.empty() ? QString() : QDir(folder).filePath(Text(name));
}

template <typename Control>
Control* FindByName(const std::vector<Control*>& list, const QString& name) {
  // With duplicate names the first control in the list wins.
  const auto it = std::find_if(list.begin(), list.end(), [&](const Control* c) { return c->Name() == name; });
  return it == list.end() ? nullptr : *it;
}

template <typename Control>
void DropControls(std::vector<Control*>& list) {
  for (Control* control : list) {
    // Later, not now: the control may be the one whose report led here.
    control->hide();
    control->deleteLater();
  }
  // Clearing the list restarts the indices the next skin's controls receive at zero.
  list.clear();
}

bool OnWindowThread(const QObject* object) {
  return QThread::currentThread() == object->thread();
}

}  // namespace

CSkinDialog::CSkinDialog(QWidget* parent) : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint) {
  // The window keeps this plain size until a skin gives it another.
  resize(kPlainWidth, kPlainHeight);
  setMouseTracking(true);
}

CSkinDialog::~CSkinDialog() {
  FreeSkin();
}

void CSkinDialog::FreeSkin() {
  // The images are cleared too, so if the next load fails the window paints its palette colour
  // instead of a stale skin.
  main_ = QImage();
  over_ = QImage();
  down_ = QImage();
  disabled_ = QImage();
  DropControls(buttons_);
  DropControls(sliders_);
  DropControls(labels_);
  DropControls(progressBars_);
}

void CSkinDialog::OnInitDialog() {
  // A missing or unset skin path leaves the plain window without any message.
  if (!skinPath_.isEmpty() && QFileInfo::exists(skinPath_)) {
    LoadSkin();
  }
}

void CSkinDialog::showEvent(QShowEvent* event) {
  // The skin is loaded on the first show only; later shows keep the current skin.
  if (!initialised_) {
    initialised_ = true;
    OnInitDialog();
  }
  QDialog::showEvent(event);
}

void CSkinDialog::LoadSkin() {
  FreeSkin();
  QStringList problems;
  app::CSkinFile file;
  if (!file.Load(skinPath_.toStdString())) {
    // FreeSkin has already dropped the controls, so the window also falls back to its plain size
    // and rectangular shape.
    resize(kPlainWidth, kPlainHeight);
    clearMask();
    update();
    app::ShowMessageBox(this, QStringLiteral("The skin description \"%1\" cannot be read.").arg(skinPath_),
                        QStringLiteral("Skin"));
    return;
  }
  const QString folder = QFileInfo(skinPath_).absolutePath();
  // Each image problem is noted, telling an unnamed key apart from a file that will not load;
  // loading goes on with a null image.
  const auto load = [&](const char* key) {
    const QString path = SkinFilePath(folder, file.GetString(kScreenSection, key));
    QImage image = app::LoadSkinImage(path);
    if (image.isNull()) {
      problems << (path.isEmpty() ? QStringLiteral("[Screen] names no \"%1\" image.").arg(key)
                                  : QStringLiteral("The \"%1\" image \"%2\" cannot be loaded.").arg(key, path));
    }
    return image;
  };
  // Main is loaded before the mask, so the window can take its size when there is no mask.
  main_ = load("Main");
  const QImage mask = load("Mask");
  if (!mask.isNull()) {
    resize(mask.size());
  } else {
    // Without a shape the window stays a plain rectangle of the Main image's size.
    resize(main_.isNull() ? QSize(kPlainWidth, kPlainHeight) : main_.size());
    clearMask();
    problems << QStringLiteral("The window keeps a plain rectangular shape.");
  }
  over_ = load("Over");
  down_ = load("Down");
  disabled_ = load("Disabled");
  // The mask is applied once all images are loaded, and controls are built after that because they
  // cut their pictures from those images.
  if (!mask.isNull()) {
    ApplyMaskRegion(mask);
  }

  BuildButtons(file);
  BuildLabels(file);
  BuildSliders(file, folder, problems);
  BuildProgressBars(file);
  update();

  // All problems of one load are shown together in a single box.
  if (!problems.isEmpty()) {
    app::ShowMessageBox(this, QStringLiteral("The skin is incomplete.\n") + problems.join(QLatin1Char('\n')),
                        QStringLiteral("Skin"));
  }
}

void CSkinDialog::ApplyMaskRegion(const QImage& mask) {
  const QRegion region = app::MaskRegion(mask);
  // An empty region keeps the full rectangle, so the window never becomes invisible.
  if (region.isEmpty()) {
    clearMask();
    app::ShowMessageBox(this, QStringLiteral("Region Setting Error"), QString());
  } else {
    setMask(region);
  }
  update();
}

QRect CSkinDialog::ControlRect(int x, int y, int w, int h) const {
  // Clamping each number to kMaxExtent keeps x plus w from overflowing; the result is then cut to
  // the window. With a window 100 wide, x -10 and w 30 give x 0 and width 20.
  const auto keep = [](int v, int low) { return std::clamp(v, low, kMaxExtent); };
  const QRect wanted(keep(x, -kMaxExtent), keep(y, -kMaxExtent), keep(w, 0), keep(h, 0));
  const QRect inside = wanted & rect();
  // A control wholly outside the window gets an empty size.
  return inside.isEmpty() ? QRect(inside.topLeft(), QSize(0, 0)) : inside;
}

template <typename Control>
Control* CSkinDialog::AddControl(std::vector<Control*>& list, const QString& name, const QRect& rect) {
  // The index is the control's position in its list, which the Notify methods use to find it
  // again; the dialog is both parent and host.
  auto* control = new Control(this, this, name, static_cast<int>(list.size()));
  control->setGeometry(rect);
  control->show();
  list.push_back(control);
  return control;
}

void CSkinDialog::BuildButtons(const app::CSkinFile& file) {
  // Entry fields: name, x, y, w, h, tooltip, and a latch flag that is on only for 'T'.
  ForEachEntry(file, kButtonSection, [&](app::CSkinFields& f) {
    const QString name = Text(f.NextText());
    const int x = f.NextInt(), y = f.NextInt(), w = f.NextInt(), h = f.NextInt();
    const QString tooltip = Text(f.NextText());
    const bool latched = f.NextFlag() == 'T';
    const QRect rect = ControlRect(x, y, w, h);
    CSkinButton* button = AddControl(buttons_, name, rect);
    button->CutSkinBitmaps(main_, over_, down_, disabled_, rect);
    button->SetTooltipText(tooltip);
    button->SetLatched(latched);
  });
}

void CSkinDialog::BuildLabels(const app::CSkinFile& file) {
  // Entry fields: name, font family, bold flag, italic flag, pixel size, colour, x, y, w, h, text
  // and one more field that is read and dropped.
  ForEachEntry(file, kTextSection, [&](app::CSkinFields& f) {
    const QString name = Text(f.NextText());
    QFont font;
    font.setFamily(Text(f.NextText()));
    font.setWeight(f.NextFlag() == 'T' ? QFont::Weight(kWeightBold) : QFont::Weight(kWeightNormal));
    font.setItalic(f.NextFlag() == 'F');
    // A negative size is taken by its magnitude, and 0 keeps the default font size.
    const int size = std::abs(std::clamp(f.NextInt(), -kMaxFontPixels, kMaxFontPixels));
    if (size > 0) {
      font.setPixelSize(size);
    }
    const auto colour = static_cast<unsigned>(f.NextInt());  // 0x00BBGGRR
    const QColor color(static_cast<int>(colour & 0xFF), static_cast<int>((colour >> 8) & 0xFF),
                       static_cast<int>((colour >> 16) & 0xFF));
    const int x = f.NextInt(), y = f.NextInt(), w = f.NextInt(), h = f.NextInt();
    const QString text = Text(f.NextText());
    f.NextText();
    const QRect rect = ControlRect(x, y, w, h);
    CSkinLabel* label = AddControl(labels_, name, rect);
    // The label is painted over the piece of the Main image at its rect.
    label->SetBackground(app::CutSkinPicture(main_, rect));
    label->SetLabelFont(font);
    label->SetTextColor(color);
    label->SetLabelText(text);
  });
}

void CSkinDialog::BuildSliders(const app::CSkinFile& file, const QString& folder, QStringList& problems) {
  // Entry fields: name, thumb image, pressed thumb image, x, y, w, h, orientation ('H' is
  // horizontal, anything else vertical), position and one more field that is dropped.
  ForEachEntry(file, kSliderSection, [&](app::CSkinFields& f) {
    const QString name = Text(f.NextText());
    const QString thumb = SkinFilePath(folder, f.NextText());
    const QString pressedThumb = SkinFilePath(folder, f.NextText());
    const int x = f.NextInt(), y = f.NextInt(), w = f.NextInt(), h = f.NextInt();
    const bool horizontal = f.NextFlag() == 'H';
    const int position = f.NextInt();
    f.NextText();
    const QRect rect = ControlRect(x, y, w, h);
    CSkinSlider* slider = AddControl(sliders_, name, rect);
    slider->setOrientation(horizontal ? Qt::Horizontal : Qt::Vertical);
    for (const QString& missing : slider->CutSkinBitmaps(main_, thumb, pressedThumb, rect)) {
      problems << QStringLiteral("The thumb image \"%1\" of the slider \"%2\" cannot be loaded.").arg(missing, name);
    }
    // The position comes after the pictures are set and is clamped by QSlider to its range.
    slider->setValue(position);
  });
}

void CSkinDialog::BuildProgressBars(const app::CSkinFile& file) {
  // Entry fields: name, tooltip, x, y, w, h, and 'H' to grow by height instead of width. The bar's
  // pictures come from the Main and Down images.
  ForEachEntry(file, kProgressSection, [&](app::CSkinFields& f) {
    const QString name = Text(f.NextText());
    const QString tooltip = Text(f.NextText());
    const int x = f.NextInt(), y = f.NextInt(), w = f.NextInt(), h = f.NextInt();
    const bool byHeight = f.NextFlag() == 'H';
    const QRect rect = ControlRect(x, y, w, h);
    CSkinProgress* bar = AddControl(progressBars_, name, rect);
    bar->CutSkinBitmaps(main_, down_, rect);
    bar->SetTooltipText(tooltip);
    bar->SetGrowsByHeight(byHeight);
    bar->SetValue(0);
  });
}

void CSkinDialog::SetLabelText(const QString& name, const QString& text) {
  // Calls from another thread are queued to the window's thread with copies of the name and text;
  // an unknown name is ignored.
  if (!OnWindowThread(this)) {
    QMetaObject::invokeMethod(this, [this, name, text] { SetLabelText(name, text); }, Qt::QueuedConnection);
    return;
  }
  if (CSkinLabel* label = FindLabel(name)) {
    label->SetLabelText(text);
  }
}

void CSkinDialog::SetProgressValue(const QString& name, int value) {
  if (!OnWindowThread(this)) {
    QMetaObject::invokeMethod(this, [this, name, value] { SetProgressValue(name, value); }, Qt::QueuedConnection);
    return;
  }
  CSkinProgress* bar = FindProgress(name);
  // A value from code is dropped while the user drags the bar, so the pointer is not overridden.
  if (bar != nullptr && !bar->IsDragging()) {
    bar->SetValue(value);
  }
}

int CSkinDialog::GetProgressValue(const QString& name) const {
  const CSkinProgress* bar = FindProgress(name);
  // An unknown name reads as 0.
  return bar == nullptr ? 0 : bar->Value();
}

CSkinButton* CSkinDialog::FindButton(const QString& name) const { return FindByName(buttons_, name); }
CSkinLabel* CSkinDialog::FindLabel(const QString& name) const { return FindByName(labels_, name); }
CSkinProgress* CSkinDialog::FindProgress(const QString& name) const { return FindByName(progressBars_, name); }
CSkinSlider* CSkinDialog::FindSlider(const QString& name) const { return FindByName(sliders_, name); }

void CSkinDialog::NotifyButtonClick(int index) {
  // An index outside the list is dropped.
  if (index >= 0 && index < static_cast<int>(buttons_.size())) {
    OnButtonClick(buttons_[static_cast<std::size_t>(index)]->Name());
  }
}

void CSkinDialog::NotifySliderScroll(int index, int code, int position) {
  if (index >= 0 && index < static_cast<int>(sliders_.size())) {
    OnSliderScroll(sliders_[static_cast<std::size_t>(index)]->Name(), code, position);
  }
}

void CSkinDialog::NotifyLabelClick(int index) {
  if (index >= 0 && index < static_cast<int>(labels_.size())) {
    OnLabelClick(labels_[static_cast<std::size_t>(index)]->Name());
  }
}

void CSkinDialog::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  if (main_.isNull()) {
    painter.fillRect(rect(), palette().color(QPalette::Window));
  } else {
    painter.drawImage(0, 0, main_);
  }
}

void CSkinDialog::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::RightButton) {
    // Right clicks open the menu when there is one; otherwise they pass to QDialog like any other
    // press.
    if (menu_ != nullptr) {
      menu_->exec(event->globalPosition().toPoint());
      return;
    }
  } else if (event->button() == Qt::LeftButton) {
    // The background moves the window: by the window system where it can,
    // by hand where it cannot.
    QWindow* window = windowHandle();
    // moving_ is set only when the window system cannot move the window, so mouseMoveEvent drags
    // it by hand.
    moving_ = window == nullptr || !window->startSystemMove();
    // The offset from the window's corner keeps the window in place under the pointer as it moves.
    moveOffset_ = event->globalPosition().toPoint() - pos();
  }
  QDialog::mousePressEvent(event);
}

void CSkinDialog::mouseMoveEvent(QMouseEvent* event) {
  if (moving_ && (event->buttons() & Qt::LeftButton)) {
    move(event->globalPosition().toPoint() - moveOffset_);
  }
  QDialog::mouseMoveEvent(event);
  const QPoint p = event->position().toPoint();
  // Hover over the background is reported with an empty name, in the window's coordinates.
  OnControlHover(QString(), p.x(), p.y());
}

void CSkinDialog::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    moving_ = false;
  }
  QDialog::mouseReleaseEvent(event);
}
