// The session-level lines of an SDP body, each optional.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "sdp/SDPDirection.h"
#include "sdp/SDPHeader.h"

namespace SDP {

class SDPSessionDesc {
 public:
  SDPSessionDesc() = default;
  SDPSessionDesc(const SDPSessionDesc &other) { Assign(other); }
  SDPSessionDesc &operator=(const SDPSessionDesc &other);
  virtual ~SDPSessionDesc() = default;

  // Each replaces its line with a new one holding the text as its value.
  void SetProtocolVersion(const std::string &version);
  void SetSessionName(const std::string &name);
  void SetSessionInfo(const std::string &info);
  void SetEmail(const std::string &email);
  void SetPhone(const std::string &phone);
  // Each replaces its line with a copy.
  void SetOrigin(const SDPOrigin &origin);
  void SetTime(const SDPTime &time);
  void SetConnectionData(const SDPConnectionData &connection);

  // The lines every description this side writes opens with: "v=0", the
  // origin (the user, the id and version, the address), the address again
  // on the "c" line, and "t=0 0", a session not bounded in time. The
  // address is of type "IP6" when ipv6, else "IP4".
  void SetOwnLines(const std::string &originUser, const std::string &sessionId, const std::string &version,
                   const std::string &address, bool ipv6 = false);

  // Appends a copy of a session attribute line.
  void AddAttribute(const SDPAttribute &attribute);

  // --- what the lines say
  bool HasProtocolVersion() const { return version_ != nullptr; }
  // The "c" line, or null when there is none.
  const SDPConnectionData *GetConnectionData() const;
  // The direction its attributes give (the last one), or Undefined.
  SDPDirection GetDirection() const;

  void Clear();
  void Assign(const SDPSessionDesc &other);

  // v, o, s (or "s=-"), i, e, p, c, t, then the attributes; each line ends
  // in CRLF, absent lines are skipped.
  virtual void PrintOn(std::ostream &out) const;

 private:
  std::unique_ptr<SDPHeader> version_;
  std::unique_ptr<SDPHeader> origin_;
  std::unique_ptr<SDPHeader> sessionName_;
  std::unique_ptr<SDPHeader> sessionInfo_;
  std::unique_ptr<SDPHeader> email_;
  std::unique_ptr<SDPHeader> phone_;
  std::unique_ptr<SDPHeader> connection_;
  std::unique_ptr<SDPHeader> time_;
  std::vector<std::unique_ptr<SDPHeader>> attributes_;
};

std::ostream &operator<<(std::ostream &out, const SDPSessionDesc &session);

}  // namespace SDP
