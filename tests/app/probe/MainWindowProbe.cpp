// Shows the softphone's telephone window on a real X display, its engine's
// settings in the folder given (also the working directory), and checks its
// shape as the skin probe does. The logon dialog is not shown.
//   main_window_probe <folder> <main image> <screenshot.png>
// Exit codes: shapeprobe::Result.
#include "ShapeCheck.h"

#include "app/SkinImage.h"
#include "app/TallixDlg.h"

#include <QApplication>
#include <QDir>

#include <cstdio>

namespace {

class ProbeWindow : public CTallixDlg {
 public:
  using CTallixDlg::CTallixDlg;

 protected:
  int RunLogonDialog() override { return QDialog::Accepted; }
};

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  if (!shapeprobe::CheckUsage(argc, "main_window_probe <folder> <main image> <screenshot.png>")) {
    return shapeprobe::Usage;
  }
  int messages = 0;
  shapeprobe::CountMessageBoxes(messages);
  const QString folder = QString::fromLocal8Bit(argv[1]);
  QDir::setCurrent(folder);
  const QImage main = app::LoadSkinImage(QString::fromLocal8Bit(argv[2]));
  Tlx::SoftPhoneOptions options;
  options.folder = folder.toStdString();
  options.keyPath = QDir(folder).filePath(QStringLiteral("secret.key")).toStdString();
  ProbeWindow window(options);
  const int result = shapeprobe::CheckShaped(window, main, QString::fromLocal8Bit(argv[3]), messages);
  if (window.windowTitle() != QLatin1String(CTallixDlg::kTitle)) {
    std::fprintf(stderr, "the title is \"%s\"\n", qPrintable(window.windowTitle()));
    return shapeprobe::NotDrawn;
  }
  return result;
}
