#include "media/OpalJitterBuffer.h"

#include <algorithm>

#include "platform/Trace.h"

namespace {

// A sequence number this far from the stream's is a new stream (a restarted
// sender), not a late or early packet.
constexpr std::int64_t kResyncDistance = 1000;
// Reads without an underrun after which the delay steps back down.
constexpr unsigned kShrinkAfterReads = 250;

}  // namespace

OpalJitterBuffer::OpalJitterBuffer(unsigned minJitterDelayMs, unsigned maxJitterDelayMs, unsigned clockRate)
    : minDelayMs_(minJitterDelayMs),
      maxDelayMs_(std::max(minJitterDelayMs, maxJitterDelayMs)),
      clockRate_(clockRate == 0 ? 8000 : clockRate),
      packetTicks_(clockRate_ / 50) {
  targetTicks_ = minDelayMs_ * clockRate_ / 1000;
}

std::int64_t OpalJitterBuffer::ExtendLocked(std::uint16_t sequence) const {
  auto delta = static_cast<std::int16_t>(static_cast<std::uint16_t>(sequence - static_cast<std::uint16_t>(highestSequence_)));
  return highestSequence_ + delta;
}

unsigned OpalJitterBuffer::BufferedTicksLocked() const {
  if (packets_.empty()) return 0;
  return static_cast<unsigned>(highestSequence_ - nextSequence_ + 1) * packetTicks_;
}

void OpalJitterBuffer::Reset() {
  std::lock_guard lock(mutex_);
  packets_.clear();
  started_ = false;
  playing_ = false;
  smoothReads_ = 0;
  targetTicks_ = minDelayMs_ * clockRate_ / 1000;
}

bool OpalJitterBuffer::WriteData(Packet packet) {
  std::lock_guard lock(mutex_);
  std::int64_t ext = started_ ? ExtendLocked(packet.sequence) : packet.sequence;

  if (started_ && (ext > highestSequence_ + kResyncDistance || ext < nextSequence_ - kResyncDistance)) {
    PLAT_TRACE(3, "Jitter\tSequence jumped from " + std::to_string(highestSequence_ & 0xffff) + " to " +
                      std::to_string(packet.sequence) + ", starting again");
    packets_.clear();
    started_ = false;
    playing_ = false;
    ext = packet.sequence;
  }

  if (!started_) {
    started_ = true;
    nextSequence_ = highestSequence_ = ext;
  } else if (ext < nextSequence_) {
    // Before the first packet has been handed out, an earlier packet simply
    // starts the stream earlier; afterwards its turn has passed.
    if (playing_ || stats_.packetsPlayed > 0 || nextSequence_ - ext > 16) {
      ++stats_.packetsTooLate;
      return false;
    }
    nextSequence_ = ext;
  }

  if (packets_.count(ext) != 0) {
    ++stats_.packetsDuplicate;
    return false;
  }

  // Learn the packet time from neighbours' timestamps.
  auto prev = packets_.find(ext - 1);
  if (prev != packets_.end()) {
    std::uint32_t diff = packet.timestamp - prev->second.timestamp;
    if (diff > 0 && diff <= clockRate_ / 5) packetTicks_ = diff;
  }

  packets_.emplace(ext, std::move(packet));
  highestSequence_ = std::max(highestSequence_, ext);
  ++stats_.packetsReceived;

  // Over the maximum delay: the oldest audio goes.
  const unsigned maxTicks = maxDelayMs_ * clockRate_ / 1000;
  while (!packets_.empty() && BufferedTicksLocked() > std::max(maxTicks, packetTicks_)) {
    auto first = packets_.begin();
    if (first->first == nextSequence_) {
      packets_.erase(first);
      ++stats_.packetsOverrun;
    } else {
      ++stats_.packetsLost;
    }
    ++nextSequence_;
  }
  return true;
}

OpalJitterBuffer::Result OpalJitterBuffer::ReadData(Packet &out) {
  std::lock_guard lock(mutex_);
  if (!playing_) {
    if (!started_ || packets_.empty() || BufferedTicksLocked() < std::max(targetTicks_, packetTicks_))
      return Result::NoPacket;
    playing_ = true;
  }

  if (packets_.empty()) {
    // Nothing to play: wait until the buffer holds a longer delay.
    ++stats_.underruns;
    playing_ = false;
    smoothReads_ = 0;
    const unsigned maxTicks = maxDelayMs_ * clockRate_ / 1000;
    targetTicks_ = std::min(targetTicks_ + packetTicks_, std::max(maxTicks, packetTicks_));
    return Result::NoPacket;
  }

  if (++smoothReads_ >= kShrinkAfterReads) {
    smoothReads_ = 0;
    const unsigned minTicks = minDelayMs_ * clockRate_ / 1000;
    if (targetTicks_ >= minTicks + packetTicks_) targetTicks_ -= packetTicks_;
  }

  auto first = packets_.begin();
  if (first->first == nextSequence_) {
    out = std::move(first->second);
    packets_.erase(first);
    ++nextSequence_;
    ++stats_.packetsPlayed;
    return Result::Packet;
  }
  // Later packets are here but not this one: its time has passed.
  ++nextSequence_;
  ++stats_.packetsLost;
  return Result::Lost;
}

OpalJitterBuffer::Statistics OpalJitterBuffer::GetStatistics() const {
  std::lock_guard lock(mutex_);
  Statistics stats = stats_;
  stats.currentDelayMs = targetTicks_ * 1000 / clockRate_;
  stats.bufferedMs = BufferedTicksLocked() * 1000 / clockRate_;
  return stats;
}

std::chrono::microseconds OpalJitterBuffer::GetPacketTime() const {
  std::lock_guard lock(mutex_);
  return std::chrono::microseconds(std::uint64_t(packetTicks_) * 1000000 / clockRate_);
}
