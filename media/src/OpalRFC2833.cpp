/*
 * Carries telephone keypad tones as RTP event packets in both directions, with all state guarded
 * by one mutex. SendTone starts a tone or queues it behind the current one. The transmit filter
 * then rewrites each passing audio frame into an event packet until the tone's duration is
 * covered, and closes the tone with EndPackets end packets. The receive filter takes frames of the
 * event payload type and empties their payload so they are not played as audio. It reports each
 * tone once through the notifier, with its duration in ms.
 */
#include "media/OpalRFC2833.h"

#include "MediaTrace.h"

#include <cstring>

namespace {
// Position in this string is the event code: '0' to '9' are events 0 to 9, '*' is 10, '#' is 11,
// 'A' to 'D' are 12 to 15 and '!' is 16.
constexpr char EventTones[] = "0123456789*#ABCD!";
// The end packet is sent this many times with the same timestamp and duration.
constexpr unsigned EndPackets = 3;
}  // namespace

OpalRFC2833Proto::OpalRFC2833Proto(ToneNotifier receiveNotifier) : receiveNotifier_(std::move(receiveNotifier)) {}

// Lower-case a to d are raised to upper case first, so 'b' gives 13; a character not in
// EventTones, such as 'x', gives -1.
int OpalRFC2833Proto::ToneToEvent(char tone) {
  if (tone >= 'a' && tone <= 'd') tone = char(tone - 'a' + 'A');
  for (int i = 0; EventTones[i] != '\0'; ++i)
    if (EventTones[i] == tone) return i;
  return -1;
}

// Codes outside 0 to 16 give '\0', which ReceivedPacket treats as no tone.
char OpalRFC2833Proto::EventToTone(int event) {
  if (event < 0 || event >= int(sizeof(EventTones) - 1)) return '\0';
  return EventTones[event];
}

RTP_DataFrame::PayloadTypes OpalRFC2833Proto::GetPayloadType() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return payloadType_;
}

void OpalRFC2833Proto::SetPayloadType(RTP_DataFrame::PayloadTypes type) {
  std::lock_guard<std::mutex> lock(mutex_);
  payloadType_ = type;
}

void OpalRFC2833Proto::SetReceiveNotifier(ToneNotifier notifier) {
  std::lock_guard<std::mutex> lock(mutex_);
  receiveNotifier_ = std::move(notifier);
}

bool OpalRFC2833Proto::SendTone(char tone, unsigned durationMs) {
  const int event = ToneToEvent(tone);
  // Refused when the character has no event code, or while the event payload type is
  // IllegalPayloadType.
  if (event < 0) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  if (payloadType_ == RTP_DataFrame::IllegalPayloadType) return false;
  // Milliseconds become clock ticks: 100 ms at 8000 Hz is 100 * 8 = 800 ticks. A zero result is
  // raised to 1 tick.
  unsigned ticks = durationMs * (clockRate_ / 1000);
  if (ticks == 0) ticks = 1;
  // While a tone is in progress, the new one waits in txQueue_; it is refused once MaxQueuedTones
  // are already waiting.
  if (txState_ != TxState::Idle) {
    if (txQueue_.size() >= MaxQueuedTones) {
      OPAL_TRACE(2, "RFC2833\tCannot send tone " << tone << ", " << txQueue_.size() << " tones already wait");
      return false;
    }
    txQueue_.emplace_back(event, ticks);
    OPAL_TRACE(3, "RFC2833\tTone " << tone << " for " << durationMs << " ms follows the one being sent");
    return true;
  }
  txEvent_ = event;
  txDurationTicks_ = ticks;
  txState_ = TxState::Pending;
  OPAL_TRACE(3, "RFC2833\tSending tone " << tone << " for " << durationMs << " ms");
  return true;
}

bool OpalRFC2833Proto::IsSending() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return txState_ != TxState::Idle || !txQueue_.empty();
}

OpalRFC2833Proto::Filter OpalRFC2833Proto::GetReceiveHandler() {
  return [this](RTP_DataFrame &frame) { ReceivedPacket(frame); };
}

OpalRFC2833Proto::Filter OpalRFC2833Proto::GetTransmitHandler() {
  return [this](RTP_DataFrame &frame) { TransmitPacket(frame); };
}

// Every packet of one tone carries the timestamp of the tone's first frame; only the duration
// field grows.
void OpalRFC2833Proto::TransmitPacket(RTP_DataFrame &frame) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (txState_ == TxState::Idle) return;
  if (frame.GetPayloadType() == payloadType_) return;  // already an event

  const std::uint32_t audioTimestamp = frame.GetTimestamp();
  bool marker = false;
  // The first frame of a tone fixes the event timestamp, sets the marker bit and restarts the
  // elapsed time and the end count.
  if (txState_ == TxState::Pending) {
    txState_ = TxState::Sending;
    txTimestamp_ = audioTimestamp;
    txLastAudioTimestamp_ = audioTimestamp;
    txElapsed_ = 0;
    txEndsSent_ = 0;
    marker = true;
  }
  // Each frame stands for the time up to the next one: grow the duration by
  // the gap since the previous frame (one packet time for the first).
  unsigned step = audioTimestamp - txLastAudioTimestamp_;
  // A zero gap, or one longer than a second of ticks, falls back to 160 ticks. With 800 ticks and
  // frames 160 apart, the durations are 160, 320, 480 and 640, and then 800 switches to Ending.
  if (step == 0 || step > clockRate_) step = 160;
  txLastAudioTimestamp_ = audioTimestamp;
  if (txState_ == TxState::Sending) {
    txElapsed_ += step;
    if (txElapsed_ >= txDurationTicks_) {
      txElapsed_ = txDurationTicks_;
      txState_ = TxState::Ending;
    }
  }

  // In Ending the duration no longer grows, so every end packet repeats the same final value.
  const bool end = txState_ == TxState::Ending;
  frame.SetPayloadType(payloadType_);
  frame.SetMarker(marker);
  frame.SetTimestamp(txTimestamp_);
  frame.SetPayloadSize(4);
  std::uint8_t *p = frame.GetPayloadPtr();
  p[0] = std::uint8_t(txEvent_);
  p[1] = std::uint8_t((end ? 0x80 : 0) | 10);  // volume -10 dBm0
  // The duration field is 16 bits wide, so a longer tone reports 0xffff.
  const unsigned duration = txElapsed_ > 0xffff ? 0xffff : txElapsed_;
  p[2] = std::uint8_t(duration >> 8);
  p[3] = std::uint8_t(duration);
  // Once EndPackets end packets are out, the tone is done and the next queued tone, if any,
  // becomes Pending.
  if (end && ++txEndsSent_ >= EndPackets) {
    txState_ = TxState::Idle;
    if (!txQueue_.empty()) {
      // The next tone starts with the next audio frame, on a new timestamp.
      txEvent_ = txQueue_.front().first;
      txDurationTicks_ = txQueue_.front().second;
      txQueue_.pop_front();
      txState_ = TxState::Pending;
    }
  }
}

// The notifier is copied under the lock and called after the lock is released, so a callback can
// call back into this object without blocking on mutex_.
void OpalRFC2833Proto::ReceivedPacket(RTP_DataFrame &frame) {
  ToneNotifier notifier;
  char tone = '\0';
  unsigned durationMs = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (frame.GetPayloadType() != payloadType_) return;
    if (frame.GetPayloadSize() < 4) {
      frame.SetPayloadSize(0);
      return;
    }
    const std::uint8_t *p = frame.GetPayloadPtr();
    const int event = p[0];
    const bool end = (p[1] & 0x80) != 0;
    const unsigned duration = (unsigned(p[2]) << 8) | p[3];
    const std::uint32_t timestamp = frame.GetTimestamp();
    frame.SetPayloadSize(0);  // not audio

    // The repeated end packets of an event already reported share its timestamp and are dropped
    // here.
    if (rxHaveLast_ && timestamp == rxLastReportedTimestamp_) return;  // a repeat of an ended event

    // Events are told apart by timestamp: a new timestamp starts a new event, and the same
    // timestamp only raises the largest duration seen.
    if (!rxActive_ || timestamp != rxTimestamp_) {
      // A new event; one still open without its end is reported now.
      if (rxActive_ && !rxReported_) {
        tone = EventToTone(rxEvent_);
        durationMs = rxDuration_ / (clockRate_ / 1000);
      }
      rxActive_ = true;
      rxReported_ = false;
      rxTimestamp_ = timestamp;
      rxEvent_ = event;
      rxDuration_ = duration;
    } else if (duration > rxDuration_) {
      rxDuration_ = duration;
    }
    if (end && !rxReported_) {
      if (tone == '\0') {
        tone = EventToTone(event);
        // Ticks convert back to ms, so 800 ticks at 8000 Hz give 800 / 8 = 100 ms.
        durationMs = duration / (clockRate_ / 1000);
        rxReported_ = true;
        rxActive_ = false;
        rxHaveLast_ = true;
        rxLastReportedTimestamp_ = timestamp;
      }
    }
    notifier = receiveNotifier_;
  }
  if (tone != '\0') {
    OPAL_TRACE(3, "RFC2833\tReceived tone " << tone << " for " << durationMs << " ms");
    if (notifier) notifier(tone, durationMs);
  }
}
