// The About box, "About Tallix", shown modally from the window's menu.
#pragma once

#include <QDialog>

class CAboutDlg : public QDialog {
 public:
  static constexpr const char* kVersionText = "Tallix Version 1.0";
  static constexpr const char* kSecondLine = "A SIP softphone";

  explicit CAboutDlg(QWidget* parent = nullptr);
};
