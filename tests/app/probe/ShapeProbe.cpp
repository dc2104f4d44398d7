// Shows the skin dialog on a real X display and looks at the screen: the
// skin's cut-away corners must show the root window, its body the skin.
//   skin_shape_probe <skin.ini> <main image> <screenshot.png>
// Exit codes: shapeprobe::Result.
#include "ShapeCheck.h"

#include "app/SkinDialog.h"
#include "app/SkinImage.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  if (!shapeprobe::CheckUsage(argc, "skin_shape_probe <skin.ini> <main image> <screenshot.png>")) {
    return shapeprobe::Usage;
  }
  int messages = 0;
  shapeprobe::CountMessageBoxes(messages);
  const QImage main = app::LoadSkinImage(QString::fromLocal8Bit(argv[2]));
  CSkinDialog dialog;
  dialog.SetSkinPath(QString::fromLocal8Bit(argv[1]));
  return shapeprobe::CheckShaped(dialog, main, QString::fromLocal8Bit(argv[3]), messages);
}
