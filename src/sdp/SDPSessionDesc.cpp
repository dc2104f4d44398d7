/*
 * Holds the session-level lines of an SDP description, each an optional SDPHeader owned through a
 * unique_ptr, plus a list of attributes. Setters replace a line with a fresh object or a clone.
 * Assign deep-copies another description's lines and attributes. PrintOn writes the present lines
 * in a fixed order and always includes a session-name line.
 */
#include "sdp/SDPSessionDesc.h"

#include "sdp/SDPLines.h"

namespace SDP {

namespace {

std::unique_ptr<SDPHeader> CopyOf(const std::unique_ptr<SDPHeader> &line) {
  // A missing line stays missing in the copy.
  return line ? line->Clone() : nullptr;
}

}  // namespace

SDPSessionDesc &SDPSessionDesc::operator=(const SDPSessionDesc &other) {
  if (this != &other) Assign(other);
  return *this;
}

void SDPSessionDesc::SetProtocolVersion(const std::string &version) {
  version_ = std::make_unique<SDPProtocolVersion>(version);
}
void SDPSessionDesc::SetSessionName(const std::string &name) { sessionName_ = std::make_unique<SDPSessionName>(name); }
void SDPSessionDesc::SetSessionInfo(const std::string &info) {
  sessionInfo_ = std::make_unique<SDPHeader>(lines::Information, info);
}
void SDPSessionDesc::SetEmail(const std::string &email) { email_ = std::make_unique<SDPHeader>(lines::Email, email); }
void SDPSessionDesc::SetPhone(const std::string &phone) { phone_ = std::make_unique<SDPHeader>(lines::Phone, phone); }
void SDPSessionDesc::SetOrigin(const SDPOrigin &origin) { origin_ = origin.Clone(); }
void SDPSessionDesc::SetTime(const SDPTime &time) { time_ = time.Clone(); }
void SDPSessionDesc::SetConnectionData(const SDPConnectionData &connection) { connection_ = connection.Clone(); }

void SDPSessionDesc::SetOwnLines(const std::string &originUser, const std::string &sessionId,
                                 const std::string &version, const std::string &address, bool ipv6) {
  // Origin and connection share one address and address type, and the time line is "0 0"; session
  // name, information, e-mail and phone keep whatever values they had.
  const std::string addressType = ipv6 ? lines::IPv6 : lines::IPv4;
  SetProtocolVersion(lines::ProtocolVersion);
  SDPOrigin origin;
  origin.SetUser(originUser);
  origin.SetSessionId(sessionId);
  origin.SetVersion(version);
  origin.SetAddressType(addressType);
  origin.SetAddress(address);
  SetOrigin(origin);
  SDPConnectionData connection;
  connection.SetAddressType(addressType);
  connection.SetAddress(address);
  SetConnectionData(connection);
  SetTime(SDPTime(0, 0));
}

void SDPSessionDesc::AddAttribute(const SDPAttribute &attribute) { attributes_.push_back(attribute.Clone()); }

const SDPConnectionData *SDPSessionDesc::GetConnectionData() const {
  // Null when there is no "c" line, or when the stored line is not an SDPConnectionData.
  return dynamic_cast<const SDPConnectionData *>(connection_.get());
}

SDPDirection SDPSessionDesc::GetDirection() const { return DirectionOf(attributes_); }

void SDPSessionDesc::Clear() {
  for (auto *line : {&version_, &origin_, &sessionName_, &sessionInfo_, &email_, &phone_, &connection_, &time_})
    line->reset();
  attributes_.clear();
}

void SDPSessionDesc::Assign(const SDPSessionDesc &other) {
  if (this == &other) return;
  // Clearing first means lines absent from other end up absent here too.
  Clear();
  version_ = CopyOf(other.version_);
  origin_ = CopyOf(other.origin_);
  sessionName_ = CopyOf(other.sessionName_);
  sessionInfo_ = CopyOf(other.sessionInfo_);
  email_ = CopyOf(other.email_);
  phone_ = CopyOf(other.phone_);
  connection_ = CopyOf(other.connection_);
  time_ = CopyOf(other.time_);
  for (const auto &a : other.attributes_) attributes_.push_back(a->Clone());
}

void SDPSessionDesc::PrintOn(std::ostream &out) const {
  auto line = [&out](const std::unique_ptr<SDPHeader> &l) {
    if (l) out << *l << lines::End;
  };
  line(version_);
  line(origin_);
  // An "s" line is always written; lines::NoSessionName is written when none was set.
  if (sessionName_)
    line(sessionName_);
  else
    out << lines::NoSessionName << lines::End;
  line(sessionInfo_);
  line(email_);
  line(phone_);
  line(connection_);
  line(time_);
  // Attributes follow every other session line, in the order they were added.
  for (const auto &a : attributes_) line(a);
}

std::ostream &operator<<(std::ostream &out, const SDPSessionDesc &session) {
  session.PrintOn(out);
  return out;
}

}  // namespace SDP
