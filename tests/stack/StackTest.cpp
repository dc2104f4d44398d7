// The stack and the user agent on real UDP over loopback with a scripted
// peer: the echo, ACKs, CANCEL, write failures, server answers, load, and
// starting and stopping.
#include "parser/Scramble.h"
#include "stack/StackTestSupport.h"
#include "support/Torture.h"
#include "transaction/InviteClientTransaction.h"
#include "transaction/InviteServerTransaction.h"
#include "transport/Scrambler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>

namespace stacktest {
namespace {

const ::testing::Environment *const quiet = ::testing::AddGlobalTestEnvironment(new QuietLogs);

std::string PeerUri(const ScriptedPeer &peer) { return "sip:bob@127.0.0.1:" + std::to_string(peer.Port()); }

auto Method(const char *method) {
  return [method](SIPParser::SIPMessage &m) { return IsMethod(m, method); };
}
auto Status(int code) {
  return [code](SIPParser::SIPMessage &m) { return !m.IsRequest() && m.GetStatusCode() == code; };
}

// What a transaction might still send is checked against a later message
// that must leave after it (the same transaction's next message, or a
// marker written once the transaction has ended), never after a fixed sleep.
using TransactionTest = std::function<bool(SIPTransactions::SIPTransaction &)>;

bool TransactionIs(SIP::SIPStack &stack, const std::string &key, const TransactionTest &test) {
  auto transaction = stack.FindTransaction(key);
  return transaction && test(*transaction);
}
TransactionTest InState(std::int32_t state) {
  return [state](SIPTransactions::SIPTransaction &t) { return t.GetState() == state; };
}
TransactionTest Running(SIPTimers::SIPTimerInterface::Slot slot) {
  return [slot](SIPTransactions::SIPTransaction &t) { return t.IsTimerRunning(slot); };
}

TEST(ClientInvite, StopsRetransmittingOnAProvisionalAndAcksEveryFailure) {
  ScriptedPeer peer;
  RecordingUserAgent ua;
  ASSERT_TRUE(ua.Start());
  SIP::SIPStack &stack = ua.GetStack();
  stack.StopTimerThread();  // the test steps time
  // Loose-routed through the peer: the request URI names another host.
  const std::string invite = Request("INVITE", "sip:bob@192.0.2.77", ua.Port(), "z9hG4bKack1", "ack@t", 4711,
                                     "Route: <sip:127.0.0.1:" + std::to_string(peer.Port()) + ";lr>\r\n");
  const std::string key = "ICT|ack@t|z9hG4bKack1|INVITE";
  SIPParser::TransactionId id;
  ASSERT_EQ(ua.SendMessage(SIPParser::SIPMessage(invite), id), 1);
  auto got = peer.WaitFor(1, Method("INVITE"), milliseconds(2000));
  ASSERT_EQ(got.size(), 1u);
  const std::string received = got[0].text;
  ASSERT_TRUE(WaitUntil([&] { return TransactionIs(stack, key, Running(SIPTimers::SIPTimerInterface::SlotA)); },
                        milliseconds(2000)));

  peer.SendTo(ua.Port(), Response(received, 180, "callee"));
  ASSERT_TRUE(WaitUntil(
      [&] { return TransactionIs(stack, key, InState(SIPFSM::InviteClientTransaction::Proceeding)); },
      milliseconds(2000)));
  StepTime(stack, milliseconds(2000));  // timer A would fire at 0.5 and 1.5 s

  // The ACK for the 486 leaves after anything those ticks made the
  // transaction send.
  peer.SendTo(ua.Port(), Response(received, 486, "callee"));
  auto acks = peer.WaitFor(1, Method("ACK"), milliseconds(2000));
  ASSERT_EQ(acks.size(), 1u);
  EXPECT_EQ(peer.Matching(Method("INVITE")).size(), 1u);  // no retransmission after the 180

  peer.SendTo(ua.Port(), Response(received, 486, "callee"));
  peer.SendTo(ua.Port(), Response(received, 486, "callee"));
  acks = peer.WaitFor(3, Method("ACK"), milliseconds(2000));
  ASSERT_EQ(acks.size(), 3u);
  // Timer D ends the transaction after it has handled every 486; whatever it
  // sent reaches the peer before a marker written afterwards.
  StepTime(stack, milliseconds(33000));
  ASSERT_TRUE(WaitUntil([&] { return !stack.HasTransaction(key); }, milliseconds(2000)));
  ASSERT_TRUE(FlushTransport(ua, peer));
  EXPECT_EQ(peer.Matching(Method("ACK")).size(), 3u);

  SIPParser::SIPMessage ack = acks[0].Message();
  EXPECT_EQ(ack.GetStartLineText(), "ACK sip:bob@192.0.2.77 SIP/2.0");
  EXPECT_EQ(ack.GetToTag(), "callee");
  SIPParser::Via via;
  ASSERT_TRUE(ack.GetViaAt(0, via));
  EXPECT_EQ(via.GetBranch(), "z9hG4bKack1");
  EXPECT_EQ(ack.GetCSeqNumber(), 4711u);
  EXPECT_EQ(ack.GetCSeqMethod(), "ACK");
  EXPECT_EQ(ack.GetRouteSize(), 1u);
  EXPECT_TRUE(ack.GetBody().empty());

  // The 180 and one 486 went up; the retransmissions did not.
  auto arrivals = ua.WaitFor<SIP::SIPMessageArrival>(2, nullptr, milliseconds(1000));
  EXPECT_EQ(arrivals.size(), 2u);
}

TEST(ClientNonInvite, RetransmitsEveryFourSecondsAfterAProvisional) {
  ScriptedPeer peer;
  RecordingUserAgent ua;
  ASSERT_TRUE(ua.Start());
  SIPParser::TransactionId id;
  ua.SendMessage(SIPParser::SIPMessage(Request("REGISTER", PeerUri(peer), ua.Port(), "z9hG4bKp1", "p@t", 1)), id);
  auto got = peer.WaitFor(1, Method("REGISTER"), milliseconds(2000));
  ASSERT_EQ(got.size(), 1u);
  peer.SendTo(ua.Port(), Response(got[0].text, 100));
  // E was started with 500 ms before the 100; once it fires in Proceeding it
  // runs every 4 s: transmissions at 0, 0.5, 4.5, 8.5 s.
  got = peer.WaitFor(4, Method("REGISTER"), milliseconds(9500));
  ASSERT_EQ(got.size(), 4u);
  EXPECT_NEAR(Seconds(got[1].when, got[2].when), 4.0, 0.25);
  EXPECT_NEAR(Seconds(got[2].when, got[3].when), 4.0, 0.25);
  peer.SendTo(ua.Port(), Response(got[0].text, 200, "reg"));
  ASSERT_EQ(ua.WaitFor<SIP::SIPMessageArrival>(2, nullptr, milliseconds(1000)).size(), 2u);
}

TEST(ServerInvite, TriesAtOnceResendsTheFailureAndAbsorbsTheAck) {
  ScriptedPeer peer;
  RecordingUserAgent ua;
  ASSERT_TRUE(ua.Start());
  const std::string invite =
      Request("INVITE", "sip:bob@127.0.0.1:" + std::to_string(ua.Port()), peer.Port(), "z9hG4bKist", "ist@t", 9);
  peer.SendTo(ua.Port(), invite);
  auto trying = peer.WaitFor(1, Status(100), milliseconds(2000));
  ASSERT_EQ(trying.size(), 1u);
  auto arrivals = ua.WaitFor<SIP::SIPMessageArrival>(1, nullptr, milliseconds(2000));
  ASSERT_EQ(arrivals.size(), 1u);
  SIPParser::SIPMessage request = arrivals[0]->GetMessage();
  SIPParser::Via top;
  ASSERT_TRUE(request.GetViaAt(0, top));
  std::string value;
  EXPECT_TRUE(top.GetParameter("received", value));  // stamped with its source
  EXPECT_TRUE(top.GetParameter("rport", value));
  EXPECT_EQ(value, std::to_string(peer.Port()));

  // A retransmitted INVITE is answered with the last response.
  peer.SendTo(ua.Port(), invite);
  EXPECT_EQ(peer.WaitFor(2, Status(100), milliseconds(2000)).size(), 2u);

  SIPParser::SIPMessage busy;
  request.CreateResponse(busy, 486);
  SIPParser::TransactionId id;
  ASSERT_EQ(ua.SendMessage(busy, id), 1);
  auto busies = peer.WaitFor(3, Status(486), milliseconds(2500));
  ASSERT_EQ(busies.size(), 3u);  // at once, then G at 0.5 and 1.5 s
  EXPECT_NEAR(Seconds(busies[0].when, busies[1].when), 0.5, 0.25);
  EXPECT_NEAR(Seconds(busies[0].when, busies[2].when), 1.5, 0.25);

  SIPParser::SIPMessage response = busies[0].Message();
  std::string ack = Request("ACK", "sip:bob@127.0.0.1:" + std::to_string(ua.Port()), peer.Port(), "z9hG4bKist",
                            "ist@t", 9);
  const std::string to = "To: <sip:bob@127.0.0.1>";
  ack.replace(ack.find(to), to.size(), to + ";tag=" + response.GetToTag());
  peer.SendTo(ua.Port(), ack);
  SIP::SIPStack &stack = ua.GetStack();
  const std::string key = "IST|ist@t|z9hG4bKist|INVITE";
  ASSERT_TRUE(WaitUntil([&] { return stack.GetAckEntryCount() == 0; }, milliseconds(1000)));
  // The ACK confirms the transaction and stops timer G.
  ASSERT_TRUE(WaitUntil(
      [&] { return TransactionIs(stack, key, InState(SIPFSM::InviteServerTransaction::Confirmed)); },
      milliseconds(2000)));
  EXPECT_FALSE(TransactionIs(stack, key, Running(SIPTimers::SIPTimerInterface::SlotG)));
  ASSERT_TRUE(FlushTransport(ua, peer));
  const std::size_t count = peer.Matching(Status(486)).size();
  // INVITE copies are absorbed in Confirmed, until timer I (5 s) ends the
  // transaction; after that a marker shows that nothing more was sent.
  peer.SendTo(ua.Port(), invite);
  ASSERT_TRUE(WaitUntil([&] { return !stack.HasTransaction(key); }, milliseconds(8000)));
  ASSERT_TRUE(FlushTransport(ua, peer));
  EXPECT_EQ(peer.Matching(Status(486)).size(), count);  // no more retransmissions
  EXPECT_EQ(ua.Events<SIP::SIPMessageArrival>().size(), 1u);  // the ACK did not go up
}

// The failure goes up once as written, when first sent; timer G's resends
// of it are reported to nobody (each report carried a copy of the message
// to the user agent's worker, under a flood of unacknowledged INVITEs most
// of its work).
TEST(ServerInvite, ReportsItsFailureWrittenOnceNotForEachResend) {
  ScriptedPeer peer;
  RecordingUserAgent ua;
  ua.SetHandler(AnswerRequests(486));
  ASSERT_TRUE(ua.Start());
  const std::string callId = "resent@t";
  peer.SendTo(ua.Port(), Request("INVITE", "sip:bob@127.0.0.1:" + std::to_string(ua.Port()), peer.Port(),
                                 "z9hG4bKresent", callId, 1));
  ASSERT_EQ(peer.WaitFor(3, Status(486), milliseconds(5000)).size(), 3u);  // at once, then G at 0.5 and 1.5 s
  // The marker is written after the resends, so its report comes after
  // theirs would have.
  ASSERT_TRUE(FlushTransport(ua, peer));
  ASSERT_EQ(ua.WaitFor<SIP::SIPTransportWrite>(
                    1, [](SIP::SIPTransportWrite &e) { return e.GetTransactionId().GetCallId().rfind("flush-", 0) == 0; },
                    milliseconds(5000))
                .size(),
            1u);
  const auto failures = ua.Events<SIP::SIPTransportWrite>([&](SIP::SIPTransportWrite &e) {
    return e.GetTransactionId().GetCallId() == callId && e.GetMessage().GetStatusCode() == 486;
  });
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0]->GetTransactionId().GetPrefix(), "IST");
}

TEST(ClientRequest, EndsWithATransportErrorWhenItCannotBeWritten) {
  RecordingUserAgent ua;
  ASSERT_TRUE(ua.Start());
  SIPParser::SIPMessage request(Request("OPTIONS", "sip:bob@127.0.0.1:9", ua.Port(), "z9hG4bKwe", "we@t", 1));
  request.SetInternalHeader("SENDPROTO", "TCP");  // there is no TCP transport
  SIPParser::TransactionId id;
  ASSERT_EQ(ua.SendMessage(request, id), 1);
  auto errors = ua.WaitFor<SIP::SIPTransportWriteError>(1, nullptr, milliseconds(2000));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0]->GetTransactionId().AsString(), "NICT|we@t|z9hG4bKwe|OPTIONS");
  EXPECT_TRUE(WaitUntil([&] { return ua.GetStack().GetTransactionCount() == 0; }, milliseconds(2000)));
  EXPECT_TRUE(ua.Events<SIP::SIPTimerExpire>().empty());
}

TEST(ClientInvite, CancelGoesWhereTheInviteWentWithItsRoute) {
  ScriptedPeer peer;
  RecordingUserAgent ua;
  ASSERT_TRUE(ua.Start());
  // One INVITE routed through the peer, one sent to the peer by its send address.
  SIPParser::SIPMessage routed(Request("INVITE", "sip:bob@192.0.2.77", ua.Port(), "z9hG4bKc1", "c1@t", 1,
                                       "Route: <sip:127.0.0.1:" + std::to_string(peer.Port()) + ";lr>\r\n"));
  SIPParser::SIPMessage addressed(Request("INVITE", "sip:bob@192.0.2.78", ua.Port(), "z9hG4bKc2", "c2@t", 1));
  addressed.SetInternalHeader("SENDADDR", "127.0.0.1");
  addressed.SetInternalHeader("SENDPORT", std::to_string(peer.Port()));
  addressed.SetInternalHeader("SENDPROTO", "udp");
  for (SIPParser::SIPMessage *invite : {&routed, &addressed}) {
    SIPParser::TransactionId id;
    ASSERT_EQ(ua.SendMessage(*invite, id), 1);
  }
  ASSERT_EQ(peer.WaitFor(2, Method("INVITE"), milliseconds(2000)).size(), 2u);
  EXPECT_TRUE(ua.GetStack().SendCancel(routed));
  EXPECT_TRUE(ua.GetStack().SendCancel(addressed));
  auto cancels = peer.WaitFor(2, Method("CANCEL"), milliseconds(2000));
  ASSERT_EQ(cancels.size(), 2u);
  for (const Datagram &d : cancels) {
    SIPParser::SIPMessage cancel = d.Message();
    EXPECT_EQ(cancel.GetCSeqNumber(), 1u);
    if (cancel.GetCallIdText() == "c1@t") {
      EXPECT_EQ(cancel.GetRouteSize(), 1u);
    }
  }
}

TEST(ServerNonInvite, AnswersARetransmissionWithTheLastResponse) {
  ScriptedPeer peer;
  RecordingUserAgent ua;
  ua.SetHandler(AnswerRequests(200));
  ASSERT_TRUE(ua.Start());
  const std::string bye =
      Request("BYE", "sip:bob@127.0.0.1:" + std::to_string(ua.Port()), peer.Port(), "z9hG4bKbye", "bye@t", 2);
  peer.SendTo(ua.Port(), bye);
  auto oks = peer.WaitFor(1, Status(200), milliseconds(2000));
  ASSERT_EQ(oks.size(), 1u);
  peer.SendTo(ua.Port(), bye);
  oks = peer.WaitFor(2, Status(200), milliseconds(2000));
  ASSERT_EQ(oks.size(), 2u);
  EXPECT_EQ(oks[0].Message().GetToTag(), oks[1].Message().GetToTag());
  EXPECT_EQ(ua.Events<SIP::SIPMessageArrival>().size(), 1u);
}

// A server transaction keeps its final answer for retransmissions of the
// request (and an INVITE's for timer G): each copy on the wire is the first
// one byte for byte, and stays scrambled when the request was.
TEST(ServerTransactions, RepeatTheirFinalAnswerByteForByte) {
  ScriptedPeer peer;
  RecordingUserAgent ua;
  ua.SetHandler([](RecordingUserAgent &self, SIP::SIPStackEvent &event) {
    auto *arrival = dynamic_cast<SIP::SIPMessageArrival *>(&event);
    if (arrival == nullptr || !arrival->GetMessage().IsRequest()) return;
    SIPParser::SIPMessage response;
    arrival->GetMessage().CreateResponse(response, arrival->GetMessage().IsInvite() ? 486 : 200);
    response.SetContentType("text/plain");
    response.SetBody("kept while the transaction waits\r\n");
    SIPParser::TransactionId id;
    self.SendMessage(response, id);
  });
  ASSERT_TRUE(ua.Start());
  auto scramble = [](const std::string &text) {
    std::vector<std::uint8_t> out;
    SIPParser::ScrambleBytes(std::vector<std::uint8_t>(text.begin(), text.end()), out, SIPTransports::GetScrambleKey(),
                             SIPTransports::GetScrambleTailKey(), true);
    return std::string(out.begin(), out.end());
  };
  const struct {
    const char *method;
    bool scrambled;
    std::size_t copies;  // the first answer, the one to the request sent again, and timer G's
  } cases[] = {{"OPTIONS", false, 2}, {"OPTIONS", true, 2}, {"INVITE", false, 3}, {"INVITE", true, 3}};
  int n = 0;
  for (const auto &c : cases) {
    const std::string callId = "repeat-" + std::to_string(++n) + "@t";
    const std::string request =
        Request(c.method, "sip:bob@127.0.0.1:" + std::to_string(ua.Port()), peer.Port(), "z9hG4bK" + callId, callId, 1);
    const std::string wire = c.scrambled ? scramble(request) : request;
    // The final answers to this request, unscrambled to be recognised.
    auto finals = [&] {
      std::vector<std::string> out;
      for (const Datagram &d : peer.Received()) {
        const std::string plain = c.scrambled ? scramble(d.text) : d.text;
        SIPParser::SIPMessage m(plain);
        if (!m.IsRequest() && m.GetStatusCode() >= 200 && m.GetCallIdText() == callId) out.push_back(d.text);
      }
      return out;
    };
    peer.SendTo(ua.Port(), wire);
    ASSERT_TRUE(WaitUntil([&] { return finals().size() >= 1; }, milliseconds(3000))) << c.method;
    peer.SendTo(ua.Port(), wire);
    ASSERT_TRUE(WaitUntil([&] { return finals().size() >= c.copies; }, milliseconds(5000))) << c.method;
    const std::vector<std::string> got = finals();
    EXPECT_EQ(got[0].rfind("SIP/2.0 ", 0) == 0, !c.scrambled) << c.method;
    for (std::size_t i = 1; i < got.size(); ++i)
      EXPECT_EQ(got[i], got[0]) << c.method << (c.scrambled ? " scrambled" : "") << ", copy " << i;
  }
}

// Requests larger than a small read buffer arrive whole and are answered:
// RFC 4475's long request (relayed to the stack through the peer, which
// adds its own Via on top) and INVITEs whose SDP fills a datagram up to the
// largest UDP payload over IPv4.
TEST(LargeRequests, AreReadWholeAndAnswered) {
  ScriptedPeer peer;
  RecordingUserAgent ua;
  ua.SetHandler(AnswerRequests(200));
  ASSERT_TRUE(ua.Start());
  const std::string uri = "sip:bob@127.0.0.1:" + std::to_string(ua.Port());

  std::string longreq = testsupport::TortureBytes("longreq");
  ASSERT_GT(longreq.size(), 2048u);
  const std::size_t firstLine = longreq.find("\r\n") + 2;
  longreq.insert(firstLine, "Via: SIP/2.0/UDP 127.0.0.1:" + std::to_string(peer.Port()) + ";branch=z9hG4bKlongreq\r\n");

  auto invite = [&](const std::string &callId, std::size_t datagramSize) {
    const std::string head =
        Request("INVITE", uri, peer.Port(), "z9hG4bK" + callId, callId, 1, "Content-Type: application/sdp\r\n");
    std::string sdp =
        "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
        "m=audio 40000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";
    // Content-Length grows by a few digits; the attributes fill the rest.
    const std::size_t room = datagramSize - head.size() - 8;
    for (int i = 0; sdp.size() + 64 <= room; ++i)
      sdp += "a=x-filler-" + std::to_string(i) + ":" + std::string(40, 'f') + "\r\n";
    std::string text =
        Replaced(head, "Content-Length: 0\r\n\r\n", "Content-Length: " + std::to_string(sdp.size()) + "\r\n\r\n") + sdp;
    return std::make_pair(text, sdp);
  };
  const auto small = invite("sdp-4k@t", 4096);
  const auto largest = invite("sdp-64k@t", 65507);
  ASSERT_LE(largest.first.size(), 65507u);
  ASSERT_GT(largest.first.size(), 65000u);

  const struct {
    std::string text;
    std::string body;
  } cases[] = {{longreq, SIPParser::SIPMessage(testsupport::TortureBytes("longreq")).GetBody()},
               {small.first, small.second},
               {largest.first, largest.second}};
  for (const auto &c : cases) {
    const std::string callId = SIPParser::SIPMessage(c.text).GetCallIdText();
    ASSERT_FALSE(callId.empty());
    ASSERT_TRUE(peer.SendTo(ua.Port(), c.text)) << c.text.size();
    auto withCallId = [&](SIPParser::SIPMessage &m) {
      return !m.IsRequest() && m.GetStatusCode() == 200 && m.GetCallIdText() == callId;
    };
    EXPECT_EQ(peer.WaitFor(1, withCallId, milliseconds(5000)).size(), 1u) << c.text.size() << " bytes";
    // The handler answers before the event is recorded: waited for, not read.
    auto arrivals = ua.WaitFor<SIP::SIPMessageArrival>(
        1, [&](SIP::SIPMessageArrival &e) { return e.GetMessage().GetCallIdText() == callId; }, milliseconds(5000));
    ASSERT_EQ(arrivals.size(), 1u) << c.text.size() << " bytes";
    EXPECT_EQ(arrivals[0]->GetMessage().GetBody(), c.body) << c.text.size() << " bytes";
  }
}

TEST(Load, AThousandTransactionsAtOnceEndCleanly) {
  ScriptedPeer peer;
  peer.SetResponder([](ScriptedPeer &self, const Datagram &d) {
    SIPParser::SIPMessage m = d.Message();
    if (!m.IsRequest()) return;
    SIPParser::Via via;
    if (!m.GetViaAt(0, via)) return;
    self.SendTo(via.GetPort(), Response(d.text, 200, "load"));
  });
  RecordingUserAgent ua;
  ASSERT_TRUE(ua.Start());
  constexpr int kCount = 1000;
  for (int i = 0; i < kCount; ++i) {
    SIPParser::TransactionId id;
    ua.SendMessage(SIPParser::SIPMessage(Request("OPTIONS", PeerUri(peer), ua.Port(), "z9hG4bKload" + std::to_string(i),
                                                 "load-" + std::to_string(i) + "@t", 1)),
                   id);
  }
  auto finals = ua.WaitFor<SIP::SIPMessageArrival>(kCount, nullptr, milliseconds(20000));
  EXPECT_EQ(finals.size(), static_cast<std::size_t>(kCount));
  // Timer K (5 s) ends each of them.
  EXPECT_TRUE(WaitUntil([&] { return ua.GetStack().GetTransactionCount() == 0; }, milliseconds(10000)));
  EXPECT_TRUE(WaitUntil([&] { return ua.GetStack().GetTimerCount() == 0; }, milliseconds(2000)));
}

TEST(Lifecycle, StartsAndStopsAHundredTimes) {
  for (int i = 0; i < 100; ++i) {
    RecordingUserAgent ua;
    ASSERT_TRUE(ua.Start()) << i;
    if (i % 10 == 0) {
      ScriptedPeer peer;
      SIPParser::TransactionId id;
      ua.SendMessage(SIPParser::SIPMessage(Request("OPTIONS", PeerUri(peer), ua.Port(), "z9hG4bKlc" + std::to_string(i),
                                                   "lc@t", 1)),
                     id);
      peer.WaitFor(1, Method("OPTIONS"), milliseconds(1000));
    }
    ua.Terminate();
  }
}

TEST(Lifecycle, StopsUnderTrafficWithoutAHang) {
  for (int round = 0; round < 5; ++round) {
    ScriptedPeer peer;
    auto ua = std::make_unique<RecordingUserAgent>();
    ASSERT_TRUE(ua->Start(2));
    const std::uint16_t port = ua->Port();
    std::atomic<bool> stop{false};
    std::thread flood([&] {
      for (int i = 0; !stop; ++i) {
        peer.SendTo(port, Request("OPTIONS", "sip:bob@127.0.0.1", peer.Port(), "z9hG4bKfl" + std::to_string(i),
                                  "fl-" + std::to_string(i) + "@t", 1));
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
    for (int i = 0; i < 50; ++i) {
      SIPParser::TransactionId id;
      ua->SendMessage(SIPParser::SIPMessage(Request("OPTIONS", PeerUri(peer), port, "z9hG4bKout" + std::to_string(i),
                                                    "out-" + std::to_string(i) + "@t", 1)),
                      id);
    }
    std::this_thread::sleep_for(milliseconds(200));
    const auto start = Clock::now();
    ua->Terminate();
    ua.reset();
    EXPECT_LT(Clock::now() - start, milliseconds(3000)) << round;
    stop = true;
    flood.join();
  }
}

// Requests handed to the transaction layer just before Terminate still
// leave: the transports close only once the transactions have passed on
// what they were given.
TEST(Lifecycle, RequestsSentJustBeforeTerminateStillLeave) {
  constexpr int kCount = 500;
  ScriptedPeer peer;
  RecordingUserAgent ua;
  ASSERT_TRUE(ua.Start());
  for (int i = 0; i < kCount; ++i) {
    SIPParser::TransactionId id;
    ua.SendMessage(SIPParser::SIPMessage(Request("OPTIONS", PeerUri(peer), ua.Port(), "z9hG4bKlast" + std::to_string(i),
                                                 "last-" + std::to_string(i) + "@t", 1)),
                   id);
  }
  ua.Terminate();
  // Each request counts once: its retransmissions (the peer does not
  // answer) are the same request again.
  std::set<std::string> requests;
  std::size_t read = 0;
  EXPECT_TRUE(WaitUntil(
      [&] {
        const std::vector<Datagram> received = peer.Received();
        for (; read < received.size(); ++read) {
          SIPParser::SIPMessage m = received[read].Message();
          if (IsMethod(m, "OPTIONS")) requests.insert(m.GetCallIdText());
        }
        return requests.size() >= kCount;
      },
      milliseconds(20000)));
  EXPECT_EQ(requests.size(), static_cast<std::size_t>(kCount));
}

TEST(UserAgent, StartsWorkersOnceAndDeliversEventsQueuedBeforeTerminate) {
  RecordingUserAgent ua;
  ASSERT_TRUE(ua.Start(3));
  EXPECT_EQ(ua.GetWorkerCount(), 3u);
  ua.Initialize(5);  // listens again (the port is taken, so that fails) but starts no worker
  EXPECT_EQ(ua.GetWorkerCount(), 3u);
  for (auto &w : ua.GetWorkers()) {
    EXPECT_EQ(w->GetThreadName(), "UserAgent");
    EXPECT_EQ(w->GetStackSize(), plat::Thread::MinimumStackSize);
  }
  for (int i = 0; i < 20; ++i)
    ua.GetStack().OnUnknownTransaction(
        SIPParser::SIPMessage(Response(Request("BYE", "sip:x@127.0.0.1", 5060, "z9hG4bKu", "u@t", 1), 200)), 1);
  ua.Terminate();
  EXPECT_TRUE(WaitUntil([&] { return ua.Events<SIP::SIPUnknownTransaction>().size() == 20; }, milliseconds(2000)));
  EXPECT_TRUE(ua.Events<SIP::SIPStackExit>().empty());
}

TEST(UserAgent, InitializeWithZeroStartsOneWorker) {
  RecordingUserAgent ua;
  ASSERT_TRUE(ua.Start(0));
  EXPECT_EQ(ua.GetWorkerCount(), 1u);
}

TEST(UserAgent, StopsWorkersStartedAfterATerminate) {
  const auto start = Clock::now();
  {
    RecordingUserAgent ua;
    ua.Terminate();  // no worker yet: no exit event
    ASSERT_TRUE(ua.Start(2));
  }
  EXPECT_LT(Clock::now() - start, milliseconds(3000));
}

TEST(Stack, ChoosesTheTransportFromSendProto) {
  const struct {
    const char *proto;
    std::int32_t selector;
  } cases[] = {{"TCP", 9}, {"udp", 3}, {"UDP", 3}, {"tls", 14}, {"sctp", 0}, {nullptr, 0}};
  for (const auto &c : cases) {
    SIPParser::SIPMessage m(Request("OPTIONS", "sip:x@127.0.0.1", 5060, "z9hG4bKs", "s@t", 1));
    if (c.proto != nullptr) m.SetInternalHeader("SENDPROTO", c.proto);
    EXPECT_EQ(SIP::SIPStack::SelectorFor(m), c.selector) << (c.proto ? c.proto : "none");
  }
  SIPParser::SIPMessage lower(Request("OPTIONS", "sip:x@127.0.0.1", 5060, "z9hG4bKs", "s@t", 1));
  lower.SetInternalHeader("sendproto", "TCP");  // the name is compared exactly
  EXPECT_EQ(SIP::SIPStack::SelectorFor(lower), 0);
}

TEST(Stack, ExitEventsFollowTheEventsQueuedBeforeThem) {
  SIP::SIPStack stack;
  SIPParser::SIPMessage ok(Response(Request("BYE", "sip:x@127.0.0.1", 5060, "z9hG4bKe", "e@t", 1), 200));
  for (int i = 0; i < 3; ++i) stack.OnUnknownTransaction(ok, 1);
  stack.Terminate(2);
  std::vector<std::int32_t> kinds;
  while (auto event = stack.DequeueStackEvent(milliseconds(100))) kinds.push_back(event->GetKind());
  EXPECT_EQ(kinds, (std::vector<std::int32_t>{1, 1, 1, 6, 6}));
}

TEST(StackEvents, PrintThemselves) {
  SIPParser::SIPMessage ok(Response(Request("BYE", "sip:x@127.0.0.1", 5060, "z9hG4bKp", "p@t", 1), 200));
  const SIPParser::TransactionId id("NICT|p@t|z9hG4bKp|BYE");
  EXPECT_EQ(SIP::SIPStackExit().AsString(), "Event(SIPStackExit)");
  EXPECT_EQ(SIP::SIPUnknownTransaction(ok, 1).AsString(), "Event(SIPUnknownTransaction) ");
  EXPECT_EQ(SIP::SIPMessageArrival(ok, id).AsString(), "Event(SIPMessageArrival) NICT|p@t|z9hG4bKp|BYE");
  EXPECT_EQ(SIP::SIPTimerExpire(id, "ua", 6).AsString(), "Event(SIPTimerExpire) NICT|p@t|z9hG4bKp|BYE");
  EXPECT_EQ(SIP::SIPTransportWriteError(ok, id, 0).AsString(), "Event(SIPTransportWriteError) NICT|p@t|z9hG4bKp|BYE");
  EXPECT_EQ(SIP::SIPStackEvent(4, id, "").AsString(), "Event(4) NICT|p@t|z9hG4bKp|BYE");
}

}  // namespace
}  // namespace stacktest

namespace stacktest {
namespace {

// Keeps the lines a logger writes at its level.
class CaptureLines : public Tools::LoggingDestination {
 public:
  CaptureLines() : LoggingDestination(nullptr, 0, false) { SetLevel(5); }
  void Write(const char *, int, unsigned level, const std::string &header, const std::string &message) override {
    if (level > GetLevel()) return;
    std::lock_guard lock(mutex_);
    lines_.push_back(header + "| " + message);
  }
  bool Has(const std::string &part) {
    std::lock_guard lock(mutex_);
    for (const auto &line : lines_)
      if (line.find(part) != std::string::npos) return true;
    return false;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

TEST(StackLog, WritesTransmitReceiveAndTransactionLines) {
  ScriptedPeer peer;
  peer.SetResponder([](ScriptedPeer &self, const Datagram &d) {
    SIPParser::SIPMessage m = d.Message();
    if (m.IsRequest()) self.SendTo(d.fromPort, Response(d.text, 200, "log"));
  });
  RecordingUserAgent ua;
  auto capture = std::make_shared<CaptureLines>();
  ua.GetStack().SetDestination(capture);
  ASSERT_TRUE(ua.Start());
  const std::string target = "sip:bob@127.0.0.1:" + std::to_string(peer.Port());
  SIPParser::TransactionId id;
  ua.SendMessage(SIPParser::SIPMessage(Request("OPTIONS", target, ua.Port(), "z9hG4bKlog", "log@t", 5)), id);
  ASSERT_EQ(ua.WaitFor<SIP::SIPMessageArrival>(1, nullptr, milliseconds(2000)).size(), 1u);

  // The transaction writes its line for the answer once it has handed the
  // answer on, so that line is awaited, not expected at once.
  EXPECT_TRUE(WaitUntil([&] { return capture->Has("TRANSACTION: (NICT) SIP/2.0 200 OK State: 1"); },
                        milliseconds(10000)));
  const std::string peerPort = std::to_string(peer.Port());
  EXPECT_TRUE(capture->Has("KVX DBG: [log@t]"));
  EXPECT_TRUE(capture->Has("TRANSMIT:  REQ: OPTIONS (5)\n TO: sip:bob@127.0.0.1"));
  EXPECT_TRUE(capture->Has(" XOR: FALSE\n DST: 127.0.0.1 PORT: " + peerPort));
  EXPECT_TRUE(capture->Has("RECEIVE: RESPONSE: SIP/2.0 200 OK\n TO: sip:bob@127.0.0.1"));
  EXPECT_TRUE(capture->Has(" REQ: OPTIONS (5)\n XOR: FALSE\nSRC: 127.0.0.1 PORT: " + peerPort));
  EXPECT_TRUE(capture->Has("TRANSACTION: (NICT) OPTIONS " + target + " SIP/2.0 State: 0"));
  EXPECT_TRUE(capture->Has("TRANSACTION: (NICT) SIP/2.0 200 OK State: 1"));
}

}  // namespace
}  // namespace stacktest
