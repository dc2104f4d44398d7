// RFC 2833 telephone events: the transmit filter turns audio frames into
// event packets, the receive filter reports each tone once with its duration.
#include "media/OpalRFC2833.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Received {
  char tone;
  unsigned duration;
};

// Runs audio frames of 20 ms through the sender and the packets through the
// receiver, optionally dropping some of the sent packets.
std::vector<Received> Exchange(const std::vector<std::pair<char, unsigned>> &tones, unsigned framesBetween,
                               std::vector<unsigned> drop = {}) {
  std::vector<Received> received;
  OpalRFC2833Proto sender, receiver([&](char t, unsigned d) { received.push_back({t, d}); });
  std::uint32_t timestamp = 1000;
  unsigned sent = 0;
  auto frame = [&] {
    RTP_DataFrame f(160);
    f.SetPayloadType(RTP_DataFrame::PCMU);
    f.SetTimestamp(timestamp);
    timestamp += 160;
    sender.TransmitPacket(f);
    ++sent;
    if (std::find(drop.begin(), drop.end(), sent) != drop.end()) return;
    const bool event = f.GetPayloadType() == sender.GetPayloadType();
    receiver.ReceivedPacket(f);
    if (event) {
      EXPECT_EQ(0u, f.GetPayloadSize());  // taken out of the audio
    }
  };
  for (auto &[tone, duration] : tones) {
    EXPECT_TRUE(sender.SendTone(tone, duration));
    EXPECT_FALSE(sender.SendTone(tone, duration));  // busy with the first
    while (sender.IsSending()) frame();
    for (unsigned i = 0; i < framesBetween; ++i) frame();
  }
  return received;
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
