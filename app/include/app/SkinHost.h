// What a skin control reports to the window that holds it: clicks and
// scrolls by the control's index in its kind's list, the rest by its name.
// Every report does nothing unless the holder overrides it.
#pragma once

#include <QString>

// Track-bar codes of a slider report: a move while dragging, and the end.
inline constexpr int kSliderThumbPosition = 4;
inline constexpr int kSliderEndTrack = 8;

class CSkinHost {
 public:
  virtual ~CSkinHost() = default;

  virtual void OnProgressChanged(const QString& name) {}
  virtual void OnLabelDblClick(const QString& name) {}
  virtual void NotifyButtonClick(int index) {}
  virtual void NotifySliderScroll(int index, int code, int position) {}
  virtual void NotifyLabelClick(int index) {}
  virtual void OnControlHover(const QString& name, int x, int y) {}
};
