#include "media/OpalJitterBuffer.h"

#include <algorithm>

#include "platform/Trace.h"

namespace {

// A sequence number this far from the stream's is a new stream (a restarted
// sender), not a late or early packet.
constexpr std::int64_t kResyncDistance = 1000;
// Reads without an underrun after which the delay steps back down.
constexpr unsigned kShrinkAfterReads = 250;
// The ring starts with room for the maximum delay in packets this short,
// and never with fewer slots than the minimum nor, at first, more than the
// maximum (it grows when a stream needs more).
constexpr unsigned kShortPacketMs = 10;
constexpr std::size_t kMinSlots = 16;
constexpr std::size_t kMaxInitialSlots = 1024;

std::size_t PowerOfTwoAtLeast(std::size_t n) {
  std::size_t size = 1;
  while (size < n) size <<= 1;
  return size;
}

}  // namespace

OpalJitterBuffer::OpalJitterBuffer(unsigned minJitterDelayMs, unsigned maxJitterDelayMs, unsigned clockRate)
    : minDelayMs_(minJitterDelayMs),
      maxDelayMs_(std::max(minJitterDelayMs, maxJitterDelayMs)),
      clockRate_(clockRate == 0 ? 8000 : clockRate),
      packetTicks_(clockRate_ / 50) {
  targetTicks_ = minDelayMs_ * clockRate_ / 1000;
  slots_.resize(PowerOfTwoAtLeast(
      std::clamp<std::size_t>(maxDelayMs_ / kShortPacketMs + 2, kMinSlots, kMaxInitialSlots)));
  for (Slot &slot : slots_) slot.payload.reserve(PayloadRoom());
}

std::size_t OpalJitterBuffer::PayloadRoom() const {
  // 20 ms of 16-bit samples: the largest payload of the usual audio packets.
  return std::size_t(clockRate_ / 50) * 2;
}

std::int64_t OpalJitterBuffer::ExtendLocked(std::uint16_t sequence) const {
  auto delta = static_cast<std::int16_t>(static_cast<std::uint16_t>(sequence - static_cast<std::uint16_t>(highestSequence_)));
  return highestSequence_ + delta;
}

unsigned OpalJitterBuffer::BufferedTicksLocked() const {
  if (packetCount_ == 0) return 0;
  return static_cast<unsigned>(highestSequence_ - nextSequence_ + 1) * packetTicks_;
}

OpalJitterBuffer::Slot *OpalJitterBuffer::FindLocked(std::int64_t sequence) {
  Slot &slot = SlotLocked(sequence);
  return slot.used && slot.sequence == sequence ? &slot : nullptr;
}

void OpalJitterBuffer::EraseLocked(Slot &slot) {
  slot.used = false;
  --packetCount_;
}

void OpalJitterBuffer::ClearLocked() {
  for (Slot &slot : slots_) slot.used = false;
  packetCount_ = 0;
}

void OpalJitterBuffer::ReserveLocked(std::int64_t first, std::int64_t last) {
  const std::size_t needed = std::size_t(last - first + 1);
  if (needed <= slots_.size()) return;
  std::vector<Slot> ring(PowerOfTwoAtLeast(needed));
  for (Slot &slot : slots_) {
    if (slot.used) ring[std::size_t(slot.sequence) & (ring.size() - 1)] = std::move(slot);
  }
  for (Slot &slot : ring) slot.payload.reserve(PayloadRoom());
  slots_.swap(ring);
}

void OpalJitterBuffer::Reset() {
  std::lock_guard lock(mutex_);
  ClearLocked();
  started_ = false;
  playing_ = false;
  smoothReads_ = 0;
  targetTicks_ = minDelayMs_ * clockRate_ / 1000;
}

bool OpalJitterBuffer::WriteData(const PacketHeader &header, const std::uint8_t *payload, std::size_t size) {
  std::lock_guard lock(mutex_);
  std::int64_t ext = started_ ? ExtendLocked(header.sequence) : header.sequence;

  if (started_ && (ext > highestSequence_ + kResyncDistance || ext < nextSequence_ - kResyncDistance)) {
    PLAT_TRACE(3, "Jitter\tSequence jumped from " + std::to_string(highestSequence_ & 0xffff) + " to " +
                      std::to_string(header.sequence) + ", starting again");
    ClearLocked();
    started_ = false;
    playing_ = false;
    ext = header.sequence;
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

  if (FindLocked(ext) != nullptr) {
    ++stats_.packetsDuplicate;
    return false;
  }

  // Learn the packet time from neighbours' timestamps.
  if (const Slot *prev = FindLocked(ext - 1)) {
    std::uint32_t diff = header.timestamp - prev->header.timestamp;
    if (diff > 0 && diff <= clockRate_ / 5) packetTicks_ = diff;
  }

  // Every packet kept lies between the next to play and the highest.
  highestSequence_ = std::max(highestSequence_, ext);
  ReserveLocked(nextSequence_, highestSequence_);
  Slot &slot = SlotLocked(ext);
  slot.used = true;
  slot.sequence = ext;
  slot.header = header;
  slot.payload.assign(payload, payload + size);
  ++packetCount_;
  ++stats_.packetsReceived;

  // Over the maximum delay: the oldest audio goes.
  const unsigned maxTicks = maxDelayMs_ * clockRate_ / 1000;
  while (packetCount_ != 0 && BufferedTicksLocked() > std::max(maxTicks, packetTicks_)) {
    if (Slot *first = FindLocked(nextSequence_)) {
      EraseLocked(*first);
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
    if (!started_ || packetCount_ == 0 || BufferedTicksLocked() < std::max(targetTicks_, packetTicks_))
      return Result::NoPacket;
    playing_ = true;
  }

  if (packetCount_ == 0) {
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

  if (Slot *first = FindLocked(nextSequence_)) {
    static_cast<PacketHeader &>(out) = first->header;
    out.payload.assign(first->payload.begin(), first->payload.end());
    EraseLocked(*first);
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
