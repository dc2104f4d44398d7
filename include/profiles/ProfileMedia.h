// The media part of a user-agent profile: the session data of the stack's
// own SDP offers.
#pragma once

#include "platform/Socket.h"
#include "profiles/Profile.h"

#include <cstdint>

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

 private:
  std::uint32_t sessionId_ = 0;
  std::uint32_t version_ = 0;
  plat::Address mediaAddress_;
  std::uint16_t audioPort_ = 0;
  std::uint16_t videoPort_ = 0;
};

}  // namespace Profiles
