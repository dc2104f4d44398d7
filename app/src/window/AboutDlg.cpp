/*
 * Builds the about box. The application's icon sits on the left, or the standard information icon
 * if the application has none. Two lines of text are in the middle, and an OK button that accepts
 * the dialog is on the right. Object names give each control its id.
 */
#include "app/AboutDlg.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace {
// Width and height of the square icon.
constexpr int kIconPixels = 32;
}

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("About Tallix"));

  auto* icon = new QLabel(this);
  icon->setObjectName(QStringLiteral("128"));
  // The window icon is null when the application has set none.
  QIcon appIcon = QApplication::windowIcon();
  if (appIcon.isNull()) {
    appIcon = style()->standardIcon(QStyle::SP_MessageBoxInformation);
  }
  icon->setPixmap(appIcon.pixmap(kIconPixels, kIconPixels));

  auto* version = new QLabel(QString::fromLatin1(kVersionText), this);
  version->setObjectName(QString::fromLatin1(kVersionText));
  auto* second = new QLabel(QString::fromLatin1(kSecondLine), this);
  second->setObjectName(QString::fromLatin1(kSecondLine));

  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  ok->setObjectName(QStringLiteral("1"));
  // As the default button, OK is pressed by Enter.
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);

  auto* texts = new QVBoxLayout;
  texts->addWidget(version);
  texts->addWidget(second);
  // Passing this makes the row the dialog's top layout; the texts take stretch 1, so they get any
  // extra width.
  auto* row = new QHBoxLayout(this);
  row->addWidget(icon, 0, Qt::AlignTop);
  row->addLayout(texts, 1);
  row->addWidget(ok, 0, Qt::AlignTop);
}
