// Helpers of the skin tests: solid-colour skin images, skin folders written
// on the fly, a recorder of control reports, and pixels of a widget's grab.
#pragma once

#include "app/MessageBox.h"
#include "app/SkinHost.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace skintest {

inline QImage Solid(int w, int h, QColor color) {
  QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
  image.fill(color);
  return image;
}

// The colour of one pixel of what the widget shows.
inline QColor Pixel(QWidget& widget, int x, int y) {
  return widget.grab().toImage().pixelColor(x, y);
}

inline void ShowAndWait(QWidget& widget) {
  widget.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget));
}

// A folder holding a skin: the description text and the images by file name.
class SkinFolder {
 public:
  SkinFolder() { EXPECT_TRUE(dir_.isValid()); }

  void Image(const QString& file, const QImage& image) { ASSERT_TRUE(image.save(dir_.filePath(file), "PNG")); }
  void Text(const QString& file, const std::string& text) {
    QFile f(dir_.filePath(file));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text.data(), static_cast<qint64>(text.size()));
  }
  // The four screen images in plain colours and a full mask, all w x h.
  void Screen(int w, int h) {
    Image("main.png", Solid(w, h, Qt::red));
    Image("over.png", Solid(w, h, Qt::green));
    Image("down.png", Solid(w, h, Qt::blue));
    Image("disabled.png", Solid(w, h, Qt::gray));
    Image("mask.png", Solid(w, h, Qt::black));
  }
  QString Path(const QString& file) const { return dir_.filePath(file); }

 private:
  QTemporaryDir dir_;
};

inline const char* const kScreenSection =
    "[Screen]\nMain=main.png\nMask=mask.png\nOver=over.png\nDown=down.png\nDisabled=disabled.png\n";

// Collects what controls report.
struct Recorder : CSkinHost {
  std::vector<int> clicks;
  std::vector<int> labelClicks;
  std::vector<QString> dblClicks;
  std::vector<QString> progressChanges;
  struct Scroll {
    int index, code, position;
  };
  std::vector<Scroll> scrolls;
  std::vector<QString> hovers;

  void NotifyButtonClick(int index) override { clicks.push_back(index); }
  void NotifyLabelClick(int index) override { labelClicks.push_back(index); }
  void OnLabelDblClick(const QString& name) override { dblClicks.push_back(name); }
  void OnProgressChanged(const QString& name) override { progressChanges.push_back(name); }
  void NotifySliderScroll(int index, int code, int position) override { scrolls.push_back({index, code, position}); }
  void OnControlHover(const QString& name, int, int) override { hovers.push_back(name); }
};

// Takes the message boxes shown while it lives.
class MessageCatcher {
 public:
  MessageCatcher()
      : previous_(app::SetMessageBoxFunction(
            [this](QWidget*, const QString& text, const QString&) { messages.push_back(text); })) {}
  ~MessageCatcher() { app::SetMessageBoxFunction(previous_); }
  MessageCatcher(const MessageCatcher&) = delete;
  MessageCatcher& operator=(const MessageCatcher&) = delete;

  QStringList messages;

 private:
  app::MessageBoxFunction previous_;
};

}  // namespace skintest
