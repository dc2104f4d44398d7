/*
 * Holds one media section of an SDP body: an m= announcement that is always present, an optional
 * c= line, and a list of attribute lines guarded by mutex_. AddFormat writes only the attributes
 * for a format, while AddRtpFormat also puts the payload type on the m= line. GetMediaFormats
 * reads formats back by looking up rtpmap attributes for each numeric format of the m= line.
 * Refused builds the port-0 answer section for an offered one, and PrintOn writes the m, c and a
 * lines in that order, each followed by CRLF.
 */
#include "sdp/SDPMediaDesc.h"

#include "platform/Strings.h"
#include "sdp/SDPLines.h"

namespace SDP {

namespace {

constexpr const char *RtpMap = "rtpmap";
constexpr const char *FormatParameters = "fmtp";
constexpr const char *G729 = "G729";
// Annex B (silence suppression) of G.729, always announced for payload type 18.
constexpr const char *AnnexBYes = "fmtp:18 annexb=yes";
constexpr const char *AnnexBNo = "fmtp:18 annexb=no";
// The clock rate of a format no table or rtpmap line names.
constexpr int DefaultClockRate = 8000;
// The highest clock rate an rtpmap line may give.
constexpr unsigned long MaxClockRate = 1000000;

}  // namespace

SDPMediaDesc::SDPMediaDesc() : announcement_(std::make_unique<SDPMediaAnnouncement>("", 0, lines::RtpTransport)) {}

SDPMediaDesc::SDPMediaDesc(const std::string &media, std::uint16_t port, const std::string &transport)
    : announcement_(std::make_unique<SDPMediaAnnouncement>(media, port, transport)) {}

// Deep copy: each owned line is cloned, and the attribute list is read under other's lock.
SDPMediaDesc::SDPMediaDesc(const SDPMediaDesc &other)
    : announcement_(std::make_unique<SDPMediaAnnouncement>(*other.announcement_)) {
  if (other.connection_) connection_ = std::make_unique<SDPConnectionData>(*other.connection_);
  std::lock_guard lock(other.mutex_);
  for (const auto &a : other.attributes_) attributes_.push_back(a->Clone());
}

void SDPMediaDesc::SetAnnouncement(const SDPMediaAnnouncement &announcement) {
  announcement_ = std::make_unique<SDPMediaAnnouncement>(announcement);
}

void SDPMediaDesc::SetConnectionData(const SDPConnectionData &connection) {
  connection_ = std::make_unique<SDPConnectionData>(connection);
}

void SDPMediaDesc::AddAttribute(const SDPAttribute &attribute) {
  std::lock_guard lock(mutex_);
  attributes_.push_back(attribute.Clone());
}

void SDPMediaDesc::AddFormat(const SDPMediaFmt &format) {
  const std::string &name = format.GetEncodingName();
  // Any name containing "G729" is written as plain G729. With payload type 18 and rate 8000,
  // "G729ab" gives the attribute "rtpmap:18 G729/8000".
  const std::string rtpName = name.find(G729) != std::string::npos ? std::string(G729) : name;
  AddAttribute(SDPAttribute(RtpMap, std::to_string(format.GetPayloadType()),
                            rtpName + '/' + std::to_string(format.GetClockRate())));
  // The variant name chooses the annexb line: "G729ab" and "G729b" give yes, "G729a" gives no, and
  // plain "G729" gives none.
  if (name == "G729ab" || name == "G729b")
    AddAttribute(SDPAttribute(lines::Attribute, AnnexBYes));
  else if (name == "G729a")
    AddAttribute(SDPAttribute(lines::Attribute, AnnexBNo));
  // Each extra text becomes a whole attribute value and is split by ReadValue.
  for (const auto &extra : format.GetExtraAttributes()) AddAttribute(SDPAttribute(lines::Attribute, extra));
}

void SDPMediaDesc::SetDirection(SDPDirection direction) {
  // Undefined adds nothing. Each call appends another line, and GetDirection reports the last one.
  if (direction != SDPDirection::Undefined) AddAttribute(SDPAttribute(lines::Attribute, DirectionName(direction)));
}

// Returns the trimmed text after the payload type of the first attribute of the form "name:PT
// rest", with name compared without case. "rtpmap:96 opus/48000/2" gives "opus/48000/2" for 96,
// and no match gives an empty string.
std::string SDPMediaDesc::FormatAttribute(const char *name, int payloadType) const {
  std::lock_guard lock(mutex_);
  for (const auto &a : attributes_) {
    const std::string &value = a->GetValue();
    const auto colon = value.find(':');
    if (colon == std::string::npos || !plat::EqualNoCase(plat::Trim(value.substr(0, colon)), name)) continue;
    const std::string rest = plat::Trim(value.substr(colon + 1));
    const auto blank = rest.find_first_of(" \t");
    if (blank == std::string::npos) continue;
    const std::string type = rest.substr(0, blank);
    // The payload type must be one to three digits, so "096" matches 96 but "0096" is skipped.
    if (type.empty() || type.size() > 3 || type.find_first_not_of("0123456789") != std::string::npos) continue;
    if (plat::AsUnsigned(type) == static_cast<unsigned long>(payloadType)) return plat::Trim(rest.substr(blank));
  }
  return std::string();
}

std::vector<SDPMediaFmt> SDPMediaDesc::GetMediaFormats() const {
  // Any media other than video, compared without case, is treated as audio.
  const int kind = plat::EqualNoCase(announcement_->GetMedia(), lines::Video) ? SDPMediaFmt::Video : SDPMediaFmt::Audio;
  std::vector<SDPMediaFmt> formats;
  for (std::uint8_t payloadType : announcement_->GetFormats()) {
    const SDPMediaFmt known = SDPMediaFmt::FromStaticPayloadType(payloadType);
    std::string name = known.GetEncodingName();
    // A payload type with no static entry starts at 8000 Hz. An rtpmap then sets the name, and
    // sets the rate only if its second piece lies in 1..1000000: "opus/48000/2" gives opus at
    // 48000.
    int rate = name.empty() ? DefaultClockRate : known.GetClockRate();
    const std::string map = FormatAttribute(RtpMap, payloadType);
    if (!map.empty()) {
      const auto pieces = plat::TokeniseKeepEmpty(map, "/");
      name = pieces[0];
      const unsigned long clock = pieces.size() > 1 ? plat::AsUnsigned(pieces[1]) : 0;
      if (clock > 0 && clock <= MaxClockRate) rate = static_cast<int>(clock);
    }
    formats.emplace_back(kind, payloadType, name, rate, 0);
  }
  return formats;
}

bool SDPMediaDesc::AddRtpFormat(std::uint8_t payloadType, const std::string &map, const std::string &parameters) {
  // A payload type already on the m= line is refused, so its rtpmap and fmtp lines are never added
  // twice.
  if (announcement_->HasFormat(payloadType)) return false;
  announcement_->AddFormat(payloadType);
  AddAttribute(SDPAttribute(RtpMap, std::to_string(payloadType), map));
  if (!parameters.empty()) AddAttribute(SDPAttribute(FormatParameters, std::to_string(payloadType), parameters));
  return true;
}

// Copies media and transport with port 0, then the text formats, then each numeric format. A
// numeric format takes its offered rtpmap, or one built from the known name and rate plus any
// fmtp; a format with no name goes on the m= line alone. The connection and other attributes are
// not carried over.
std::unique_ptr<SDPMediaDesc> SDPMediaDesc::Refused(const SDPMediaDesc &offered) {
  auto refused = std::make_unique<SDPMediaDesc>(offered.GetAnnouncement().GetMedia(), 0,
                                                offered.GetAnnouncement().GetTransport());
  SDPMediaAnnouncement &line = refused->GetAnnouncement();
  for (const auto &other : offered.GetAnnouncement().GetOtherFormats()) line.AddOtherFormat(other);
  for (const SDPMediaFmt &format : offered.GetMediaFormats()) {
    const auto payloadType = static_cast<std::uint8_t>(format.GetPayloadType());
    std::string map = offered.GetFormatMap(payloadType);
    if (map.empty() && !format.GetEncodingName().empty())
      map = format.GetEncodingName() + '/' + std::to_string(format.GetClockRate());
    if (map.empty())
      line.AddFormat(payloadType);
    else
      refused->AddRtpFormat(payloadType, map, offered.GetFormatParameters(payloadType));
  }
  return refused;
}

std::string SDPMediaDesc::GetFormatMap(int payloadType) const { return FormatAttribute(RtpMap, payloadType); }

std::string SDPMediaDesc::GetFormatParameters(int payloadType) const {
  return FormatAttribute(FormatParameters, payloadType);
}

SDPDirection SDPMediaDesc::GetDirection() const {
  std::lock_guard lock(mutex_);
  // Holds the lock while scanning so the attribute list cannot change during the scan.
  return DirectionOf(attributes_);
}

// Compares without case, so "AUDIO" counts.
bool SDPMediaDesc::IsAudio() const { return plat::EqualNoCase(announcement_->GetMedia(), lines::Audio); }

void SDPMediaDesc::PrintOn(std::ostream &out) const {
  out << *announcement_ << lines::End;
  if (connection_) out << *connection_ << lines::End;
  // The lock covers only the attribute lines; the m= and c= lines print before it is taken.
  std::lock_guard lock(mutex_);
  for (const auto &a : attributes_) out << *a << lines::End;
}

std::ostream &operator<<(std::ostream &out, const SDPMediaDesc &media) {
  media.PrintOn(out);
  return out;
}

}  // namespace SDP
