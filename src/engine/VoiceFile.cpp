#include "engine/VoiceFile.h"

#include <algorithm>
#include <cstring>

#include "platform/AdaptiveDelay.h"
#include "platform/Trace.h"

namespace MS {

VoiceFile::VoiceFile(const plat::PDTMFEncoder &encoder, plat::PSoundChannel *channel, std::string name)
    : channel_(channel), name_(std::move(name)) {
  const auto &samples = encoder.GetSamples();
  data_.resize(samples.size() * sizeof(std::int16_t));
  if (!data_.empty()) std::memcpy(data_.data(), samples.data(), data_.size());
}

VoiceFile::~VoiceFile() { Stop(); }

bool VoiceFile::Play() { return Play(TakeTicket()); }

bool VoiceFile::Play(Ticket ticket) {
  if (channel_ != nullptr) return false;
  // Stopped before the device was even opened: nothing to play.
  if (stops_.load() != ticket) return true;
  plat::PSoundChannel player(plat::PSoundChannel::GetDefaultDevice(plat::PSoundChannel::Player),
                             plat::PSoundChannel::Player, 1, SampleRate, BitsPerSample);
  if (!player.IsOpen())
    PLAT_TRACE(2, "VoiceFile " + name_ + ": cannot open the player device: " + player.GetErrorText());
  const bool ok = WriteFrames(player, ticket);
  player.Close();
  return ok;
}

bool VoiceFile::WriteFrames(plat::PSoundChannel &channel) { return WriteFrames(channel, TakeTicket()); }

bool VoiceFile::WriteFrames(plat::PSoundChannel &channel, Ticket ticket) {
  if (channel_ != nullptr) return false;
  plays_.fetch_add(1);
  bool ok = true;
  plat::PAdaptiveDelay delay;
  std::size_t offset = 0;
  while (offset < data_.size() && stops_.load() == ticket) {
    const std::size_t len = std::min(FrameBytes, data_.size() - offset);
    // A device that fails is still paced, so a loop around the clip never
    // spins; the failure is reported once the clip is done.
    if (!channel.Write(data_.data() + offset, len)) ok = false;
    offset += len;
    if (offset < data_.size()) delay.Delay(FrameTime);
  }
  plays_.fetch_sub(1);
  return ok;
}

void VoiceFile::Stop() { stops_.fetch_add(1); }

}  // namespace MS
