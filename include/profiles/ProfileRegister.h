// One registrar or outbound-proxy account.
#pragma once

#include "profiles/ProfileAuth.h"

#include <cstdint>

namespace Profiles {

class ProfileRegister : public ProfileAuth {
 public:
  // Values of the transport field: the "transport" parameter of the
  // REGISTER's Request-URI, none for NoTransport.
  enum Transport : std::int32_t { UDP = 0, TCP = 1, TLS = 2, NoTransport = 3 };

  // A URI whose host is the domain of the address-of-record; the server's
  // host is used when it is empty or has no host.
  const std::string &GetDomain() const { return domain_; }
  void SetDomain(const std::string &v) { domain_ = v; }
  const std::string &GetDisplayName() const { return displayName_; }
  void SetDisplayName(const std::string &v) { displayName_ = v; }
  std::vector<std::string> &GetContacts() { return contacts_; }
  const std::vector<std::string> &GetContacts() const { return contacts_; }
  // The registrar's URI, or the outbound proxy's in a proxy profile.
  const std::string &GetServerURI() const { return serverURI_; }
  void SetServerURI(const std::string &v) { serverURI_ = v; }
  const std::string &GetSpare() const { return spare_; }
  void SetSpare(const std::string &v) { spare_ = v; }
  // Seconds.
  std::int32_t GetExpires() const { return expires_; }
  void SetExpires(std::int32_t v) { expires_ = v; }
  std::int32_t GetTransport() const { return transport_; }
  void SetTransport(std::int32_t v) { transport_ = v; }

 private:
  std::string domain_;
  std::string displayName_;
  std::vector<std::string> contacts_;
  std::string serverURI_;
  std::string spare_;
  std::int32_t expires_ = 0;
  std::int32_t transport_ = NoTransport;
};

}  // namespace Profiles
