// The registration event package "reg" (RFC 3680) on the notifier side:
// its resources are addresses-of-record.
#pragma once

#include "uacore/RFC3265Notifier.h"

namespace RFC3680 {

class RFC3680Package : public RFC3265::RFC3265EventPackage {
 public:
  static constexpr const char *PackageName = "reg";
  static constexpr std::int32_t RFCNumber = 3680;

  using RFC3265::RFC3265EventPackage::RFC3265EventPackage;

  std::string GetName() const override { return PackageName; }
  std::int32_t GetNumber() const override { return RFCNumber; }
  RFC3265::RFC3265Resource *OnCreateResource(const SIPParser::SIPURI &uri) override;
  // name "-" number: reg-3680
  void PrintOn(std::ostream &os) const;
  std::string AsString() const;
};

class RFC3680Resource : public RFC3265::RFC3265Resource {
 public:
  using RFC3265::RFC3265Resource::RFC3265Resource;

  bool Update(const std::string &value) override;
  // Notifications of registration state are not built: reported as
  // unimplemented, false.
  bool Notify(const std::string &value) override;
};

}  // namespace RFC3680
