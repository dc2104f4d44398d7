// RTP over UDP: learning the far end, the scramble switch and its guards,
// odd-length packets, and RTCP reports.
#include "MediaTestSupport.h"
#include "platform/Trace.h"
#include "support/Ports.h"

#include <gtest/gtest.h>

#include <mutex>
#include <random>
#include <string>

using namespace mediatest;

namespace {

// Fixture with two RTP sessions, a and b, both bound on loopback with ports the system picks (0,
// 0). InstallScrambler runs before either session opens. Neither session knows the other until
// SetRemoteSocketInfo is called or a first packet arrives.
class RtpUdpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallScrambler();
    ASSERT_TRUE(a.Open(plat::Address::Loopback(), 0, 0));
    ASSERT_TRUE(b.Open(plat::Address::Loopback(), 0, 0));
  }

  // A raw peer standing in for the far end (or a stranger).
  struct Peer {
    plat::UdpSocket socket;
    Peer() { socket.Listen(plat::Address::Loopback(), 0); }
    void Send(const std::vector<std::uint8_t> &bytes, std::uint16_t port) {
      socket.WriteTo(bytes.data(), bytes.size(), plat::Address::Loopback(), port);
    }
    // Waits on Select with a limit of 2000 for one datagram and returns an empty vector when
    // nothing comes, so the callers' size assertions fail instead of the test blocking. The resize
    // keeps the result within the 2048-byte buffer.
    std::vector<std::uint8_t> Receive() {
      std::vector<plat::UdpSocket *> ready;
      std::vector<std::uint8_t> buf(2048);
      if (!plat::UdpSocket::Select({&socket}, ready, 2000)) return {};
      std::size_t n = 0;
      plat::Address from;
      std::uint16_t port = 0;
      socket.ReadFrom(buf.data(), buf.size(), n, from, port);
      buf.resize(std::min(n, buf.size()));
      return buf;
    }
  };

  static std::vector<std::uint8_t> RtpPacket(std::uint16_t seq, std::size_t payload, std::uint8_t fill = 0x55,
                                             std::uint32_t syncSource = 0x1234) {
    RTP_DataFrame f(payload);
    f.SetPayloadType(RTP_DataFrame::PCMU);
    f.SetSequenceNumber(seq);
    f.SetTimestamp(seq * 160u);
    f.SetSyncSource(syncSource);
    std::memset(f.GetPayloadPtr(), fill, payload);
    return std::vector<std::uint8_t>(f.GetPointer(), f.GetPointer() + f.GetPacketSize());
  }
  static std::vector<std::uint8_t> Scrambled(const std::vector<std::uint8_t> &in) {
    std::vector<std::uint8_t> out(in.size());
    Scramble(in.data(), in.size(), out.data());
    return out;
  }
  // The guard polls done every 10 ms up to 200 times, about 2 s, then closes the session to wake a
  // ReadData that is still blocked. The caller's assertion then fails rather than the test
  // hanging. done is set before join, so a read that succeeds ends the guard at its next poll.
  bool Read(RTP_UDP &session, RTP_DataFrame &frame) {
    // A read that gets nothing within the limit is woken by closing.
    std::atomic<bool> done{false};
    std::thread guard([&] {
      for (int i = 0; i < 200 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (!done) session.Close(true);
    });
    const bool ok = session.ReadData(frame, true);
    done = true;
    guard.join();
    return ok;
  }

  RTP_UDP a{1};
  RTP_UDP b{1};
};

TEST_F(RtpUdpTest, LearnsRemoteFromFirstPacketAndAnswersThere) {
  RTP_DataFrame out(160);
  out.SetPayloadType(RTP_DataFrame::PCMA);
  // Only a is told where b is; b has to learn a's address and port from the packet itself.
  ASSERT_TRUE(a.SetRemoteSocketInfo(plat::Address::Loopback(), b.GetLocalDataPort(), true));
  ASSERT_TRUE(a.WriteData(out));

  RTP_DataFrame in;
  ASSERT_TRUE(Read(b, in));
  EXPECT_EQ(RTP_DataFrame::PCMA, in.GetPayloadType());
  EXPECT_EQ(160u, in.GetPayloadSize());
  // b now holds a's loopback address, data port and sync source, taken from the first packet, so
  // it can answer without a SetRemoteSocketInfo of its own.
  EXPECT_EQ(plat::Address::Loopback(), b.GetRemoteAddress());
  EXPECT_EQ(a.GetLocalDataPort(), b.GetRemoteDataPort());
  EXPECT_EQ(a.GetSyncSourceOut(), b.GetSyncSourceIn());

  ASSERT_TRUE(b.WriteData(out));
  ASSERT_TRUE(Read(a, in));
  // a has received only b's one reply, so its count is 1.
  EXPECT_EQ(1u, a.GetPacketsReceived());
}

// A held stream: packets written while sending is paused are dropped unsent
// and unnumbered, reports go on (RFC 3264 8.4), and the next packet after
// resuming follows the last one sent.
TEST_F(RtpUdpTest, PausedSendingDropsPacketsButReportsUntilResumed) {
  // The far end's data and control ports, side by side.
  Peer data, control;
  // Looks for an even port p with p + 1 also free, because the far end's control socket must sit
  // on data port + 1. The & ~1u rounds down to even: 40001 becomes 40000, with control on 40001.
  // Each attempt closes both sockets first, so a pair that bound only halfway in the previous
  // round is released.
  for (int attempt = 0; attempt < 50; ++attempt) {
    data.socket.Close();
    control.socket.Close();
    const std::uint16_t port = testsupport::FreeUdpPort() & ~1u;
    if (port != 0 && data.socket.Listen(plat::Address::Loopback(), port) &&
        control.socket.Listen(plat::Address::Loopback(), std::uint16_t(port + 1)))
      break;
  }
  ASSERT_TRUE(data.socket.IsOpen() && control.socket.IsOpen());
  ASSERT_TRUE(a.SetRemoteSocketInfo(plat::Address::Loopback(), data.socket.GetPort(), true));
  RTP_DataFrame out(10);
  out.SetPayloadType(RTP_DataFrame::PCMU);
  ASSERT_TRUE(a.WriteData(out));
  // The packet sent while enabled gives the sequence number that the one sent after resuming must
  // follow.
  const auto first = data.Receive();
  ASSERT_GE(first.size(), RTP_DataFrame::MinHeaderSize);

  a.SetSendEnabled(false);
  // With a zero interval, the paused writes below are expected to bring a sender report to the far
  // end's control port.
  a.SetReportInterval(std::chrono::milliseconds(0));
  // Paused writes still return true, but the sent count stays at the 1 from before the pause.
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(a.WriteData(out));
  EXPECT_EQ(1u, a.GetPacketsSent());
  const auto report = control.Receive();
  ASSERT_GE(report.size(), 8u);
  // Byte 1 of an RTCP packet holds its packet type.
  EXPECT_EQ(RTP_ControlFrame::e_SenderReport, report[1]);

  a.SetSendEnabled(true);
  // A long interval keeps further reports away while the resumed packet is checked.
  a.SetReportInterval(std::chrono::milliseconds(60000));
  ASSERT_TRUE(a.WriteData(out));
  const auto next = data.Receive();
  ASSERT_GE(next.size(), RTP_DataFrame::MinHeaderSize);
  // The RTP sequence number is bytes 2 and 3, big-endian.
  const auto sequence = [](const std::vector<std::uint8_t> &p) { return std::uint16_t(p[2] << 8 | p[3]); };
  // The uint16 cast keeps the comparison right if the number wraps from 65535 to 0.
  EXPECT_EQ(std::uint16_t(sequence(first) + 1), sequence(next));
  EXPECT_EQ(2u, a.GetPacketsSent());
}

TEST_F(RtpUdpTest, PlainSessionNeverScrambles) {
  Peer peer;
  for (std::uint16_t seq = 1; seq <= 3; ++seq) peer.Send(RtpPacket(seq, 20), a.GetLocalDataPort());
  RTP_DataFrame in;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(Read(a, in));
  EXPECT_FALSE(a.IsScrambled());

  RTP_DataFrame out(10);
  out.SetPayloadType(RTP_DataFrame::PCMU);
  ASSERT_TRUE(a.WriteData(out));
  const auto wire = peer.Receive();
  ASSERT_EQ(out.GetPacketSize(), wire.size());
  // The top two bits of byte 0 are the RTP version, and 0x80 under the 0xC0 mask means version 2,
  // so the header went out readable.
  EXPECT_EQ(0x80, wire[0] & 0xC0);
  EXPECT_EQ(0, std::memcmp(wire.data(), out.GetPointer(), wire.size()));
}

TEST_F(RtpUdpTest, ScrambledPacketFromFarEndSwitchesSessionForGood) {
  Peer peer;
  const auto plain = RtpPacket(7, 21, 0x11);  // odd length: the tail key covers the last byte
  peer.Send(Scrambled(plain), a.GetLocalDataPort());
  RTP_DataFrame in;
  ASSERT_TRUE(Read(a, in));
  EXPECT_TRUE(a.IsScrambled());
  EXPECT_EQ(7, in.GetSequenceNumber());
  ASSERT_EQ(21u, in.GetPayloadSize());
  EXPECT_EQ(0, std::memcmp(in.GetPayloadPtr(), plain.data() + 12, 21));

  // The next write is scrambled on the wire; the frame itself stays plain.
  RTP_DataFrame out(13);
  out.SetPayloadType(RTP_DataFrame::GSM);
  std::memset(out.GetPayloadPtr(), 0x42, 13);
  ASSERT_TRUE(a.WriteData(out));
  // The frame's own buffer still reads version 2 after the write: the scrambling went into a
  // separate copy for the wire.
  EXPECT_EQ(0x80, out.GetPointer()[0] & 0xC0);
  const auto wire = peer.Receive();
  ASSERT_EQ(out.GetPacketSize(), wire.size());
  EXPECT_NE(0, std::memcmp(wire.data(), out.GetPointer(), wire.size()));
  // Scrambling the wire bytes again gives back exactly the plain packet that was written.
  const auto unscrambled = Scrambled(wire);
  EXPECT_EQ(0, std::memcmp(unscrambled.data(), out.GetPointer(), wire.size()));
}

TEST_F(RtpUdpTest, GarbageThatDescramblesToNoHeaderDoesNotSwitch) {
  Peer farEnd, stranger;
  ASSERT_TRUE(a.SetRemoteSocketInfo(plat::Address::Loopback(), farEnd.socket.GetPort(), true));
  // Learn the far end's transmit address from a plain packet first.
  farEnd.Send(RtpPacket(1, 20), a.GetLocalDataPort());
  RTP_DataFrame in;
  ASSERT_TRUE(Read(a, in));

  // Neither RTP nor, de-scrambled, a valid header: the session stays plain.
  std::vector<std::uint8_t> garbage(40, 0x00);
  stranger.Send(garbage, a.GetLocalDataPort());
  // The far end's packet 2 must be the next frame read, with the garbage dropped in between.
  farEnd.Send(RtpPacket(2, 20), a.GetLocalDataPort());
  ASSERT_TRUE(Read(a, in));
  EXPECT_EQ(2, in.GetSequenceNumber());
  EXPECT_FALSE(a.IsScrambled());
}

// Once the session follows the far end's plain stream, a datagram that
// de-scrambles into the header of another source (junk, or a stranger's
// packet) leaves it plain; a scrambled packet of the source it follows
// still switches it.
TEST_F(RtpUdpTest, OnlyTheFollowedSourceSwitchesAPlainSessionToScrambled) {
  Peer farEnd;
  farEnd.Send(RtpPacket(1, 20), a.GetLocalDataPort());
  RTP_DataFrame in;
  ASSERT_TRUE(Read(a, in));
  RTP_ControlFrame report;
  report.SetCompoundSize(8);
  const std::uint8_t receiverReport[8] = {0x80, RTP_ControlFrame::e_ReceiverReport, 0, 1, 0, 0, 0x99, 0x99};
  std::memcpy(report.GetPointer(), receiverReport, sizeof receiverReport);
  farEnd.Send(Scrambled(std::vector<std::uint8_t>(report.GetPointer(), report.GetPointer() + 8)),
              a.GetLocalControlPort());
  farEnd.Send(Scrambled(RtpPacket(2, 20, 0x55, 0x9999)), a.GetLocalDataPort());
  farEnd.Send(RtpPacket(3, 20), a.GetLocalDataPort());
  ASSERT_TRUE(Read(a, in));
  EXPECT_EQ(3, in.GetSequenceNumber());
  EXPECT_FALSE(a.IsScrambled());
  EXPECT_EQ(2u, a.GetDatagramsIgnored());

  farEnd.Send(Scrambled(RtpPacket(4, 20)), a.GetLocalDataPort());
  ASSERT_TRUE(Read(a, in));
  EXPECT_EQ(4, in.GetSequenceNumber());
  EXPECT_TRUE(a.IsScrambled());
}

// Dropped datagrams cost the trace one line describing the first and one
// with the count of the rest, told when the session closes; the session
// counts them all.
TEST_F(RtpUdpTest, DroppedDatagramsAreDescribedOnceAndThenCounted) {
  // The observer takes every trace line at level 3, behind a mutex because it may be called on the
  // session's threads while the test thread reads the lines.
  std::vector<std::string> lines;
  std::mutex linesMutex;
  const unsigned level = plat::Trace::GetLevel();
  plat::Trace::SetLevel(3);
  plat::Trace::SetObserver([&](unsigned, const char *, int, const std::string &text) {
    std::lock_guard<std::mutex> lock(linesMutex);
    lines.push_back(text);
  });
  // Each junk datagram is 4 bytes, shorter than the 12-byte RTP header, and the last byte differs
  // so no two are alike.
  constexpr int Junk = 50;
  Peer peer;
  for (int i = 0; i < Junk; ++i) peer.Send({0x00, 0x01, 0x02, std::uint8_t(i)}, a.GetLocalDataPort());
  peer.Send(RtpPacket(5, 20), a.GetLocalDataPort());
  RTP_DataFrame in;
  const bool read = Read(a, in);
  // The session is closed before the observer is removed, so the summary line it writes on closing
  // is captured. With 50 junk datagrams the summary counts 49, since the first has its own line.
  a.Close(true);
  plat::Trace::SetObserver(nullptr);
  plat::Trace::SetLevel(level);
  ASSERT_TRUE(read);
  EXPECT_EQ(5, in.GetSequenceNumber());
  EXPECT_EQ(std::uint64_t(Junk), a.GetDatagramsIgnored());
  std::vector<std::string> drops;
  for (const std::string &line : lines)
    if (line.find("ignored") != std::string::npos) drops.push_back(line);
  ASSERT_EQ(2u, drops.size());
  EXPECT_NE(drops[0].find("received data packet of 4 bytes is not RTP, ignored"), std::string::npos) << drops[0];
  EXPECT_NE(drops[1].find(", " + std::to_string(Junk - 1) +
                          " more datagrams ignored (not RTP, or not from the far end) in "),
            std::string::npos)
      << drops[1];
}

TEST_F(RtpUdpTest, PacketFromOtherHostIsIgnored) {
  // Bound on 127.0.0.2, the stranger is another host on loopback.
  plat::UdpSocket stranger;
  if (!stranger.Listen(plat::Address(127, 0, 0, 2), 0)) GTEST_SKIP() << "127.0.0.2 not available";
  Peer farEnd;
  ASSERT_TRUE(a.SetRemoteSocketInfo(plat::Address::Loopback(), farEnd.socket.GetPort(), true));
  const auto scrambled = Scrambled(RtpPacket(9, 20));
  // A scrambled packet from another host must neither be delivered nor switch the session. The far
  // end's plain packet 10 is the first frame read.
  stranger.WriteTo(scrambled.data(), scrambled.size(), plat::Address::Loopback(), a.GetLocalDataPort());
  farEnd.Send(RtpPacket(10, 20), a.GetLocalDataPort());
  RTP_DataFrame in;
  ASSERT_TRUE(Read(a, in));
  EXPECT_EQ(10, in.GetSequenceNumber());
  EXPECT_FALSE(a.IsScrambled());
}

TEST_F(RtpUdpTest, OddLengthPacketsRoundTripBetweenScrambledSessions) {
  ASSERT_TRUE(a.SetRemoteSocketInfo(plat::Address::Loopback(), b.GetLocalDataPort(), true));
  Peer peer;
  // Switch both: a scrambled packet to each.
  peer.Send(Scrambled(RtpPacket(1, 10)), a.GetLocalDataPort());
  RTP_DataFrame in;
  ASSERT_TRUE(Read(a, in));
  ASSERT_TRUE(a.IsScrambled());
  // Payloads of 1, 2, 33 and 160 bytes make packets of 13, 14, 45 and 172 bytes, so both odd and
  // even lengths round-trip.
  for (std::size_t payload : {1u, 2u, 33u, 160u}) {
    RTP_DataFrame out(payload);
    out.SetPayloadType(RTP_DataFrame::G721);
    for (std::size_t i = 0; i < payload; ++i) out.GetPayloadPtr()[i] = std::uint8_t(i * 7 + 1);
    ASSERT_TRUE(a.WriteData(out));
    ASSERT_TRUE(Read(b, in)) << payload;
    EXPECT_TRUE(b.IsScrambled());
    ASSERT_EQ(payload, in.GetPayloadSize());
    EXPECT_EQ(0, std::memcmp(out.GetPayloadPtr(), in.GetPayloadPtr(), payload)) << payload;
  }
}

TEST_F(RtpUdpTest, ReportsCarryStatisticsBothWays) {
  ASSERT_TRUE(a.SetRemoteSocketInfo(plat::Address::Loopback(), b.GetLocalDataPort(), true));
  ASSERT_TRUE(b.SetRemoteSocketInfo(plat::Address::Loopback(), a.GetLocalDataPort(), true));
  RTP_DataFrame out(160), in;
  out.SetPayloadType(RTP_DataFrame::PCMU);
  // Five 160-byte packets, so a's sender report should carry 5 packets and 800 octets.
  for (int i = 0; i < 5; ++i) {
    out.SetTimestamp(std::uint32_t(i * 160));
    ASSERT_TRUE(a.WriteData(out));
    ASSERT_TRUE(Read(b, in));
  }
  ASSERT_TRUE(a.SendReport());  // sender report
  ASSERT_TRUE(b.SendReport());  // receiver report about a's packets
  // Control packets are handled while waiting for data.
  out.SetTimestamp(800);
  ASSERT_TRUE(a.WriteData(out));
  ASSERT_TRUE(Read(b, in));
  ASSERT_TRUE(b.WriteData(out));
  ASSERT_TRUE(Read(a, in));

  const auto sr = b.GetLastSenderReport();
  EXPECT_EQ(a.GetSyncSourceOut(), sr.sourceIdentifier);
  EXPECT_EQ(5u, sr.packetsSent);
  EXPECT_EQ(5u * 160, sr.octetsSent);
  const auto rr = a.GetLastReceiverReport();
  EXPECT_EQ(b.GetSyncSourceOut(), rr.sourceIdentifier);
  EXPECT_EQ(0, rr.totalLost);
  EXPECT_GE(a.GetReportsReceived(), 1u);
}

TEST_F(RtpUdpTest, StatisticsMayBeReadWhileOtherThreadsSendAndReceive) {
  // As a caller watching a call does: the counters are read on one thread
  // while the media threads keep them.
  constexpr std::uint32_t packets = 40;
  ASSERT_TRUE(a.SetRemoteSocketInfo(plat::Address::Loopback(), b.GetLocalDataPort(), true));
  std::thread receiver([&] {
    RTP_DataFrame in;
    while (b.ReadData(in, true)) {
    }
  });
  std::thread sender([&] {
    RTP_DataFrame out(160);
    out.SetPayloadType(RTP_DataFrame::PCMU);
    for (std::uint32_t i = 0; i < packets; ++i) {
      out.SetTimestamp(i * 160);
      a.WriteData(out);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::uint32_t sent = 0, received = 0;
  while ((sent < packets || received < packets) && std::chrono::steady_clock::now() < limit) {
    // Read in this order the counters can only have grown in between.
    received = b.GetPacketsReceived();
    // Each packet has a 160-byte payload, so the octet count is at least 160 times the packet
    // count.
    EXPECT_LE(received * 160, b.GetOctetsReceived());
    sent = a.GetPacketsSent();
    EXPECT_LE(received, sent);
    // The result is unused; the call is only there to read the jitter while the media threads
    // update it.
    b.GetJitter();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  sender.join();
  b.Close(true);
  receiver.join();
  EXPECT_EQ(packets, a.GetPacketsSent());
  EXPECT_EQ(packets * 160, a.GetOctetsSent());
  EXPECT_EQ(packets, b.GetPacketsReceived());
  EXPECT_EQ(0u, b.GetPacketsLost());
  EXPECT_EQ(0u, b.GetPacketsOutOfOrder());
  EXPECT_EQ(a.GetSyncSourceOut(), b.GetSyncSourceIn());
}

// The fixed seed 7 makes the random junk the same on every run.
TEST_F(RtpUdpTest, HostileDatagramsAreDroppedAndSessionGoesOn) {
  Peer peer;
  std::mt19937 gen(7);
  std::vector<std::vector<std::uint8_t>> junk;
  for (std::size_t length : {0u, 1u, 11u, 12u, 13u, 16u, 100u, 1500u, 4000u}) {
    std::vector<std::uint8_t> bytes(length);
    for (auto &b : bytes) b = std::uint8_t(gen());
    // Fifteen CSRCs alone need 12 + 15 * 4 = 72 header bytes, so the 12-, 13- and 16-byte cases
    // end inside the header they claim.
    if (length >= 12) bytes[0] = std::uint8_t(0x80 | 0x10 | 0x0f);  // version 2, 15 CSRCs and an extension
    junk.push_back(bytes);
  }
  // Control packets whose lengths lie.
  junk.push_back({0x81, 0xC8, 0xff, 0xff, 0, 0, 0, 0});
  junk.push_back({0x9f, 0xC9, 0x00, 0x01, 0, 0, 0, 0});
  // Each piece of junk goes to both the data and the control port.
  for (auto &j : junk) {
    peer.Send(j, a.GetLocalDataPort());
    peer.Send(j, a.GetLocalControlPort());
  }
  // After all the junk, this valid packet must still be read, whole.
  peer.Send(RtpPacket(42, 20), a.GetLocalDataPort());
  RTP_DataFrame in;
  ASSERT_TRUE(Read(a, in));
  EXPECT_EQ(42, in.GetSequenceNumber());
  EXPECT_EQ(20u, in.GetPayloadSize());
}

TEST(RtpFrames, HeaderValidation) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    bool rtp, rtcp;
  } cases[] = {
      {{0x80, 0x00, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1}, true, false},
      {{0x40, 0x00, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1}, false, false},          // version 1
      {{0x81, 0x00, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1}, false, false},          // a CSRC beyond the end
      {{0x80, 0xC8, 0, 1, 0, 0, 0, 0}, false, true},                       // sender report, 8 bytes
      {{0x80, 0xC8, 0, 9, 0, 0, 0, 0}, false, false},                      // length beyond the end
      {{0x80, 0x60}, false, false},                                        // too short
  };
  // Both validators check the same bytes. Only the 12-byte version-2 packet passes as RTP, and
  // only the 8-byte sender report passes as RTCP.
  for (auto &c : cases) {
    EXPECT_EQ(c.rtp, RTP_DataFrame::IsValidHeader(c.bytes.data(), c.bytes.size()));
    EXPECT_EQ(c.rtcp, RTP_ControlFrame::IsValidHeader(c.bytes.data(), c.bytes.size()));
  }
}

}  // namespace
