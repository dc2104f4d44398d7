// What the shape probes check once their window is on a real X display: the
// window has a mask, the skin is drawn, the cut-away corner shows the root
// window and the body shows the skin's Main image. A screenshot of the area
// is saved.
#pragma once

#include "app/MessageBox.h"

#include <QDialog>
#include <QImage>
#include <QScreen>
#include <QTest>

#include <cstdio>

namespace shapeprobe {

// Exit codes of the probes.
enum Result { Shaped = 0, Usage = 1, NotDrawn = 2, MessageShown = 3, NoMask = 4, NotCut = 5 };

// Message boxes are printed and counted instead of shown.
inline void CountMessageBoxes(int& messages) {
  app::SetMessageBoxFunction([&messages](QWidget*, const QString& text, const QString&) {
    std::fprintf(stderr, "message box: %s\n", qPrintable(text));
    ++messages;
  });
}

// The program's arguments are three, or a usage line is printed.
inline bool CheckUsage(int argc, const char* usage) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s\n", usage);
    return false;
  }
  return true;
}

// The dialog is shown and moved to (40, 40) here; main is its skin's Main
// image.
inline int CheckShaped(QDialog& dialog, const QImage& main, const QString& screenshot, const int& messages) {
  dialog.move(40, 40);
  dialog.show();
  if (!QTest::qWaitForWindowExposed(&dialog)) {
    std::fprintf(stderr, "the window was never exposed\n");
    return NotDrawn;
  }
  if (messages > 0) {
    return MessageShown;
  }
  if (dialog.mask().isEmpty()) {
    std::fprintf(stderr, "the window has no mask\n");
    return NoMask;
  }

  const QRect area = dialog.geometry().adjusted(-10, -10, 10, 10);
  const QPoint centre = dialog.rect().center();
  QImage shot;
  const bool drawn = QTest::qWaitFor([&] {
    shot = dialog.screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
    return shot.pixelColor(centre + QPoint(10, 10)) == main.pixelColor(centre);
  }, 10000);
  shot.save(screenshot);
  if (!drawn) {
    std::fprintf(stderr, "the skin was not drawn on the screen\n");
    return NotDrawn;
  }
  const QColor root = shot.pixelColor(2, 2);
  const QColor corner = shot.pixelColor(10 + 1, 10 + 1);
  std::printf("root %s, window corner %s, skin corner %s, window %d x %d at %d,%d\n", qPrintable(root.name()),
              qPrintable(corner.name()), qPrintable(main.pixelColor(1, 1).name()), dialog.width(), dialog.height(),
              dialog.x(), dialog.y());
  std::fflush(stdout);
  if (corner != root || main.pixelColor(1, 1) == root) {
    return NotCut;
  }
  return Shaped;
}

}  // namespace shapeprobe
