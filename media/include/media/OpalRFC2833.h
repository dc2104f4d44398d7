// RFC 2833 telephone events carried inline in an audio RTP stream.
//
// The transmit handler is a filter on the frames an RTP sink sends: while a
// tone is being sent it turns each audio frame into an event packet of the
// tone (same timestamp for the whole event, growing duration, the end bit on
// the last three). The receive handler is a filter on the frames an RTP
// source reads: it takes event packets out of the audio (their payload is
// emptied) and reports each tone once, with its duration, when it ends.
#pragma once

#include "media/RTP.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <utility>

class OpalRFC2833Proto {
 public:
  // Receives a tone with its duration in milliseconds.
  using ToneNotifier = std::function<void(char tone, unsigned durationMs)>;
  using Filter = std::function<void(RTP_DataFrame &frame)>;

  static constexpr RTP_DataFrame::PayloadTypes DefaultPayloadType = RTP_DataFrame::PayloadTypes(101);
  // The clock of the events: that of the narrow-band codecs they travel with.
  static constexpr unsigned ClockRate = 8000;

  explicit OpalRFC2833Proto(ToneNotifier receiveNotifier = {});
  OpalRFC2833Proto(const OpalRFC2833Proto &) = delete;
  OpalRFC2833Proto &operator=(const OpalRFC2833Proto &) = delete;

  // Starts sending a tone of that many milliseconds with the next audio
  // frame. A tone asked for while another is still being sent (its end
  // packets included) follows it as an event of its own, so digits dialled
  // at the pace of their durations all go out. False for a character that is
  // no event, or when MaxQueuedTones tones already wait.
  bool SendTone(char tone, unsigned durationMs);
  // True while a tone is being sent or waits to be.
  bool IsSending() const;

  static constexpr std::size_t MaxQueuedTones = 32;

  RTP_DataFrame::PayloadTypes GetPayloadType() const;
  void SetPayloadType(RTP_DataFrame::PayloadTypes type);
  void SetReceiveNotifier(ToneNotifier notifier);

  Filter GetReceiveHandler();
  Filter GetTransmitHandler();

  // Event code of a tone character ("0"-"9", "*", "#", "A"-"D", "!" flash),
  // or -1; and back.
  static int ToneToEvent(char tone);
  static char EventToTone(int event);

  void ReceivedPacket(RTP_DataFrame &frame);
  void TransmitPacket(RTP_DataFrame &frame);

 private:
  mutable std::mutex mutex_;
  ToneNotifier receiveNotifier_;
  RTP_DataFrame::PayloadTypes payloadType_ = DefaultPayloadType;
  unsigned clockRate_ = ClockRate;

  // Sending.
  enum class TxState { Idle, Pending, Sending, Ending };
  TxState txState_ = TxState::Idle;
  int txEvent_ = 0;
  unsigned txDurationTicks_ = 0;
  std::uint32_t txTimestamp_ = 0;
  std::uint32_t txLastAudioTimestamp_ = 0;
  unsigned txElapsed_ = 0;
  unsigned txEndsSent_ = 0;
  std::deque<std::pair<int, unsigned>> txQueue_;  // event and duration in ticks

  // Receiving.
  bool rxActive_ = false;
  bool rxReported_ = false;
  std::uint32_t rxTimestamp_ = 0;
  int rxEvent_ = 0;
  unsigned rxDuration_ = 0;
  bool rxHaveLast_ = false;
  std::uint32_t rxLastReportedTimestamp_ = 0;
};
