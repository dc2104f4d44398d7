/*
 * Writes a dialog's call id, local tag and remote tag joined by '|', to a stream or a string.
 */
#include "uacore/DialogId.h"

#include <sstream>

namespace UACORE {

// AsString and operator<< both go through here, so this line alone sets the text form.
void DialogId::PrintOn(std::ostream &os) const { os << callId_ << '|' << localTag_ << '|' << remoteTag_; }

std::string DialogId::AsString() const {
  std::ostringstream os;
  PrintOn(os);
  return os.str();
}

std::ostream &operator<<(std::ostream &os, const DialogId &id) {
  id.PrintOn(os);
  return os;
}

}  // namespace UACORE
