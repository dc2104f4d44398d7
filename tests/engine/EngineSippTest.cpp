// The softphone engine against SIPp playing exact SIP scenarios on
// loopback: offers the phone cannot use, answers that set up no dialog, a
// call nobody answers, one the caller ends while it rings, a call whose
// server side is gone, a re-INVITE the phone cannot accept, hold and resume,
// a late offer, telephone events in the answer, offers in UPDATE, and the
// one origin of every description the phone sends in a call. The far end's
// media go to a socket of the test's own, which counts what the phone sends
// and can send the phone a tone. Each test checks what crossed the wire and
// what the front end saw.
#include "PeerTones.h"
#include "SoftPhoneInterfaceSupport.h"
#include "engine/CallProgressTones.h"
#include "engine/OpalKVXCore.h"
#include "engine/OpalKVXUserAgent.h"
#include "media/OpalTranscoder.h"
#include "parser/TransactionId.h"
#include "stack/SIPStackEvent.h"
#include "support/Sipp.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <spandsp.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using bindingtest::WaitFor;
using ifacetest::TestPhone;
using Manager = Tlx::SoftPhoneManager;
using testsupport::Sipp;
using Clock = std::chrono::steady_clock;

using namespace peertones;
constexpr unsigned Rate = PhoneRate;
// Longer than any call here.
constexpr double MicSeconds = 40;
constexpr std::size_t PacketSamples = 160;  // 20 ms of PCMU
constexpr std::uint8_t PCMU = 0;
constexpr std::uint8_t GSM = 3;

// The codec of a payload type sent or heard here.
OpalMediaFormat CodecOf(int payloadType) {
  return OpalMediaFormat(payloadType == GSM ? OPAL_GSM0610 : OPAL_G711_ULAW_64K);
}

// The far end's RTP: a socket on loopback that records every RTP packet the
// phone sends to it, and sends the phone a tone in PCMU from the same port.
class RtpPeer {
 public:
  struct Packet {
    Clock::time_point when;
    int payloadType;
    std::vector<std::uint8_t> payload;
  };

  RtpPeer() {
    socket_.Listen(plat::Address::Loopback(), 0);
    reader_ = std::thread([this] { Read(); });
  }
  ~RtpPeer() {
    stop_ = true;
    reader_.join();
    socket_.Close();
  }
  RtpPeer(const RtpPeer &) = delete;
  RtpPeer &operator=(const RtpPeer &) = delete;

  std::uint16_t Port() const { return socket_.GetPort(); }
  std::vector<Packet> Packets() const {
    std::lock_guard lock(mutex_);
    return packets_;
  }
  std::size_t Count(int payloadType = -1) const {
    std::lock_guard lock(mutex_);
    return std::count_if(packets_.begin(), packets_.end(),
                         [&](const Packet &p) { return payloadType < 0 || p.payloadType == payloadType; });
  }

  // Sends the tone in 20 ms packets of PCMU (or of the codec of the payload
  // type given) at the pace of real time.
  void SendTone(std::uint16_t port, double hz, double amplitude, std::chrono::milliseconds length,
                int payloadType = PCMU) {
    const std::vector<std::int16_t> tone =
        mediatest::Tone(hz, std::chrono::duration<double>(length).count(), Rate, amplitude);
    std::unique_ptr<OpalTranscoder> encoder = OpalTranscoder::Create(OPAL_PCM16, CodecOf(payloadType));
    ASSERT_TRUE(encoder);
    const auto start = Clock::now();
    for (std::size_t at = 0, n = 0; at + PacketSamples <= tone.size(); at += PacketSamples, ++n) {
      std::vector<std::uint8_t> coded;
      encoder->Convert({reinterpret_cast<const std::uint8_t *>(&tone[at]), PacketSamples * sizeof(std::int16_t)}, coded);
      RTP_DataFrame frame(coded.size());
      frame.SetPayloadType(RTP_DataFrame::PayloadTypes(payloadType));
      frame.SetSequenceNumber(std::uint16_t(n + 1));
      frame.SetTimestamp(std::uint32_t(at));
      frame.SetSyncSource(0x5eed);
      std::copy(coded.begin(), coded.end(), frame.GetPayloadPtr());
      socket_.WriteTo(frame.GetPointer(), frame.GetPacketSize(), plat::Address::Loopback(), port);
      std::this_thread::sleep_until(start + std::chrono::milliseconds(20 * (n + 1)));
    }
  }

  // What the packets of the payload type carried, decoded.
  std::vector<std::int16_t> Heard(int payloadType) const {
    std::unique_ptr<OpalTranscoder> decoder = OpalTranscoder::Create(CodecOf(payloadType), OPAL_PCM16);
    std::vector<std::uint8_t> pcm;
    if (decoder)
      for (const Packet &packet : Packets())
        if (packet.payloadType == payloadType) decoder->Convert(packet.payload, pcm);
    std::vector<std::int16_t> samples(pcm.size() / sizeof(std::int16_t));
    std::memcpy(samples.data(), pcm.data(), samples.size() * sizeof(std::int16_t));
    return samples;
  }

  // The longest time without a packet between the first and the last, and
  // how many came before and after it.
  struct Gap {
    std::chrono::milliseconds length{0};
    std::size_t before = 0;
    std::size_t after = 0;
  };
  Gap LongestGap() const {
    const std::vector<Packet> packets = Packets();
    Gap gap;
    for (std::size_t i = 1; i < packets.size(); ++i) {
      const auto length = std::chrono::duration_cast<std::chrono::milliseconds>(packets[i].when - packets[i - 1].when);
      if (length > gap.length) gap = Gap{length, i, packets.size() - i};
    }
    return gap;
  }

 private:
  void Read() {
    std::vector<std::uint8_t> buffer(2048);
    while (!stop_) {
      std::vector<plat::UdpSocket *> ready;
      if (!plat::UdpSocket::Select({&socket_}, ready, 100)) continue;
      std::size_t length = 0;
      plat::Address from;
      std::uint16_t port = 0;
      if (!socket_.ReadFrom(buffer.data(), buffer.size(), length, from, port)) continue;
      if (!RTP_DataFrame::IsValidHeader(buffer.data(), length)) continue;
      RTP_DataFrame frame(0);
      frame.SetMinSize(length);
      std::memcpy(frame.GetPointer(), buffer.data(), length);
      if (!frame.SetPacketSize(length)) continue;
      const std::uint8_t *payload = frame.GetPayloadPtr();
      std::lock_guard lock(mutex_);
      packets_.push_back({Clock::now(), buffer[1] & 0x7f, {payload, payload + frame.GetPayloadSize()}});
    }
  }

  plat::UdpSocket socket_;
  std::atomic<bool> stop_{false};
  std::thread reader_;
  mutable std::mutex mutex_;
  std::vector<Packet> packets_;
};

// The phone's audio moved from the first peer to the second (the same one
// when only the codec changed) and into the payload type: once it sends in
// that type there, it sends nothing else there and nothing more to the first
// peer, and it keeps on sending (more than 3 s of it).
void ExpectMediaMoved(const RtpPeer &first, const RtpPeer &second, int payloadType) {
  const std::vector<RtpPeer::Packet> packets = second.Packets();
  const auto switched = std::find_if(packets.begin(), packets.end(),
                                     [&](const RtpPeer::Packet &p) { return p.payloadType == payloadType; });
  ASSERT_NE(packets.end(), switched);
  EXPECT_EQ(0, std::count_if(switched, packets.end(),
                             [&](const RtpPeer::Packet &p) { return p.payloadType != payloadType; }));
  EXPECT_GT(second.Count(payloadType), 150u);
  if (&first != &second) {
    const std::vector<RtpPeer::Packet> old = first.Packets();
    EXPECT_EQ(0, std::count_if(old.begin(), old.end(),
                               [&](const RtpPeer::Packet &p) { return p.when > switched->when + 500ms; }));
  }
}

// The messages SIPp received, from its message log, in order. Each entry
// there is a rule with the time, a line saying "... message sent" or "...
// message received ...", a blank line and the message.
std::vector<std::string> ReceivedBySipp(const Sipp &sipp) {
  const std::string log = sipp.Messages();
  const std::string rule = "\n-----------------------------------------------";
  std::vector<std::string> received;
  std::size_t at = log.rfind(rule.substr(1), 0) == 0 ? 0 : log.find(rule);
  while (at != std::string::npos) {
    const std::size_t next = log.find(rule, at + 1);
    const std::string entry = log.substr(at, next == std::string::npos ? std::string::npos : next - at);
    const std::size_t kind = entry.find('\n', 1);
    const std::size_t body = entry.find("\n\n", kind);
    if (kind != std::string::npos && body != std::string::npos &&
        entry.substr(kind, body - kind).find("received") != std::string::npos)
      received.push_back(entry.substr(body + 2));
    at = next;
  }
  return received;
}

// The received responses of the method with the status, in order.
std::vector<std::string> Responses(const Sipp &sipp, int status, const std::string &method = "INVITE") {
  std::vector<std::string> out;
  const std::regex cseq("\nCSeq:\\s*[0-9]+\\s+" + method + "\\s*\r?\n", std::regex::icase);
  for (const std::string &message : ReceivedBySipp(sipp))
    if (message.rfind("SIP/2.0 " + std::to_string(status) + " ", 0) == 0 && std::regex_search(message, cseq))
      out.push_back(message);
  return out;
}

// The received requests of the method, in order.
std::vector<std::string> Requests(const Sipp &sipp, const std::string &method) {
  std::vector<std::string> out;
  for (const std::string &message : ReceivedBySipp(sipp))
    if (message.rfind(method + " ", 0) == 0) out.push_back(message);
  return out;
}

// The origin line of a description of the phone's.
struct Origin {
  std::uint64_t session = 0;
  std::uint64_t version = 0;
  std::string owner;  // the network, address type and address
};

bool ReadOrigin(const std::string &message, Origin &origin) {
  std::smatch m;
  if (!std::regex_search(message, m, std::regex("\no=- ([0-9]+) ([0-9]+) (IN IP4 [^\r\n]+)\r\n"))) return false;
  origin = {std::stoull(m[1]), std::stoull(m[2]), m[3]};
  return true;
}

// The messages carry the descriptions the phone sent in one call, all of
// them, in order: one session id and owner throughout, the first version
// the session id, and each next one higher by one.
void ExpectOneOriginRisingByOne(const std::vector<std::string> &messages) {
  ASSERT_FALSE(messages.empty());
  Origin first;
  ASSERT_TRUE(ReadOrigin(messages[0], first)) << messages[0];
  EXPECT_EQ(first.session, first.version) << messages[0];
  for (std::size_t i = 1; i < messages.size(); ++i) {
    SCOPED_TRACE("description " + std::to_string(i + 1));
    Origin next;
    ASSERT_TRUE(ReadOrigin(messages[i], next)) << messages[i];
    EXPECT_EQ(first.session, next.session) << messages[i];
    EXPECT_EQ(first.owner, next.owner) << messages[i];
    EXPECT_EQ(first.version + i, next.version) << messages[i];
  }
}

// The media port of the first audio line of an SDP text, or 0.
std::uint16_t AudioPort(const std::string &sdp) {
  std::smatch m;
  if (!std::regex_search(sdp, m, std::regex("m=audio ([0-9]+) "))) return 0;
  return static_cast<std::uint16_t>(std::stoi(m[1]));
}

// The audio of an offer or answer: its c=, m= and one a= line.
struct MediaLines {
  const char *what;
  std::string c, m, a;
};

// Audio the phone cannot use, each with the media port given where it has one.
std::vector<MediaLines> UnusableMedia(std::uint16_t rtpPort) {
  const std::string port = std::to_string(rtpPort);
  const std::string c = "c=IN IP4 127.0.0.1";
  return {
      {"unknown codecs only", c, "m=audio " + port + " RTP/AVP 96", "a=rtpmap:96 opus/48000/2"},
      {"a codec this build lacks", c, "m=audio " + port + " RTP/AVP 98", "a=rtpmap:98 iLBC/8000"},
      {"port 0 on the only stream", c, "m=audio 0 RTP/AVP 0", "a=rtpmap:0 PCMU/8000"},
      {"no formats on the m= line", c, "m=audio " + port + " RTP/AVP", "a=sendrecv"},
      {"an IPv6 address", "c=IN IP6 ::1", "m=audio " + port + " RTP/AVP 0", "a=rtpmap:0 PCMU/8000"},
      {"a host name in c=", "c=IN IP4 media.invalid", "m=audio " + port + " RTP/AVP 0", "a=rtpmap:0 PCMU/8000"},
  };
}

// A phone of a fresh install (no settings file) on loopback, its microphone
// a tone, what it hears written to a file.
class EngineSippTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Sipp::IsInstalled()) GTEST_SKIP() << "sipp is not installed (Debian's sip-tester; scripts/deps.sh test)";
    mediatest::WriteWav(mic_, mediatest::Tone(PhoneHz, MicSeconds, Rate, PhoneAmplitude), Rate);
    phone_ = std::make_unique<TestPhone>(dir_.Path());
    phone_->UseLoopback(mic_, speaker_);
    ASSERT_TRUE(phone_->Initialise());
    ASSERT_TRUE(phone_->events.Has("sip started"));
  }
  void TearDown() override {
    phone_.reset();
    std::remove(mic_.c_str());
    std::remove(speaker_.c_str());
  }

  Manager &GetManager() const { return *phone_->GetManager(); }
  int State() const { return phone_->GetCallState(); }
  std::string LastEvent() const {
    const std::vector<std::string> lines = phone_->events.Lines();
    return lines.empty() ? std::string() : lines.back();
  }
  // Plays the scenario against the phone; the media of its offer go to rtp_
  // unless the keys say where.
  void Play(Sipp &sipp, const std::string &scenario, std::map<std::string, std::string> keys = {}) {
    Sipp::Options options;
    options.scenario = scenario;
    options.remote = "127.0.0.1:" + std::to_string(GetManager().GetSIPPort());
    options.service = "alice";
    keys.emplace("rtp_port", std::to_string(rtp_.Port()));
    options.keys = std::move(keys);
    ASSERT_TRUE(sipp.Start(options));
  }
  // Answers the call the phone is offered.
  void Answer() {
    ASSERT_TRUE(WaitFor([&] { return State() == Manager::Offered; }, 20s));
    phone_->AnswerCall();
  }
  std::shared_ptr<OPAL::OpalKVXConnection> SipConnection() const {
    Tlx::SoftPhoneSIPEndPoint &sip = GetManager().GetSIPEndPoint();
    for (const std::string &token : sip.GetAllConnections())
      if (auto c = std::dynamic_pointer_cast<OPAL::OpalKVXConnection>(sip.GetConnectionWithLock(token))) return c;
    return nullptr;
  }
  bool Ringing() const {
    Tlx::CallProgressTones *tones = phone_->GetTones();
    return tones != nullptr && tones->GetRingBackTone() && tones->GetRingBackTone()->IsStarted();
  }
  // Nothing of a call is left: no OPAL call, connection or call session,
  // no ringing, and the phone idle.
  void ExpectNothingLeft() {
    OPAL::OpalKVXCore &core = GetManager().GetSIPEndPoint().GetUserAgent().GetCore();
    EXPECT_TRUE(WaitFor([&] { return core.GetSessionCount() == 0; })) << core.GetSessionCount() << " sessions";
    EXPECT_TRUE(WaitFor([&] { return GetManager().GetCallCount() == 0; }));
    EXPECT_EQ(0u, GetManager().GetSIPEndPoint().GetConnectionCount());
    EXPECT_FALSE(Ringing());
    EXPECT_EQ(Manager::Idle, State());
  }

  TestSupport::TempDir dir_{"tallix-sipp"};
  const std::string mic_ = dir_.File("mic.wav");
  const std::string speaker_ = dir_.File("speaker.wav");
  RtpPeer rtp_;
  std::unique_ptr<TestPhone> phone_;
};

// An offer with no stream the phone can use is refused with 488 at once:
// nothing rings, the front end hears of no call, and no session, OPAL call
// or connection is left.
TEST_F(EngineSippTest, UnusableOffersAreRefusedWith488AndLeaveNothingBehind) {
  for (const MediaLines &k : UnusableMedia(rtp_.Port())) {
    SCOPED_TRACE(k.what);
    Sipp sipp;
    Play(sipp, "refused-offer.xml", {{"c_line", k.c}, {"m_line", k.m}, {"a_line", k.a}});
    ASSERT_EQ(0, sipp.Wait()) << sipp.Report();
    ExpectNothingLeft();
  }
  EXPECT_EQ(0u, phone_->events.Count("incoming "));
  EXPECT_EQ(0u, phone_->events.Count("cleared "));
  EXPECT_EQ(0u, rtp_.Count());
}

// The far end answers the phone's call with a 2xx whose SDP the phone
// cannot use: the 2xx is acknowledged and the dialog then ended with BYE
// (RFC 3261 13.2.2.4), the front end hears that the call failed and why,
// never that it was connected, and nothing of the call is left.
TEST_F(EngineSippTest, AnswerThePhoneCannotUseIsAcknowledgedEndedAndReported) {
  const std::vector<MediaLines> cases = UnusableMedia(rtp_.Port());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const MediaLines &k = cases[i];
    SCOPED_TRACE(k.what);
    Sipp sipp;
    Sipp::Options options;
    options.scenario = "answer-then-bye.xml";
    options.keys = {{"c_line", k.c}, {"m_line", k.m}, {"a_line", k.a}};
    ASSERT_TRUE(sipp.Start(options));
    phone_->MakeCall("sip:bob@" + sipp.Address());
    ASSERT_EQ(0, sipp.Wait()) << sipp.Report();
    ASSERT_TRUE(WaitFor([&] { return phone_->events.Count("cleared ") == i + 1; })) << sipp.Report();
    EXPECT_EQ("cleared 488 Not Acceptable Here", LastEvent());
    ExpectNothingLeft();
  }
  EXPECT_EQ(0u, phone_->events.Count("connected "));
  EXPECT_EQ(0u, rtp_.Count());
}

// The far end answers the phone's call with a 2xx that sets up no dialog
// the call could go on in (no To tag, no Contact): the phone never reports
// the call as connected, acknowledges and ends the 2xx's own dialog where a
// Contact says where (SIPp checks the wire), reports the failure with what
// was missing, keeps nothing of the call, and is not left busy: the next
// caller rings.
TEST_F(EngineSippTest, AnswerWithoutADialogIsReportedAsFailedAndTheNextCallRings) {
  GetManager().SetRingTime(1500ms);
  struct Case {
    const char *scenario;
    const char *cleared;
  };
  const Case cases[] = {
      {"answer-without-to-tag.xml", "cleared 502 Answer without a To tag"},
      {"answer-without-contact.xml", "cleared 502 Answer without a Contact"},
  };
  std::size_t cleared = 0;
  for (const Case &k : cases) {
    SCOPED_TRACE(k.scenario);
    Sipp sipp;
    Sipp::Options options;
    options.scenario = k.scenario;
    ASSERT_TRUE(sipp.Start(options));
    phone_->MakeCall("sip:bob@" + sipp.Address());
    ASSERT_EQ(0, sipp.Wait()) << sipp.Report();
    ASSERT_TRUE(WaitFor([&] { return phone_->events.Count("cleared ") == cleared + 1; })) << sipp.Report();
    ++cleared;
    EXPECT_EQ(k.cleared, LastEvent());
    ExpectNothingLeft();

    Sipp caller;
    Play(caller, "unanswered.xml");
    ASSERT_TRUE(WaitFor([&] { return State() == Manager::Offered && Ringing(); }, 20s)) << caller.Report();
    ASSERT_EQ(0, caller.Wait()) << caller.Report();
    ASSERT_TRUE(WaitFor([&] { return phone_->events.Count("cleared ") == cleared + 1; }));
    ++cleared;
    ExpectNothingLeft();
  }
  EXPECT_EQ(0u, phone_->events.Count("connected "));
  EXPECT_EQ(2u, phone_->events.Count("incoming "));
}

// The caller gives up while the phone rings with a BYE in the early dialog:
// the BYE gets 200 and the INVITE 487 (SIPp checks both), the ringer stops,
// the front end hears the call end, and nothing of it is left.
TEST_F(EngineSippTest, ByeWhileRingingEndsTheCallAndLeavesNothingBehind) {
  Sipp sipp;
  Play(sipp, "bye-while-ringing.xml");
  ASSERT_EQ(0, sipp.Wait()) << sipp.Report();
  ASSERT_TRUE(WaitFor([&] { return phone_->events.Count("cleared ") == 1; })) << sipp.Report();
  EXPECT_EQ(1u, phone_->events.Count("incoming "));
  EXPECT_EQ("cleared Normal Disconnect", LastEvent());
  ExpectNothingLeft();
}

// A call the phone has announced but then cannot set up (no RTP port is
// free) is refused (500), and the front end that was told of it hears it
// end: the ringer stops and the phone is idle, with nothing left.
TEST_F(EngineSippTest, CallThatFailsAfterItWasAnnouncedIsClearedOnTheFrontEnd) {
  // The only RTP port pair the phone may use is taken.
  plat::UdpSocket data, control;
  std::uint16_t port = 0;
  for (int attempt = 0; attempt < 50 && port == 0; ++attempt) {
    const std::uint16_t candidate = testsupport::FreeUdpPort() & ~1u;
    if (candidate != 0 && data.Listen(plat::Address::Loopback(), candidate)) {
      if (control.Listen(plat::Address::Loopback(), std::uint16_t(candidate + 1)))
        port = candidate;
      else
        data.Close();
    }
  }
  ASSERT_NE(0, port);
  GetManager().SetRtpIpPorts(port, std::uint16_t(port + 1));
  Sipp sipp;
  Play(sipp, "failed-call.xml");
  ASSERT_EQ(0, sipp.Wait()) << sipp.Report();
  ASSERT_TRUE(WaitFor([&] { return phone_->events.Count("cleared ") == 1; }));
  EXPECT_EQ(1u, phone_->events.Count("incoming "));
  EXPECT_EQ("cleared Normal Disconnect", LastEvent());
  ExpectNothingLeft();
}

// A call nobody answers or cancels rings for the ring time and is then
// refused with 480: the ringer stops, the front end hears the call end, and
// the phone takes the next call (it is not left busy).
TEST_F(EngineSippTest, UnansweredCallIsRefusedWith480AfterTheRingTime) {
  GetManager().SetRingTime(1500ms);
  for (std::size_t call = 1; call <= 2; ++call) {
    SCOPED_TRACE("call " + std::to_string(call));
    Sipp sipp;
    Play(sipp, "unanswered.xml");
    // The call is offered before the ringer starts.
    ASSERT_TRUE(WaitFor([&] { return State() == Manager::Offered && Ringing(); }, 20s)) << sipp.Report();
    EXPECT_TRUE(Ringing());
    ASSERT_EQ(0, sipp.Wait()) << sipp.Report();
    ASSERT_TRUE(WaitFor([&] { return phone_->events.Count("cleared ") == call; }));
    EXPECT_EQ(call, phone_->events.Count("incoming "));
    EXPECT_EQ("cleared Normal Disconnect", LastEvent());
    ExpectNothingLeft();
  }
}

// An incoming call whose server transaction ends before any final answer
// (its whole life over) is cleared and reported: the phone is not left busy
// with a call the user cannot see.
TEST_F(EngineSippTest, CallWhoseServerSideIsGoneIsClearedAndReported) {
  Sipp sipp;
  Play(sipp, "unanswered.xml");
  ASSERT_TRUE(WaitFor([&] { return State() == Manager::Offered; }, 20s)) << sipp.Report();
  std::shared_ptr<OPAL::OpalKVXConnection> connection = SipConnection();
  ASSERT_TRUE(connection);
  UACORE::CallSession *session = connection->GetCallSession();
  ASSERT_NE(nullptr, session);
  SIPParser::TransactionId id(session->GetOpeningRequest());
  id.SetPrefix("IST");
  constexpr std::int32_t LifeSpan = 15;
  SIP::SIPTimerExpire expired(id, std::string(), LifeSpan);
  session->OnTimerExpire(expired);
  connection.reset();
  ASSERT_TRUE(WaitFor([&] { return phone_->events.Count("cleared ") == 1; }));
  EXPECT_EQ(1u, phone_->events.Count("incoming "));
  ExpectNothingLeft();
  sipp.Stop();
}

// A re-INVITE the phone cannot accept (port 0 on the only stream, then no
// c= line) is refused with 488 and leaves the call as it was: no BYE, the
// media go on to where they went, and the call ends when the far end ends
// it.
TEST_F(EngineSippTest, ReinviteThatCannotBeAcceptedGets488AndLeavesTheCallAsItWas) {
  Sipp sipp;
  Play(sipp, "failed-reinvite.xml");
  Answer();
  ASSERT_EQ(0, sipp.Wait()) << sipp.Report();
  EXPECT_EQ(2u, Responses(sipp, 488).size()) << sipp.Messages();
  ASSERT_TRUE(WaitFor([&] { return phone_->events.Count("cleared ") == 1; }));
  EXPECT_EQ("cleared Normal Disconnect", LastEvent());
  // The media never stopped: 4 s of 20 ms packets without a second's gap.
  EXPECT_GT(rtp_.Count(PCMU), 150u);
  EXPECT_LT(rtp_.LongestGap().length, 1000ms);
  ExpectNothingLeft();
}

// Hold (sendonly) is answered recvonly and inactive is answered inactive,
// and the phone sends nothing until a later offer makes the stream sendrecv
// again (RFC 3264 6.1, 8.4).
TEST_F(EngineSippTest, HoldStopsTheMediaUntilTheCallIsResumed) {
  Sipp sipp;
  Play(sipp, "hold-resume.xml", {{"first_direction", "a=sendrecv"}});
  Answer();
  ASSERT_EQ(0, sipp.Wait()) << sipp.Report();
  const std::vector<std::string> answers = Responses(sipp, 200);
  ASSERT_EQ(4u, answers.size()) << sipp.Messages();
  EXPECT_EQ(std::string::npos, answers[0].find("a=recvonly"));
  EXPECT_NE(std::string::npos, answers[1].find("a=recvonly\r\n")) << answers[1];
  EXPECT_NE(std::string::npos, answers[2].find("a=inactive\r\n")) << answers[2];
  EXPECT_NE(std::string::npos, answers[3].find("a=sendrecv\r\n")) << answers[3];
  for (const std::string &answer : answers) EXPECT_EQ(AudioPort(answers[0]), AudioPort(answer));
  // Each answer is a new description of the one session.
  ExpectOneOriginRisingByOne(answers);

  // 3 s of media, 5 s of none (held, then inactive), 3 s of media again.
  const RtpPeer::Gap gap = rtp_.LongestGap();
  EXPECT_GT(gap.length, 3500ms);
  EXPECT_LT(gap.length, 8000ms);
  EXPECT_GT(gap.before, 75u);
  EXPECT_GT(gap.after, 75u);
  ASSERT_TRUE(WaitFor([&] { return phone_->events.Count("cleared ") == 1; }));
  EXPECT_EQ("cleared Normal Disconnect", LastEvent());
  ExpectNothingLeft();
}

// The direction of the far end's answer decides which streams of the
// phone's SIP side open: one carrying what the far end sends unless it only
// receives (recvonly) or is inactive, one carrying what the phone sends
// unless the far end only sends (sendonly) or is inactive. Without the
// latter not a packet goes out; the call is up and ends as any other.
TEST_F(EngineSippTest, DirectionOfTheAnswerDecidesWhichStreamsOpen) {
  struct Case {
    const char *direction;
    bool receives;  // a stream carries the far end's audio to the phone
    bool sends;     // a stream carries the phone's audio to the far end
  };
  const Case cases[] = {
      {"sendrecv", true, true},
      {"recvonly", false, true},
      {"sendonly", true, false},
      {"inactive", false, false},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.direction);
    RtpPeer rtp;
    Sipp sipp;
    Sipp::Options options;
    options.scenario = "answer-then-bye.xml";
    options.keys = {{"c_line", "c=IN IP4 127.0.0.1"},
                    {"m_line", "m=audio " + std::to_string(rtp.Port()) + " RTP/AVP 0"},
                    {"a_line", std::string("a=rtpmap:0 PCMU/8000\na=") + k.direction}};
    ASSERT_TRUE(sipp.Start(options));
    phone_->MakeCall("sip:bob@" + sipp.Address());
    ASSERT_TRUE(WaitFor([&] { return State() == Manager::Established; }, 20s)) << sipp.Report();
    std::shared_ptr<OPAL::OpalKVXConnection> connection = SipConnection();
    ASSERT_TRUE(connection);
    const auto hasStream = [&](bool source) {
      for (OpalMediaStream *stream : connection->GetMediaStreams())
        if (stream->IsOpen() && stream->IsSource() == source &&
            stream->GetSessionID() == OpalMediaFormat::DefaultAudioSessionID)
          return true;
      return false;
    };
    EXPECT_TRUE(WaitFor([&] { return hasStream(true) == k.receives && hasStream(false) == k.sends; }))
        << "receiving " << hasStream(true) << ", sending " << hasStream(false);
    if (k.sends) EXPECT_TRUE(WaitFor([&] { return rtp.Count(PCMU) >= 25; }, 20s));
    connection.reset();
    phone_->HangUp();
    ASSERT_EQ(0, sipp.Wait()) << sipp.Report();
    ASSERT_TRUE(WaitFor([&] { return State() == Manager::Idle; }));
    ExpectNothingLeft();
    if (!k.sends) EXPECT_EQ(0u, rtp.Count());
  }
}

// A call held from its first offer (sendonly) opens no stream toward the
// far end; it stays held through the next re-INVITEs (sendonly, inactive)
// and the phone's audio starts only when the last one resumes it.
TEST_F(EngineSippTest, CallHeldFromTheStartSendsOnlyOnceResumed) {
  Sipp sipp;
  Play(sipp, "hold-resume.xml", {{"first_direction", "a=sendonly"}});
  Answer();
  const Clock::time_point answered = Clock::now();
  ASSERT_TRUE(WaitFor([&] { return rtp_.Count(PCMU) >= 25; }, 30s)) << sipp.Report();
  // Held for 3 s, 3 s and 2 s by the scenario's pauses, which start after
  // the answer.
  EXPECT_GT(rtp_.Packets().front().when - answered, 7000ms);
  ASSERT_EQ(0, sipp.Wait()) << sipp.Report();
  const std::vector<std::string> answers = Responses(sipp, 200);
  ASSERT_EQ(4u, answers.size()) << sipp.Messages();
  EXPECT_NE(std::string::npos, answers[0].find("a=recvonly\r\n")) << answers[0];
  EXPECT_NE(std::string::npos, answers[3].find("a=sendrecv\r\n")) << answers[3];
  ASSERT_TRUE(WaitFor([&] { return phone_->events.Count("cleared ") == 1; }));
  ExpectNothingLeft();
}

// A call the phone placed, held and resumed by the far end at once: the
// phone's offer and its answers to the two re-INVITEs, all within a second
// or so, are three descriptions of one session, each with a version of its
// own, so that a far end that skips a description whose version did not
// change misses neither the hold nor the resume.
TEST_F(EngineSippTest, PlacedCallKeepsOneOriginThroughHoldAndResume) {
  Sipp sipp;
  Sipp::Options options;
  options.scenario = "placed-call-held.xml";
  options.keys = {{"rtp_port", std::to_string(rtp_.Port())}};
  ASSERT_TRUE(sipp.Start(options));
  phone_->MakeCall("sip:bob@" + sipp.Address());
  ASSERT_EQ(0, sipp.Wait()) << sipp.Report();
  ASSERT_TRUE(WaitFor([&] { return phone_->events.Count("cleared ") == 1; })) << sipp.Report();
  ExpectNothingLeft();

  const std::vector<std::string> invites = Requests(sipp, "INVITE");
  ASSERT_FALSE(invites.empty()) << sipp.Messages();
  const std::vector<std::string> answers = Responses(sipp, 200);
  ASSERT_EQ(2u, answers.size()) << sipp.Messages();
  EXPECT_NE(std::string::npos, answers[0].find("a=recvonly\r\n")) << answers[0];
  EXPECT_EQ(std::string::npos, answers[1].find("a=recvonly")) << answers[1];
  ExpectOneOriginRisingByOne({invites[0], answers[0], answers[1]});
}

// An INVITE without SDP gets the phone's offer in the 200, the ACK brings
// the answer, and the audio flows both ways.
TEST_F(EngineSippTest, LateOfferIsAnsweredInTheAckAndAudioFlowsBothWays) {
  Sipp sipp;
  Play(sipp, "late-offer.xml");
  Answer();
  ASSERT_TRUE(WaitFor([&] { return rtp_.Count(PCMU) >= 25; }, 20s)) << sipp.Report();
  std::shared_ptr<OPAL::OpalKVXConnection> connection = SipConnection();
  ASSERT_TRUE(connection);
  const std::uint16_t phonePort = AudioPort(connection->GetLocalSDPText());
  connection.reset();
  ASSERT_NE(0, phonePort);
  rtp_.SendTone(phonePort, PeerHz, PeerAmplitude, 2500ms);
  ASSERT_EQ(0, sipp.Wait()) << sipp.Report();

  const std::vector<std::string> answers = Responses(sipp, 200);
  ASSERT_EQ(1u, answers.size()) << sipp.Messages();
  EXPECT_EQ(phonePort, AudioPort(answers[0]));
  EXPECT_NE(std::string::npos, answers[0].find("a=rtpmap:0 PCMU/8000\r\n")) << answers[0];
  ASSERT_TRUE(WaitFor([&] { return phone_->events.Count("cleared ") == 1; }));
  EXPECT_GT(rtp_.Count(PCMU), 150u);
  ExpectNothingLeft();
  phone_.reset();
  SCOPED_TRACE("the phone heard the far end");
  bindingtest::ExpectHeardTone(speaker_, PeerHz, PeerAmplitude, Rate);
}

// telephone-event in the answer takes the offer's payload type and clock
// rate, and digits go out on that payload type; at a rate the phone cannot
// serve it is left out of the answer.
// An offer far larger than a small read buffer (RFC 3261 18.1.1: a
// datagram up to 65,535 bytes is read whole) rings, is answered and ends
// like any other call.
TEST_F(EngineSippTest, CallWithALargeOfferIsAnswered) {
  std::string attributes = "a=rtpmap:0 PCMU/8000";
  for (int i = 0; attributes.size() < 30000; ++i)
    attributes += "\na=x-large-offer-" + std::to_string(i) + ":" + std::string(60, 'x');
  Sipp sipp;
  Play(sipp, "answered-call.xml",
       {{"m_line", "m=audio " + std::to_string(rtp_.Port()) + " RTP/AVP 0"}, {"a_line", attributes}});
  Answer();
  ASSERT_TRUE(WaitFor([&] { return State() == Manager::Established; }));
  ASSERT_EQ(0, sipp.Wait()) << sipp.Report();
  ASSERT_EQ(1u, Responses(sipp, 200).size()) << sipp.Messages();
  ASSERT_TRUE(WaitFor([&] { return State() == Manager::Idle; }));
  ExpectNothingLeft();
}

TEST_F(EngineSippTest, TelephoneEventsFollowTheOfferOrAreLeftOut) {
  struct Case {
    const char *what;
    std::string events;
    bool answered;
  };
  const Case cases[] = {
      {"8 kHz on payload type 99", "a=rtpmap:99 telephone-event/8000", true},
      {"48 kHz on payload type 99", "a=rtpmap:99 telephone-event/48000", false},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    const std::size_t before = rtp_.Count(99);
    Sipp sipp;
    Play(sipp, "answered-call.xml",
         {{"m_line", "m=audio " + std::to_string(rtp_.Port()) + " RTP/AVP 0 99"}, {"a_line", k.events}});
    Answer();
    ASSERT_TRUE(WaitFor([&] { return State() == Manager::Established; }));
    if (k.answered) {
      GetManager().SendDTMF('5', 200, true);
      EXPECT_TRUE(WaitFor([&] { return rtp_.Count(99) > before; }));
    }
    ASSERT_EQ(0, sipp.Wait()) << sipp.Report();
    const std::vector<std::string> answers = Responses(sipp, 200);
    ASSERT_EQ(1u, answers.size()) << sipp.Messages();
    if (k.answered) {
      EXPECT_NE(std::string::npos, answers[0].find("m=audio ")) << answers[0];
      EXPECT_NE(std::string::npos, answers[0].find(" 0 99\r\n")) << answers[0];
      EXPECT_NE(std::string::npos, answers[0].find("a=rtpmap:99 telephone-event/8000\r\n")) << answers[0];
    } else {
      EXPECT_EQ(std::string::npos, answers[0].find("telephone-event")) << answers[0];
      EXPECT_EQ(std::string::npos, answers[0].find(" 99")) << answers[0];
    }
    ASSERT_TRUE(WaitFor([&] { return State() == Manager::Idle; }));
    ExpectNothingLeft();
  }
}

// A re-INVITE that moves the far end's media (another codec, another port,
// or both) is answered with what the phone then does, and the running
// streams follow it: the phone's audio goes on in the new codec to the new
// address, and the phone hears the far end in that codec.
TEST_F(EngineSippTest, ReinviteThatChangesTheCodecOrPortMovesTheRunningMedia) {
  struct Case {
    const char *what;
    int payloadType;
    bool movePort;
  };
  const Case cases[] = {
      {"GSM in place of PCMU", GSM, false},
      {"another port", PCMU, true},
      {"GSM at another port", GSM, true},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    RtpPeer first;
    RtpPeer moved;
    RtpPeer &second = k.movePort ? moved : first;
    const std::string codec = k.payloadType == GSM ? "a=rtpmap:3 GSM/8000" : "a=rtpmap:0 PCMU/8000";
    Sipp sipp;
    Play(sipp, "reinvite-media.xml",
         {{"rtp_port", std::to_string(first.Port())},
          {"m_line", "m=audio " + std::to_string(second.Port()) + " RTP/AVP " + std::to_string(k.payloadType)},
          {"a_line", codec}});
    Answer();
    ASSERT_TRUE(WaitFor([&] { return first.Count(PCMU) >= 25; }, 20s)) << sipp.Report();
    // The re-INVITE comes after 3 s of the call.
    ASSERT_TRUE(WaitFor([&] { return (k.movePort ? second.Count() : second.Count(GSM)) >= 25; }, 20s))
        << "nothing in the new codec at the new address\n" << sipp.Report();
    // The far end sends to where the answer to its re-INVITE says.
    std::shared_ptr<OPAL::OpalKVXConnection> connection = SipConnection();
    ASSERT_TRUE(connection);
    const std::uint16_t phonePort = AudioPort(connection->GetLocalSDPText());
    connection.reset();
    ASSERT_NE(0, phonePort);
    second.SendTone(phonePort, PeerHz, PeerAmplitude, 2500ms, k.payloadType);
    ASSERT_EQ(0, sipp.Wait()) << sipp.Report();
    ASSERT_TRUE(WaitFor([&] { return State() == Manager::Idle; }));
    ExpectNothingLeft();

    const std::vector<std::string> answers = Responses(sipp, 200);
    ASSERT_EQ(2u, answers.size()) << sipp.Messages();
    EXPECT_TRUE(std::regex_search(answers[1], std::regex("m=audio [0-9]+ RTP/AVP " + std::to_string(k.payloadType) +
                                                         "[ \r]")))
        << answers[1];
    EXPECT_EQ(phonePort, AudioPort(answers[1]));
    ExpectMediaMoved(first, second, k.payloadType);
    {
      SCOPED_TRACE("the far end heard the phone in the new codec");
      bindingtest::ExpectTone(second.Heard(k.payloadType), Rate, PhoneHz, PhoneAmplitude);
    }
    SCOPED_TRACE("the phone heard the far end in the new codec");
    bindingtest::ExpectHeardTone(speaker_, PeerHz, PeerAmplitude, Rate);
  }
}

// An UPDATE's offer within the call is answered in its 200 as a
// re-INVITE's would be (RFC 3311 5.2), and the media follow it: another
// port or codec moves the running audio, and a hold (sendonly, answered
// recvonly) stops it until a second UPDATE resumes the call.
TEST_F(EngineSippTest, UpdateOfferIsAnsweredInItsOkAndTheMediaFollowIt) {
  struct Case {
    const char *what;
    int payloadType;
    bool movePort;
    bool hold;
  };
  const Case cases[] = {
      {"another port", PCMU, true, false},
      {"GSM in place of PCMU", GSM, false, false},
      {"hold, then resumed", PCMU, false, true},
  };
  std::size_t calls = 0;
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    ++calls;
    RtpPeer first;
    RtpPeer moved;
    RtpPeer &second = k.movePort ? moved : first;
    const std::string codec = k.payloadType == GSM ? "a=rtpmap:3 GSM/8000" : "a=rtpmap:0 PCMU/8000";
    Sipp sipp;
    Play(sipp, "update-offers.xml",
         {{"rtp_port", std::to_string(first.Port())},
          {"m_line", "m=audio " + std::to_string(second.Port()) + " RTP/AVP " + std::to_string(k.payloadType)},
          {"a_line", codec + (k.hold ? "\na=sendonly" : "")},
          {"resume_a_line", codec + "\na=sendrecv"}});
    Answer();
    ASSERT_TRUE(WaitFor([&] { return first.Count(PCMU) >= 25; }, 20s)) << sipp.Report();
    if (!k.hold) {
      // The first UPDATE comes after 3 s of the call.
      ASSERT_TRUE(WaitFor([&] { return (k.movePort ? second.Count() : second.Count(GSM)) >= 25; }, 20s))
          << "nothing in the new codec at the new address\n" << sipp.Report();
    }
    ASSERT_EQ(0, sipp.Wait()) << sipp.Report();
    ASSERT_TRUE(WaitFor([&] { return phone_->events.Count("cleared ") == calls; }));
    EXPECT_EQ("cleared Normal Disconnect", LastEvent());
    ExpectNothingLeft();

    const std::vector<std::string> answers = Responses(sipp, 200, "UPDATE");
    ASSERT_EQ(2u, answers.size()) << sipp.Messages();
    const std::regex media("m=audio [0-9]+ RTP/AVP " + std::to_string(k.payloadType) + "[ \r]");
    // The phone receives where it did, on a new port only when the codec
    // changed (its streams open again then).
    const std::vector<std::string> invite = Responses(sipp, 200);
    ASSERT_EQ(1u, invite.size()) << sipp.Messages();
    const std::uint16_t phonePort = k.payloadType == PCMU ? AudioPort(invite[0]) : AudioPort(answers[0]);
    // The UPDATEs' answers go on counting from the INVITE's, and the next
    // call starts an origin of its own.
    ExpectOneOriginRisingByOne({invite[0], answers[0], answers[1]});
    for (const std::string &answer : answers) {
      EXPECT_NE(std::string::npos, answer.find("Content-Type: application/sdp")) << answer;
      EXPECT_TRUE(std::regex_search(answer, media)) << answer;
      EXPECT_NE(0, AudioPort(answer)) << answer;
      EXPECT_EQ(phonePort, AudioPort(answer)) << answer;
    }
    // The answer's direction mirrors the offer's (RFC 3264 6.1).
    if (k.hold) {
      EXPECT_NE(std::string::npos, answers[0].find("a=recvonly\r\n")) << answers[0];
    } else {
      EXPECT_EQ(std::string::npos, answers[0].find("a=recvonly")) << answers[0];
    }
    EXPECT_NE(std::string::npos, answers[1].find("a=sendrecv\r\n")) << answers[1];

    if (k.hold) {
      // 3 s of media, 3 s of none while held, 3 s of media again.
      const RtpPeer::Gap gap = first.LongestGap();
      EXPECT_GT(gap.length, 2000ms);
      EXPECT_LT(gap.length, 8000ms);
      EXPECT_GT(gap.before, 75u);
      EXPECT_GT(gap.after, 75u);
    } else {
      ExpectMediaMoved(first, second, k.payloadType);
    }
  }
}

// An UPDATE whose offer the phone cannot use is refused with 488 and leaves
// the call as it was: no BYE, the media go on to where they went without a
// pause; an UPDATE without a body then gets a 200 without one.
TEST_F(EngineSippTest, UpdateOfferThatCannotBeUsedGets488AndLeavesTheCallAsItWas) {
  std::size_t calls = 0;
  RtpPeer elsewhere;
  for (const MediaLines &k : UnusableMedia(elsewhere.Port())) {
    SCOPED_TRACE(k.what);
    ++calls;
    RtpPeer peer;
    Sipp sipp;
    // The unusable offer names a port of its own where it has one.
    Play(sipp, "update-refused.xml",
         {{"rtp_port", std::to_string(peer.Port())}, {"c_line", k.c}, {"m_line", k.m}, {"a_line", k.a}});
    Answer();
    ASSERT_EQ(0, sipp.Wait()) << sipp.Report();
    ASSERT_TRUE(WaitFor([&] { return phone_->events.Count("cleared ") == calls; }));
    EXPECT_EQ("cleared Normal Disconnect", LastEvent());
    ExpectNothingLeft();

    EXPECT_EQ(1u, Responses(sipp, 488, "UPDATE").size()) << sipp.Messages();
    const std::vector<std::string> oks = Responses(sipp, 200, "UPDATE");
    ASSERT_EQ(1u, oks.size()) << sipp.Messages();
    EXPECT_EQ(std::string::npos, oks[0].find("Content-Type")) << oks[0];
    EXPECT_EQ(std::string::npos, oks[0].find("m=audio")) << oks[0];
    // 4 s of 20 ms packets, all in PCMU, without a pause.
    EXPECT_GT(peer.Count(PCMU), 100u);
    EXPECT_EQ(peer.Count(), peer.Count(PCMU));
    EXPECT_LT(peer.LongestGap().length, 1000ms);
  }
  EXPECT_EQ(0u, elsewhere.Count());
}

}  // namespace
