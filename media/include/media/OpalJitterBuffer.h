// Jitter buffer for received RTP audio packets.
//
// The receive thread puts packets in as they arrive (any order); the playing
// thread takes one packet per packet time, in sequence order, once the
// buffer holds the current jitter delay. A packet that has not arrived when
// its turn comes while later ones are there is reported lost; one that comes
// after its turn is dropped as too late. The delay starts at the minimum,
// grows by a packet time after each underrun (up to the maximum) and shrinks
// back slowly while the stream runs smoothly. Thread-safe.
//
// Packets are kept in a ring of slots indexed by sequence number, each with
// a payload buffer of its own that is reused: once the ring and its buffers
// have grown to the stream's size, neither writing nor reading allocates.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

class OpalJitterBuffer {
 public:
  struct PacketHeader {
    std::uint16_t sequence = 0;
    std::uint32_t timestamp = 0;
    std::uint8_t payloadType = 0;
    bool marker = false;
  };
  struct Packet : PacketHeader {
    std::vector<std::uint8_t> payload;
  };

  enum class Result {
    Packet,     // out holds the next packet
    Lost,       // the next packet is missing: conceal one packet time
    NoPacket,   // buffering (start, or after an underrun): play silence
  };

  struct Statistics {
    std::uint64_t packetsReceived = 0;  // accepted into the buffer
    std::uint64_t packetsPlayed = 0;
    std::uint64_t packetsLost = 0;      // never arrived in time
    std::uint64_t packetsTooLate = 0;   // arrived after their turn
    std::uint64_t packetsDuplicate = 0;
    std::uint64_t packetsOverrun = 0;   // dropped because the buffer was over the maximum
    std::uint64_t underruns = 0;        // reads that found the buffer empty
    unsigned currentDelayMs = 0;        // target delay now
    unsigned bufferedMs = 0;            // audio held now
  };

  // Delays in milliseconds; clockRate is the RTP clock of the stream.
  OpalJitterBuffer(unsigned minJitterDelayMs, unsigned maxJitterDelayMs, unsigned clockRate = 8000);

  // Receive side: keeps (a copy of) the packet unless it is too late or a
  // duplicate. Returns whether it was kept.
  bool WriteData(const PacketHeader &header, const std::uint8_t *payload, std::size_t size);
  bool WriteData(const Packet &packet) { return WriteData(packet, packet.payload.data(), packet.payload.size()); }
  // Play side: call once per packet time. The payload is copied into out's
  // buffer, which keeps its room from one read to the next.
  Result ReadData(Packet &out);

  // Forgets every packet and starts buffering again (a new source).
  void Reset();

  Statistics GetStatistics() const;
  // The play time of one packet, learnt from the packets' timestamps
  // (20 ms until two neighbours have been seen).
  std::chrono::microseconds GetPacketTime() const;
  unsigned GetMinJitterDelay() const { return minDelayMs_; }
  unsigned GetMaxJitterDelay() const { return maxDelayMs_; }

 private:
  struct Slot {
    bool used = false;
    std::int64_t sequence = 0;  // extended
    PacketHeader header;
    std::vector<std::uint8_t> payload;
  };

  unsigned BufferedTicksLocked() const;
  std::int64_t ExtendLocked(std::uint16_t sequence) const;
  Slot &SlotLocked(std::int64_t sequence) { return slots_[std::size_t(sequence) & (slots_.size() - 1)]; }
  // The slot holding that packet, or null.
  Slot *FindLocked(std::int64_t sequence);
  void EraseLocked(Slot &slot);
  void ClearLocked();
  // Grows the ring (a power of two) to hold every sequence number from
  // first to last; the packets keep their sequence numbers.
  void ReserveLocked(std::int64_t first, std::int64_t last);
  // The room each slot's payload buffer starts with.
  std::size_t PayloadRoom() const;

  mutable std::mutex mutex_;
  const unsigned minDelayMs_;
  const unsigned maxDelayMs_;
  const unsigned clockRate_;
  std::vector<Slot> slots_;     // the ring, by extended sequence number
  std::size_t packetCount_ = 0;  // slots in use
  bool started_ = false;        // a first packet was seen
  bool playing_ = false;        // buffered enough, handing out packets
  std::int64_t nextSequence_ = 0;  // extended sequence number to play next
  std::int64_t highestSequence_ = 0;
  unsigned packetTicks_ = 160;  // clock ticks of one packet, learnt from timestamps
  unsigned targetTicks_ = 0;    // current jitter delay in clock ticks
  unsigned smoothReads_ = 0;    // reads since the last underrun
  Statistics stats_;
};
