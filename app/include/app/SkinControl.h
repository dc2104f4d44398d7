// What every skin control carries: its name in the skin, its index in the
// list of its kind, and the window it reports to (may be null).
#pragma once

#include "app/SkinHost.h"

#include <QString>

class CSkinControl {
 public:
  const QString& Name() const { return name_; }
  int Index() const { return index_; }

 protected:
  CSkinControl(CSkinHost* host, const QString& name, int index) : host_(host), name_(name), index_(index) {}
  ~CSkinControl() = default;

  CSkinHost* host_;

 private:
  QString name_;
  int index_;
};
