/*
 * Builds our own SDP offer. The constructor writes the session lines and an audio media section,
 * and a video section only for a nonzero video port. AddFormat then lists each format in the
 * section of its kind.
 */
#include "sdp/SDPOffer.h"

#include "sdp/SDPLines.h"

namespace SDP {

namespace {

constexpr const char *OriginUser = "phone";
// RTP payload types are seven bits wide, so they run from 0 to 127.
constexpr int MaxPayloadType = 127;

}  // namespace

SDPOffer::SDPOffer(std::uint32_t sessionId, std::uint32_t version, const std::string &address,
                   std::uint16_t audioPort, std::uint16_t videoPort, bool ipv6)
    : sessionId_(sessionId),
      version_(version),
      address_(address),
      audioPort_(audioPort),
      videoPort_(videoPort),
      ipv6_(ipv6) {
  BuildSession();
  media_.push_back(std::make_unique<SDPMediaDesc>(lines::Audio, audioPort_, lines::RtpTransport));
  // audio_ and video_ point into sections that media_ owns; growing media_ moves the unique_ptrs,
  // not the sections, so the pointers stay valid.
  audio_ = media_.back().get();
  if (videoPort_ != 0) {
    media_.push_back(std::make_unique<SDPMediaDesc>(lines::Video, videoPort_, lines::RtpTransport));
    video_ = media_.back().get();
  }
}

void SDPOffer::BuildSession() {
  // The offer has no session name, information, e-mail or phone line.
  session_.SetOwnLines(OriginUser, std::to_string(sessionId_), std::to_string(version_), address_, ipv6_);
}

bool SDPOffer::AddFormat(const SDPMediaFmt &format) {
  SDPMediaDesc *section = format.GetMediaKind() == SDPMediaFmt::Audio   ? audio_
                          : format.GetMediaKind() == SDPMediaFmt::Video ? video_
                                                                        : nullptr;
  if (section == nullptr) return false;
  if (format.GetPayloadType() < 0 || format.GetPayloadType() > MaxPayloadType) return false;
  const auto payloadType = static_cast<std::uint8_t>(format.GetPayloadType());
  auto &announcement = section->GetAnnouncement();
  // A payload type already in the section is refused, even when its encoding name differs.
  if (announcement.HasFormat(payloadType)) return false;
  announcement.AddFormat(payloadType);
  section->AddFormat(format);
  return true;
}

}  // namespace SDP
