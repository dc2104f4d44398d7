// Entry point of the softphone: one instance per session of the user, the
// telephone window run modally.
#include "app/TallixApp.h"

#include <QApplication>

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  CTallixApp app;
  return app.Run();
}
