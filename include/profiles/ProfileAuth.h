// Credentials answering digest challenges.
#pragma once

#include "profiles/Profile.h"

namespace Profiles {

class ProfileAuth : public Profile {
 public:
  // The user name of digest answers.
  const std::string &GetAuthUser() const { return authUser_; }
  void SetAuthUser(const std::string &v) { authUser_ = v; }
  // Never printed or logged.
  const std::string &GetPassword() const { return password_; }
  void SetPassword(const std::string &v) { password_ = v; }

 private:
  std::string authUser_;
  std::string password_;
};

}  // namespace Profiles
