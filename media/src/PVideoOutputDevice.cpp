/*
 * Creates no video output device: each driver name is traced and yields null.
 */
#include "media/PVideoOutputDevice.h"

#include "MediaTrace.h"

PVideoOutputDevice *PVideoOutputDevice::CreateDevice(const std::string &driverName) {
  OPAL_TRACE(2, "PVidOutDev\tNo video output driver \"" << driverName << '"');
  return nullptr;
}
