#include "sdp/SDPMediaDesc.h"

#include "sdp/SDPLines.h"

namespace SDP {

namespace {

constexpr const char *RtpMap = "rtpmap";
constexpr const char *G729 = "G729";
// Annex B (silence suppression) of G.729, always announced for payload type 18.
constexpr const char *AnnexBYes = "fmtp:18 annexb=yes";
constexpr const char *AnnexBNo = "fmtp:18 annexb=no";

}  // namespace

SDPMediaDesc::SDPMediaDesc() : announcement_(std::make_unique<SDPMediaAnnouncement>("", 0, lines::RtpTransport)) {}

SDPMediaDesc::SDPMediaDesc(const std::string &media, std::uint16_t port, const std::string &transport)
    : announcement_(std::make_unique<SDPMediaAnnouncement>(media, port, transport)) {}

SDPMediaDesc::SDPMediaDesc(const SDPMediaDesc &other)
    : announcement_(std::make_unique<SDPMediaAnnouncement>(*other.announcement_)) {
  std::lock_guard lock(other.mutex_);
  for (const auto &a : other.attributes_) attributes_.push_back(a->Clone());
}

void SDPMediaDesc::SetAnnouncement(const SDPMediaAnnouncement &announcement) {
  announcement_ = std::make_unique<SDPMediaAnnouncement>(announcement);
}

void SDPMediaDesc::AddAttribute(const SDPAttribute &attribute) {
  std::lock_guard lock(mutex_);
  attributes_.push_back(attribute.Clone());
}

void SDPMediaDesc::AddFormat(const SDPMediaFmt &format) {
  const std::string &name = format.GetEncodingName();
  const std::string rtpName = name.find(G729) != std::string::npos ? std::string(G729) : name;
  AddAttribute(SDPAttribute(RtpMap, std::to_string(format.GetPayloadType()),
                            rtpName + '/' + std::to_string(format.GetClockRate())));
  if (name == "G729ab" || name == "G729b")
    AddAttribute(SDPAttribute(lines::Attribute, AnnexBYes));
  else if (name == "G729a")
    AddAttribute(SDPAttribute(lines::Attribute, AnnexBNo));
  for (const auto &extra : format.GetExtraAttributes()) AddAttribute(SDPAttribute(lines::Attribute, extra));
}

void SDPMediaDesc::PrintOn(std::ostream &out) const {
  out << *announcement_ << lines::End;
  std::lock_guard lock(mutex_);
  for (const auto &a : attributes_) out << *a << lines::End;
}

std::ostream &operator<<(std::ostream &out, const SDPMediaDesc &media) {
  media.PrintOn(out);
  return out;
}

}  // namespace SDP
