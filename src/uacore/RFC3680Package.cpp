/*
 * Supplies a resource factory for this package and prints the package as its name and number
 * joined by a hyphen.
 */
#include "uacore/RFC3680Package.h"

#include "platform/Trace.h"

#include <sstream>

namespace RFC3680 {

RFC3265::RFC3265Resource *RFC3680Package::OnCreateResource(const SIPParser::SIPURI &uri) {
  // Each new resource refers back to this package, so its key text matches the package's
  // MakeResourceKey.
  return new RFC3680Resource(uri, *this);
}

void RFC3680Package::PrintOn(std::ostream &os) const { os << GetName() << "-" << GetNumber(); }

std::string RFC3680Package::AsString() const {
  std::ostringstream os;
  PrintOn(os);
  return os.str();
}

bool RFC3680Resource::Update(const std::string &) { return true; }

bool RFC3680Resource::Notify(const std::string &) {
  plat::AssertionFailed(__FILE__, __LINE__, "RFC3680Resource: function not implemented");
  return false;
}

}  // namespace RFC3680
