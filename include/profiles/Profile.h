// Profiles: plain value records that configure a user agent. Every class
// copies all its fields on copy and assignment, so a session's copy of a
// profile never changes with the user agent's.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace Profiles {

class Profile {
 public:
  Profile() = default;
  virtual ~Profile() = default;
  Profile(const Profile &) = default;
  Profile &operator=(const Profile &) = default;

  // A text carried with the profile; nothing reads it.
  const std::string &GetName() const { return name_; }
  void SetName(const std::string &v) { name_ = v; }
  // The user part of the From and Contact URIs.
  const std::string &GetUser() const { return user_; }
  void SetUser(const std::string &v) { user_ = v; }
  // A second text carried with the profile, printed after the user.
  const std::string &GetDescription() const { return description_; }
  void SetDescription(const std::string &v) { description_ = v; }
  std::vector<std::string> &GetTexts() { return texts_; }
  const std::vector<std::string> &GetTexts() const { return texts_; }

  // The user name, " - " and the description.
  virtual void PrintOn(std::ostream &os) const;

 private:
  std::string name_;
  std::string user_;
  std::string description_;
  std::vector<std::string> texts_;
};

std::ostream &operator<<(std::ostream &os, const Profile &p);

}  // namespace Profiles
