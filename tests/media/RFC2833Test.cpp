// RFC 2833 telephone events: the transmit filter turns audio frames into
// event packets, the receive filter reports each tone once with its duration.
#include "media/OpalRFC2833.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

struct Received {
  char tone;
  unsigned duration;
};

// A sender and a receiver joined by a stream of 20 ms audio frames.
struct Line {
  std::vector<Received> received;
  std::vector<std::uint32_t> eventTimestamps;  // one per event sent
  std::vector<unsigned> drop;                  // numbers of the frames lost on the way
  OpalRFC2833Proto sender;
  OpalRFC2833Proto receiver{[this](char t, unsigned d) { received.push_back({t, d}); }};
  std::uint32_t timestamp = 1000;
  unsigned sent = 0;

  // Sends one audio frame through the sender's filter and, unless it is
  // dropped, the packet through the receiver's.
  void Frame() {
    RTP_DataFrame f(160);
    f.SetPayloadType(RTP_DataFrame::PCMU);
    f.SetTimestamp(timestamp);
    timestamp += 160;
    sender.TransmitPacket(f);
    ++sent;
    const bool event = f.GetPayloadType() == sender.GetPayloadType();
    if (event && (eventTimestamps.empty() || eventTimestamps.back() != f.GetTimestamp()))
      eventTimestamps.push_back(f.GetTimestamp());
    if (std::find(drop.begin(), drop.end(), sent) != drop.end()) return;
    receiver.ReceivedPacket(f);
    if (event) {
      EXPECT_EQ(0u, f.GetPayloadSize());  // taken out of the audio
    }
  }
};

// Sends each tone and runs frames until it is out, then a few more.
std::vector<Received> Exchange(const std::vector<std::pair<char, unsigned>> &tones, unsigned framesBetween,
                               std::vector<unsigned> drop = {}) {
  Line line;
  line.drop = std::move(drop);
  for (auto &[tone, duration] : tones) {
    EXPECT_TRUE(line.sender.SendTone(tone, duration));
    while (line.sender.IsSending()) line.Frame();
    for (unsigned i = 0; i < framesBetween; ++i) line.Frame();
  }
  return line.received;
}

TEST(RFC2833, TonesArriveOnceWithTheirDurations) {
  const auto r = Exchange({{'1', 100}, {'#', 180}, {'A', 60}, {'*', 100}}, 2);
  ASSERT_EQ(4u, r.size());
  EXPECT_EQ('1', r[0].tone);
  EXPECT_EQ(100u, r[0].duration);
  EXPECT_EQ('#', r[1].tone);
  EXPECT_EQ(180u, r[1].duration);
  EXPECT_EQ('A', r[2].tone);
  EXPECT_EQ(60u, r[2].duration);
  EXPECT_EQ('*', r[3].tone);
}

TEST(RFC2833, LostEndPacketsStillReportTone) {
  // Tone 1 of 100 ms is 5 frames and 3 end packets (frames 5 to 7); drop all
  // three ends: the next event reports it.
  const auto r = Exchange({{'1', 100}, {'2', 100}}, 0, {5, 6, 7});
  ASSERT_EQ(2u, r.size());
  EXPECT_EQ('1', r[0].tone);
  EXPECT_GE(r[0].duration, 60u);
  EXPECT_EQ('2', r[1].tone);
  EXPECT_EQ(100u, r[1].duration);
}

TEST(RFC2833, TonesDialledAtThePaceOfTheirDurationsAllGoOut) {
  // The softphone sends a digit, sleeps for its duration and sends the next:
  // the next one is asked for while the end packets of the previous one are
  // still due. Each must still go out, whole and on a timestamp of its own.
  Line line;
  const std::string digits = "123#";
  for (char digit : digits) {
    EXPECT_TRUE(line.sender.SendTone(digit, 100));
    for (int i = 0; i < 5; ++i) line.Frame();  // 100 ms of audio
  }
  for (int i = 0; i < 50 && line.sender.IsSending(); ++i) line.Frame();
  EXPECT_FALSE(line.sender.IsSending());
  ASSERT_EQ(digits.size(), line.received.size());
  for (std::size_t i = 0; i < digits.size(); ++i) {
    EXPECT_EQ(digits[i], line.received[i].tone);
    EXPECT_EQ(100u, line.received[i].duration);
  }
  EXPECT_EQ(digits.size(), line.eventTimestamps.size());

  // Tones asked for with no audio flowing wait, up to a limit.
  OpalRFC2833Proto idle;
  for (std::size_t i = 0; i <= OpalRFC2833Proto::MaxQueuedTones; ++i) EXPECT_TRUE(idle.SendTone('5', 100));
  EXPECT_FALSE(idle.SendTone('5', 100));
}

TEST(RFC2833, ToneCodes) {
  EXPECT_EQ(0, OpalRFC2833Proto::ToneToEvent('0'));
  EXPECT_EQ(10, OpalRFC2833Proto::ToneToEvent('*'));
  EXPECT_EQ(11, OpalRFC2833Proto::ToneToEvent('#'));
  EXPECT_EQ(12, OpalRFC2833Proto::ToneToEvent('a'));
  EXPECT_EQ(-1, OpalRFC2833Proto::ToneToEvent('x'));
  EXPECT_EQ('D', OpalRFC2833Proto::EventToTone(15));
  EXPECT_EQ('\0', OpalRFC2833Proto::EventToTone(99));
  OpalRFC2833Proto p;
  EXPECT_FALSE(p.SendTone('x', 100));
}

}  // namespace
