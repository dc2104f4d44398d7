/*
 * Prints a profile as its user, then " - ", then its description.
 */
#include "profiles/Profile.h"

namespace Profiles {

void Profile::PrintOn(std::ostream &os) const { os << user_ << " - " << description_; }

std::ostream &operator<<(std::ostream &os, const Profile &p) {
  p.PrintOn(os);
  return os;
}

}  // namespace Profiles
