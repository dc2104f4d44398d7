// The media part of a user-agent profile: the media formats this side
// offers and the session data of the stack's own SDP offers.
#pragma once

#include "platform/Socket.h"
#include "profiles/Profile.h"
#include "sdp/SDPMediaFmt.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Profiles {

class ProfileMedia : public Profile {
 public:
  std::uint32_t GetSessionId() const { return sessionId_; }
  void SetSessionId(std::uint32_t v) { sessionId_ = v; }
  std::uint32_t GetVersion() const { return version_; }
  void SetVersion(std::uint32_t v) { version_ = v; }
  const plat::Address &GetMediaAddress() const { return mediaAddress_; }
  void SetMediaAddress(const plat::Address &v) { mediaAddress_ = v; }
  std::uint16_t GetAudioPort() const { return audioPort_; }
  void SetAudioPort(std::uint16_t v) { audioPort_ = v; }
  // 0: no video section.
  std::uint16_t GetVideoPort() const { return videoPort_; }
  void SetVideoPort(std::uint16_t v) { videoPort_ = v; }

  // The formats offered, in order; a copy of the profile has its own list.
  void AddMediaFormat(const SDP::SDPMediaFmt &format) { formats_.push_back(format); }
  const std::vector<SDP::SDPMediaFmt> &GetMediaFormats() const { return formats_; }

  // The SDP offer of the session data and the formats; false, leaving the
  // text untouched, without a session id, version, valid address or audio
  // port.
  bool CreateSDPOffer(std::string &text) const;

 private:
  std::uint32_t sessionId_ = 0;
  std::uint32_t version_ = 0;
  plat::Address mediaAddress_;
  std::uint16_t audioPort_ = 0;
  std::uint16_t videoPort_ = 0;
  std::vector<SDP::SDPMediaFmt> formats_;
};

}  // namespace Profiles
