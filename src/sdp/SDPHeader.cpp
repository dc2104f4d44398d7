/*
 * Parses and prints SDP lines of the form name=value. The base SDPHeader keeps the trimmed name
 * and value text, and PrintOn writes exactly name_ '=' value_. The o, c, t, a and m classes split
 * value_ into fields after the base Parse, force their own line letter into name_, and rebuild
 * value_ from those fields through Update whenever a setter changes one. The printed line
 * therefore follows the fields, not the text that was read. Clone copies through the dynamic type,
 * so an owned list of lines can be duplicated with each line keeping its kind.
 */
#include "sdp/SDPHeader.h"

#include <algorithm>

#include "platform/Strings.h"
#include "sdp/SDPLines.h"

namespace SDP {

namespace {

// A blank goes before a part only once out is non-empty, so leading empty parts vanish while a
// later empty part leaves two blanks: {"", "a", "", "b"} gives "a  b".
std::string Join(std::initializer_list<const std::string *> parts) {
  std::string out;
  for (const auto *p : parts) {
    if (!out.empty()) out += ' ';
    out += *p;
  }
  return out;
}

// Upper bounds used by SDPMediaAnnouncement::ReadValue: a larger port rejects the whole line,
// while a larger payload type is kept as a text format.
constexpr unsigned long MaxPort = 65535;
constexpr unsigned long MaxPayloadType = 127;

// All decimal digits, at least one.
bool IsDecimal(const std::string &s) {
  // A sign, blank or empty string fails, so "+5" and " 5" are not decimal.
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// ------------------------------------------------------------ SDPHeader

SDPHeader::SDPHeader(const std::string &name, const std::string &value)
    : name_(plat::Trim(name)), value_(plat::Trim(value)) {}

// Calls Parse by its qualified name. Inside a constructor a virtual call would reach only this
// class's version anyway.
SDPHeader::SDPHeader(const std::string &line) { SDPHeader::Parse(line); }

void SDPHeader::Parse(const std::string &line) {
  const auto eq = line.find('=');
  // Without '=' the whole trimmed line becomes the value and name_ keeps whatever it held, so
  // "sendrecv" gives value "sendrecv".
  if (eq == std::string::npos) {
    value_ = plat::Trim(line);
    return;
  }
  // Only the first '=' splits, so "a=fmtp:96 x=1" gives name "a" and value "fmtp:96 x=1".
  name_ = plat::Trim(std::string_view(line).substr(0, eq));
  value_ = plat::Trim(std::string_view(line).substr(eq + 1));
}

void SDPHeader::Assign(const SDPHeader &other) {
  name_ = other.name_;
  value_ = other.value_;
}

// Writes no line end; SDPMediaDesc::PrintOn adds CRLF after each line.
void SDPHeader::PrintOn(std::ostream &out) const { out << name_ << '=' << value_; }

// Each subclass overrides this, so copying through a base pointer keeps the subclass fields.
std::unique_ptr<SDPHeader> SDPHeader::Clone() const { return std::make_unique<SDPHeader>(*this); }

// Splits value_ at blanks, keeping empty pieces, which the o, c and t parsers count before
// accepting the fields.
std::vector<std::string> SDPHeader::ValueParts() const { return plat::TokeniseKeepEmpty(value_, " "); }

std::ostream &operator<<(std::ostream &out, const SDPHeader &line) {
  line.PrintOn(out);
  return out;
}

// ------------------------------------------------------------ v=

SDPProtocolVersion::SDPProtocolVersion(std::uint16_t version)
    : SDPHeader(lines::Version, std::to_string(version)), version_(version) {}

// Starts with name "v" and an empty value, then Parse fills value_ and version_ from the text.
SDPProtocolVersion::SDPProtocolVersion(const std::string &text) : SDPHeader(lines::Version, "") {
  SDPProtocolVersion::Parse(text);
}

void SDPProtocolVersion::Parse(const std::string &line) {
  SDPHeader::Parse(line);
  // The cast keeps the low 16 bits, so 65537 reads as 1. value_ keeps the text as written.
  version_ = static_cast<std::uint16_t>(plat::AsUnsigned(value_));
}

std::unique_ptr<SDPHeader> SDPProtocolVersion::Clone() const { return std::make_unique<SDPProtocolVersion>(*this); }

// ------------------------------------------------------------ o=

SDPOrigin::SDPOrigin() {
  // Update runs at once so value_ matches the initial fields before any Parse or setter.
  name_ = lines::Origin;
  Update();
}

SDPOrigin::SDPOrigin(const std::string &line) : SDPOrigin() { SDPOrigin::Parse(line); }

void SDPOrigin::Parse(const std::string &line) {
  SDPHeader::Parse(line);
  name_ = lines::Origin;
  const auto parts = ValueParts();
  // Only a six-field value replaces the fields. Otherwise the previous fields stay, and Update
  // then overwrites value_ with them, discarding the text just parsed.
  if (parts.size() == 6) {
    user_ = parts[0];
    sessionId_ = parts[1];
    version_ = parts[2];
    networkType_ = parts[3];
    addressType_ = parts[4];
    address_ = parts[5];
  }
  Update();
}

std::unique_ptr<SDPHeader> SDPOrigin::Clone() const { return std::make_unique<SDPOrigin>(*this); }

// Each setter rebuilds value_, so the printed line follows the change.
void SDPOrigin::SetUser(const std::string &user) {
  user_ = user;
  Update();
}
void SDPOrigin::SetSessionId(const std::string &sessionId) {
  sessionId_ = sessionId;
  Update();
}
void SDPOrigin::SetVersion(const std::string &version) {
  version_ = version;
  Update();
}
void SDPOrigin::SetAddressType(const std::string &addressType) {
  addressType_ = addressType;
  Update();
}
void SDPOrigin::SetAddress(const std::string &address) {
  address_ = address;
  Update();
}

void SDPOrigin::Update() {
  // Field order of an o= line: user, session id, version, network type, address type, address.
  value_ = Join({&user_, &sessionId_, &version_, &networkType_, &addressType_, &address_});
}

// ------------------------------------------------------------ s=

SDPSessionName::SDPSessionName(const std::string &name) : SDPHeader(lines::SessionName, name) {}

std::unique_ptr<SDPHeader> SDPSessionName::Clone() const { return std::make_unique<SDPSessionName>(*this); }

// ------------------------------------------------------------ c=

SDPConnectionData::SDPConnectionData() {
  // Sets the letter and builds value_ from the initial fields, as the origin constructor does.
  name_ = lines::Connection;
  Update();
}

SDPConnectionData::SDPConnectionData(const std::string &line) : SDPConnectionData() {
  SDPConnectionData::Parse(line);
}

void SDPConnectionData::Parse(const std::string &line) {
  SDPHeader::Parse(line);
  name_ = lines::Connection;
  const auto parts = ValueParts();
  // As for o=, only exactly three fields (network type, address type, address) replace the old
  // ones; any other count reprints the previous fields.
  if (parts.size() == 3) {
    networkType_ = parts[0];
    addressType_ = parts[1];
    address_ = parts[2];
  }
  Update();
}

std::unique_ptr<SDPHeader> SDPConnectionData::Clone() const { return std::make_unique<SDPConnectionData>(*this); }

void SDPConnectionData::SetAddressType(const std::string &addressType) {
  addressType_ = addressType;
  Update();
}
void SDPConnectionData::SetAddress(const std::string &address) {
  address_ = address;
  Update();
}

void SDPConnectionData::Update() { value_ = Join({&networkType_, &addressType_, &address_}); }

// ------------------------------------------------------------ t=

SDPTime::SDPTime(std::int64_t start, std::int64_t stop) : start_(start), stop_(stop) {
  name_ = lines::Time;
  Update();
}

// Both times start at zero, so a line that fails to parse still prints "0 0".
SDPTime::SDPTime(const std::string &line) : SDPTime(0, 0) { SDPTime::Parse(line); }

void SDPTime::Parse(const std::string &line) {
  SDPHeader::Parse(line);
  name_ = lines::Time;
  const auto parts = ValueParts();
  // Both fields must be plain digits: "3600 0" gives 3600 and 0, while "-1 0" or a three-field
  // value resets both to 0 and value_ to "0 0".
  if (parts.size() == 2 && IsDecimal(parts[0]) && IsDecimal(parts[1])) {
    start_ = plat::AsInt64(parts[0]);
    stop_ = plat::AsInt64(parts[1]);
  } else {
    start_ = stop_ = 0;
  }
  Update();
}

std::unique_ptr<SDPHeader> SDPTime::Clone() const { return std::make_unique<SDPTime>(*this); }

void SDPTime::Update() { value_ = std::to_string(start_) + ' ' + std::to_string(stop_); }

// ------------------------------------------------------------ a=

SDPAttribute::SDPAttribute(const std::string &attribute, const std::string &field, const std::string &rest)
    : attribute_(attribute), field_(field), rest_(rest) {
  // Builds value_ from parts: ("rtpmap", "0", "PCMU/8000") gives "rtpmap:0 PCMU/8000".
  name_ = lines::Attribute;
  Update();
}

// The name argument is replaced by "a". The trimmed value is split by ReadValue, so ("a", "fmtp:18
// annexb=yes") gives attribute "fmtp", field "18" and rest "annexb=yes".
SDPAttribute::SDPAttribute(const std::string &name, const std::string &value) : SDPHeader(name, value) {
  name_ = lines::Attribute;
  ReadValue();
}

// The fields start default-constructed and are filled by Parse through ReadValue.
SDPAttribute::SDPAttribute(const std::string &line) { SDPAttribute::Parse(line); }

void SDPAttribute::Parse(const std::string &line) {
  SDPHeader::Parse(line);
  name_ = lines::Attribute;
  ReadValue();
}

std::unique_ptr<SDPHeader> SDPAttribute::Clone() const { return std::make_unique<SDPAttribute>(*this); }

// Splits at the first ':' and then at the first space after it, leaving value_ as read. "rtpmap:0
// PCMU/8000" gives "rtpmap", "0" and "PCMU/8000", while "sendrecv" has no colon and becomes the
// field alone.
void SDPAttribute::ReadValue() {
  const auto colon = value_.find(':');
  if (colon == std::string::npos) {
    attribute_.clear();
    field_ = value_;
    rest_.clear();
    return;
  }
  attribute_ = value_.substr(0, colon);
  // Only a space separates field from rest; a tab stays inside the field.
  const auto blank = value_.find(' ', colon + 1);
  if (blank == std::string::npos) {
    field_ = value_.substr(colon + 1);
    rest_.clear();
  } else {
    field_ = value_.substr(colon + 1, blank - colon - 1);
    rest_ = value_.substr(blank + 1);
  }
}

void SDPAttribute::Update() {
  // Inverse of ReadValue: an empty attribute prints the field alone, and the rest follows one
  // space later.
  value_ = attribute_.empty() ? field_ : attribute_ + ':' + field_;
  if (!rest_.empty()) value_ += ' ' + rest_;
}

// ------------------------------------------------------------ m=

SDPMediaAnnouncement::SDPMediaAnnouncement(const std::string &media, std::uint16_t port, const std::string &transport)
    : media_(media), port_(port), transport_(transport) {
  name_ = lines::Media;
  Update();
}

// The defaults (empty media, port 0, the RTP transport text) stay in place if the line has fewer
// than three fields.
SDPMediaAnnouncement::SDPMediaAnnouncement(const std::string &line) : SDPMediaAnnouncement("", 0, lines::RtpTransport) {
  SDPMediaAnnouncement::Parse(line);
}

void SDPMediaAnnouncement::Parse(const std::string &line) {
  SDPHeader::Parse(line);
  name_ = lines::Media;
  const auto parts = ValueParts();
  // With three or more fields all are replaced and otherFormats_ is emptied. The casts cut the
  // port to 16 bits and each format to 8 bits without checks, so format "300" is kept as 44.
  if (parts.size() >= 3) {
    media_ = parts[0];
    port_ = static_cast<std::uint16_t>(plat::AsUnsigned(parts[1]));
    transport_ = parts[2];
    formats_.clear();
    otherFormats_.clear();
    for (std::size_t i = 3; i < parts.size(); ++i) formats_.push_back(static_cast<std::uint8_t>(plat::AsUnsigned(parts[i])));
  }
  Update();
}

std::unique_ptr<SDPHeader> SDPMediaAnnouncement::Clone() const {
  return std::make_unique<SDPMediaAnnouncement>(*this);
}

void SDPMediaAnnouncement::SetMedia(const std::string &media) {
  media_ = media;
  Update();
}
void SDPMediaAnnouncement::SetPort(std::uint16_t port) {
  port_ = port;
  Update();
}
void SDPMediaAnnouncement::SetTransport(const std::string &transport) {
  transport_ = transport;
  Update();
}
// No duplicate check here; AddRtpFormat checks HasFormat before calling this.
void SDPMediaAnnouncement::AddFormat(std::uint8_t payloadType) {
  formats_.push_back(payloadType);
  Update();
}

bool SDPMediaAnnouncement::HasFormat(std::uint8_t payloadType) const {
  return std::find(formats_.begin(), formats_.end(), payloadType) != formats_.end();
}

void SDPMediaAnnouncement::AddOtherFormat(const std::string &format) {
  otherFormats_.push_back(format);
  Update();
}

// Stricter than Parse: it returns false and changes nothing unless there are three fields and the
// port, without any "/count" suffix, is one to five digits and at most 65535. "5004/2" is read as
// 5004.
bool SDPMediaAnnouncement::ReadValue(const std::string &value) {
  const auto parts = plat::Tokenise(value, " \t");
  if (parts.size() < 3) return false;
  std::string port = parts[1];
  const auto slash = port.find('/');  // a count of ports
  if (slash != std::string::npos) port.resize(slash);
  if (!IsDecimal(port) || port.size() > 5 || plat::AsUnsigned(port) > MaxPort) return false;
  media_ = parts[0];
  port_ = static_cast<std::uint16_t>(plat::AsUnsigned(port));
  transport_ = parts[2];
  formats_.clear();
  otherFormats_.clear();
  // At most MaxFormats formats are kept in total. Decimal values of up to three digits and at most
  // 127 become numeric formats; others such as "128", "0127" or "red" are kept as text.
  for (std::size_t i = 3; i < parts.size() && formats_.size() + otherFormats_.size() < MaxFormats; ++i) {
    if (IsDecimal(parts[i]) && parts[i].size() <= 3 && plat::AsUnsigned(parts[i]) <= MaxPayloadType)
      formats_.push_back(static_cast<std::uint8_t>(plat::AsUnsigned(parts[i])));
    else
      otherFormats_.push_back(parts[i]);
  }
  Update();
  return true;
}

// Numeric formats print before text ones, so a read of "96 red 0" prints as "96 0 red".
void SDPMediaAnnouncement::Update() {
  value_ = media_ + ' ' + std::to_string(port_) + ' ' + transport_;
  for (auto pt : formats_) value_ += ' ' + std::to_string(pt);
  for (const auto &format : otherFormats_) value_ += ' ' + format;
}

}  // namespace SDP
