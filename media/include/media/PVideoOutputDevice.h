// Video output devices (a window showing a video stream). No video driver is
// built into this system, since it carries no video: asking for a device of
// any driver gives none, and the caller goes on without a video window.
#pragma once

#include <string>

class PVideoOutputDevice {
 public:
  PVideoOutputDevice() = default;
  virtual ~PVideoOutputDevice() = default;
  PVideoOutputDevice(const PVideoOutputDevice &) = delete;
  PVideoOutputDevice &operator=(const PVideoOutputDevice &) = delete;

  // Opens the device named by the text, whose form is the driver's own.
  virtual bool Open(const std::string &deviceName, bool startImmediate = true) = 0;

  // A new, unopened device of the driver ("Window", ...), owned by the
  // caller; null when there is no such driver.
  static PVideoOutputDevice *CreateDevice(const std::string &driverName);
};
