/*
 * Routes warning boxes through one replaceable function, by default a QMessageBox warning with an
 * Ok button.
 */
#include "app/MessageBox.h"

#include <QMessageBox>

#include <utility>

namespace app {

namespace {

void RealMessageBox(QWidget* parent, const QString& text, const QString& caption) {
  QMessageBox::warning(parent, caption, text, QMessageBox::Ok);
}

MessageBoxFunction& Installed() {
  static MessageBoxFunction function = RealMessageBox;
  return function;
}

}  // namespace

void ShowMessageBox(QWidget* parent, const QString& text, const QString& caption) {
  Installed()(parent, text, caption);
}

// Returns the function it replaces, so a caller can put it back; passing an empty function
// restores the default box.
MessageBoxFunction SetMessageBoxFunction(MessageBoxFunction function) {
  if (!function) {
    function = RealMessageBox;
  }
  return std::exchange(Installed(), std::move(function));
}

}  // namespace app
