// The one road by which the window application shows a message box. Tests
// replace the function so that nothing ever waits for a click.
#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace app {

// Shows text with a caption and an OK button, modal to parent (may be null).
using MessageBoxFunction = std::function<void(QWidget* parent, const QString& text, const QString& caption)>;

void ShowMessageBox(QWidget* parent, const QString& text, const QString& caption = QString());

// Installs another function (an empty one restores the real message box) and
// returns the one installed before.
MessageBoxFunction SetMessageBoxFunction(MessageBoxFunction function);

}  // namespace app
