// The whole configuration of a user agent. Sessions keep a private copy of
// the profile they were created with.
#pragma once

#include "parser/ProtocolDefaults.h"
#include "profiles/ProfileMedia.h"
#include "profiles/ProfileRegister.h"
#include "profiles/ProfileTransport.h"

#include <cstdint>

namespace Profiles {

class ProfileUA : public Profile {
 public:
  // The stack's name and version, as sent in User-Agent headers.
  static const char *const DefaultUserAgent;

  ProfileTransport &GetTransport() { return transport_; }
  const ProfileTransport &GetTransport() const { return transport_; }
  // The registrar account.
  ProfileRegister &GetRegistration() { return registration_; }
  const ProfileRegister &GetRegistration() const { return registration_; }
  // The outbound-proxy account: its URI, and the credentials and domain of calls.
  ProfileRegister &GetProxy() { return proxy_; }
  const ProfileRegister &GetProxy() const { return proxy_; }
  ProfileMedia &GetMedia() { return media_; }
  const ProfileMedia &GetMedia() const { return media_; }

  const std::string &GetUserAgent() const { return userAgent_; }
  void SetUserAgent(const std::string &v) { userAgent_ = v; }
  // The display name of From and Contact headers.
  const std::string &GetDisplayName() const { return displayName_; }
  void SetDisplayName(const std::string &v) { displayName_ = v; }
  // The text of the URI a call session calls.
  const std::string &GetCalledURI() const { return calledURI_; }
  void SetCalledURI(const std::string &v) { calledURI_ = v; }
  std::int32_t GetMaxForwards() const { return maxForwards_; }
  void SetMaxForwards(std::int32_t v) { maxForwards_ = v; }

 private:
  ProfileTransport transport_;
  ProfileRegister registration_;
  ProfileRegister proxy_;
  ProfileMedia media_;
  std::string userAgent_ = DefaultUserAgent;
  std::string displayName_;
  std::string calledURI_;
  std::int32_t maxForwards_ = SIPParser::DefaultMaxForwards;
};

}  // namespace Profiles
