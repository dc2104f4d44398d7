// A skin label: text over a background cut from the skin's Main image.
#pragma once

#include "app/AnimatedLabel.h"
#include "app/SkinControl.h"

class CSkinLabel : public CAnimatedLabel, public CSkinControl {
 public:
  CSkinLabel(QWidget* parent, CSkinHost* host, const QString& name, int index);

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
};
