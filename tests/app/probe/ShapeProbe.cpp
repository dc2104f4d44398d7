// Shows the skin dialog on a real X display and looks at the screen: the
// skin's cut-away corners must show the root window, its body the skin.
//   skin_shape_probe <skin.ini> <main image> <screenshot.png>
// Exit 0: shaped; 1: usage; 2: not drawn in time; 3: a message box was
// shown; 4: no mask; 5: the corners are not cut away.
#include "app/MessageBox.h"
#include "app/SkinDialog.h"
#include "app/SkinImage.h"

#include <QApplication>
#include <QScreen>
#include <QTest>

#include <cstdio>

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  if (argc != 4) {
    std::fprintf(stderr, "usage: skin_shape_probe <skin.ini> <main image> <screenshot.png>\n");
    return 1;
  }
  int messages = 0;
  app::SetMessageBoxFunction([&](QWidget*, const QString& text, const QString&) {
    std::fprintf(stderr, "message box: %s\n", qPrintable(text));
    ++messages;
  });
  const QImage main = app::LoadSkinImage(QString::fromLocal8Bit(argv[2]));
  CSkinDialog dialog;
  dialog.SetSkinPath(QString::fromLocal8Bit(argv[1]));
  dialog.move(40, 40);
  dialog.show();
  if (!QTest::qWaitForWindowExposed(&dialog)) {
    std::fprintf(stderr, "the window was never exposed\n");
    return 2;
  }
  if (messages > 0) {
    return 3;
  }
  if (dialog.mask().isEmpty()) {
    std::fprintf(stderr, "the window has no mask\n");
    return 4;
  }

  const QRect area = dialog.geometry().adjusted(-10, -10, 10, 10);
  const QPoint centre = dialog.rect().center();
  QImage shot;
  const bool drawn = QTest::qWaitFor([&] {
    shot = dialog.screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
    return shot.pixelColor(centre + QPoint(10, 10)) == main.pixelColor(centre);
  }, 10000);
  shot.save(QString::fromLocal8Bit(argv[3]));
  if (!drawn) {
    std::fprintf(stderr, "the skin was not drawn on the screen\n");
    return 2;
  }
  const QColor root = shot.pixelColor(2, 2);
  const QColor corner = shot.pixelColor(10 + 1, 10 + 1);
  std::printf("root %s, window corner %s, skin corner %s, window %d x %d at %d,%d\n", qPrintable(root.name()),
              qPrintable(corner.name()), qPrintable(main.pixelColor(1, 1).name()), dialog.width(), dialog.height(),
              dialog.x(), dialog.y());
  std::fflush(stdout);
  if (corner != root || main.pixelColor(1, 1) == root) {
    return 5;
  }
  return 0;
}
