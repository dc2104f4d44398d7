// The four state machines and the routing of the transaction manager, with
// the test playing the transport: what a transaction sends is recorded, and
// echoes and received messages are fed in by hand.
#include "transaction/FakeLayer.h"
#include "transaction/InviteClientTransaction.h"
#include "transaction/InviteServerTransaction.h"
#include "transaction/NoneInviteClientTransaction.h"
#include "transaction/NoneInviteServerTransaction.h"
#include "transaction/SIPEvent.h"

#include <gtest/gtest.h>

namespace stacktest {
namespace {

using SIPFSM::InviteClientTransaction;
using SIPFSM::InviteServerTransaction;
using SIPFSM::NoneInviteClientTransaction;
using SIPFSM::NoneInviteServerTransaction;
using SIPTimers::SIPTimerInterface;
using SIPTransactions::SIPTimerEvent;

// The registration runs during static initialization because the result initializes a
// namespace-scope constant, so the environment is in place before any test of this file runs.
const ::testing::Environment *const quiet = ::testing::AddGlobalTestEnvironment(new QuietLogs);

// Swaps the start line for the given one and keeps everything from the first CRLF on. For example,
// "SIP/2.0 180 Ringing\r\nVia: …" with "SIP/2.0 700 Beyond" gives "SIP/2.0 700 Beyond\r\nVia: …".
// Text without a CRLF makes substr throw std::out_of_range.
std::string WithStatusLine(const std::string &text, const std::string &line) {
  return line + text.substr(text.find("\r\n"));
}

// Appends ";tag=" plus the tag to the first exact occurrence of the To header text. This lets a
// hand-built ACK carry the To tag of the response it acknowledges. If the text lacks that exact To
// value, find yields npos and replace throws.
std::string WithToTag(const std::string &text, const std::string &tag) {
  const std::string to = "To: <sip:bob@127.0.0.1>";
  std::string out = text;
  out.replace(out.find(to), to.size(), to + ";tag=" + tag);
  return out;
}

// The request URI and the Route point away from loopback, so the ACK and CANCEL checks can show
// which of the INVITE's fields they copy. These include the branch, the CSeq 4711 and this one
// Route.
const std::string kInvite = Request("INVITE", "sip:bob@192.0.2.9", 5070, "z9hG4bKict1", "ict-1@test", 4711,
                                    "Route: <sip:127.0.0.1:5099;lr>\r\n");
// Keys read prefix|Call-ID|branch|method, built from the INVITE's Call-ID and branch, and they
// must match the key each sent message is recorded under.
const std::string kIctKey = "ICT|ict-1@test|z9hG4bKict1|INVITE";

// False both when no transaction is filed under the key and when the slot is idle, so a false
// alone does not prove the transaction still exists.
bool TimerRunning(FakeLayer &layer, const std::string &key, SIPTimerInterface::Slot slot) {
  auto ref = layer.FindTransaction(key);
  return ref && ref->IsTimerRunning(slot);
}

TEST(InviteClient, RunsThroughCallingProceedingAndCompletedWithOneAckPerFailure) {
  FakeLayer layer;
  ASSERT_EQ(layer.Send(kInvite), 1);
  // Each step asks Sent for the count it expects and still checks the size, so a shortfall fails
  // the assertion instead of indexing past the end.
  auto sent = layer.Sent(1);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].key, kIctKey);
  // Sending alone leaves the transaction Idle with no retransmission timer; it starts counting
  // only once its own INVITE comes back as written.
  ASSERT_TRUE(layer.WaitState(kIctKey, InviteClientTransaction::Idle));
  EXPECT_FALSE(TimerRunning(layer, kIctKey, SIPTimerInterface::SlotA));  // no timer before the echo

  // Feeding back the written copy is what moves Idle to Calling and starts timers A and B.
  layer.Echo(sent[0].message);
  ASSERT_TRUE(layer.WaitState(kIctKey, InviteClientTransaction::Calling));
  EXPECT_TRUE(TimerRunning(layer, kIctKey, SIPTimerInterface::SlotA));
  EXPECT_TRUE(TimerRunning(layer, kIctKey, SIPTimerInterface::SlotB));

  // A provisional response stops both A and B, moves to Proceeding and is passed up once.
  layer.Receive(Response(kInvite, 180, "callee"));
  ASSERT_TRUE(layer.WaitState(kIctKey, InviteClientTransaction::Proceeding));
  EXPECT_FALSE(TimerRunning(layer, kIctKey, SIPTimerInterface::SlotA));
  EXPECT_FALSE(TimerRunning(layer, kIctKey, SIPTimerInterface::SlotB));
  EXPECT_EQ(layer.Up(1).size(), 1u);

  // The failure moves to Completed and starts D, and the transaction itself writes the ACK as the
  // second sent message. The ACK takes the To tag from the 486 and the branch, CSeq number, Route
  // and request URI from the INVITE. It also has Max-Forwards 70 and no body.
  layer.Receive(Response(kInvite, 486, "callee"));
  ASSERT_TRUE(layer.WaitState(kIctKey, InviteClientTransaction::Completed));
  EXPECT_TRUE(TimerRunning(layer, kIctKey, SIPTimerInterface::SlotD));
  sent = layer.Sent(2);
  ASSERT_EQ(sent.size(), 2u);
  SIPParser::SIPMessage ack = sent[1].message;
  ASSERT_TRUE(ack.IsAck());
  EXPECT_EQ(ack.GetToTag(), "callee");
  SIPParser::Via via;
  ASSERT_TRUE(ack.GetViaAt(0, via));
  EXPECT_EQ(via.GetBranch(), "z9hG4bKict1");
  EXPECT_EQ(ack.GetCSeqNumber(), 4711u);
  EXPECT_EQ(ack.GetCSeqMethod(), "ACK");
  std::string value;
  ASSERT_TRUE(ack.GetHeaderValue("Max-Forwards", value));
  EXPECT_EQ(value, "70");
  EXPECT_TRUE(ack.GetBody().empty());
  EXPECT_EQ(ack.GetRouteSize(), 1u);
  EXPECT_EQ(ack.GetStartLineText(), "ACK sip:bob@192.0.2.9 SIP/2.0");

  // A retransmitted 486 is acknowledged again and not passed up.
  layer.Receive(Response(kInvite, 486, "callee"));
  // The third sent message is a second ACK, while Up stays at two: the 180 and the first 486.
  EXPECT_EQ(layer.Sent(3).size(), 3u);
  ASSERT_TRUE(layer.WaitState(kIctKey, InviteClientTransaction::Completed));
  EXPECT_EQ(layer.Up().size(), 2u);

  // The written copy of the ACK finds no transaction and goes up as unknown, sent.
  layer.Echo(sent[1].message);
  auto unknown = layer.Unknown(1);
  ASSERT_EQ(unknown.size(), 1u);
  EXPECT_EQ(unknown[0].kind, 0);
}

// In Accepted every 200 goes up, here two, and the transaction writes nothing after the INVITE.
TEST(InviteClient, PassesUpEveryTwoHundredInAccepted) {
  FakeLayer layer;
  layer.Send(kInvite);
  layer.Echo(layer.Sent(1)[0].message);
  ASSERT_TRUE(layer.WaitState(kIctKey, InviteClientTransaction::Calling));
  layer.Receive(Response(kInvite, 200, "callee"));
  ASSERT_TRUE(layer.WaitState(kIctKey, InviteClientTransaction::Accepted));
  layer.Receive(Response(kInvite, 200, "callee"));
  EXPECT_EQ(layer.Up(2).size(), 2u);
  EXPECT_EQ(layer.Sent().size(), 1u);  // no ACK: the user agent sends it
}

// A 404 arriving while still Idle jumps straight to Completed and is acknowledged. GetTimer
// returning nullptr shows A and B were never created, not merely stopped.
TEST(InviteClient, HandlesAFinalResponseThatOvertakesTheEcho) {
  FakeLayer layer;
  layer.Send(kInvite);
  ASSERT_EQ(layer.Sent(1).size(), 1u);
  layer.Receive(Response(kInvite, 404, "callee"));
  ASSERT_TRUE(layer.WaitState(kIctKey, InviteClientTransaction::Completed));
  EXPECT_EQ(layer.Up(1).size(), 1u);
  auto sent = layer.Sent(2);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_TRUE(sent[1].message.IsAck());
  auto ref = layer.FindTransaction(kIctKey);
  ASSERT_TRUE(ref);
  EXPECT_EQ(ref->GetTimer(SIPTimerInterface::SlotA), nullptr);  // A and B never ran
  EXPECT_EQ(ref->GetTimer(SIPTimerInterface::SlotB), nullptr);
}

// Each odd status is spliced into a 180 with WithStatusLine. Being dropped means the state stays
// Calling, A and B keep running and nothing is passed up.
TEST(InviteClient, DropsAStatusOutsideOneHundredToSixHundredNinetyNine) {
  FakeLayer layer;
  layer.Send(kInvite);
  layer.Echo(layer.Sent(1)[0].message);
  ASSERT_TRUE(layer.WaitState(kIctKey, InviteClientTransaction::Calling));
  for (const char *line : {"SIP/2.0 700 Beyond", "SIP/2.0 099 Below"}) {
    const std::string odd = WithStatusLine(Response(kInvite, 180, "callee"), line);
    layer.Receive(odd);
    ASSERT_TRUE(layer.WaitState(kIctKey, InviteClientTransaction::Calling)) << line;
    EXPECT_TRUE(TimerRunning(layer, kIctKey, SIPTimerInterface::SlotA)) << line;
    EXPECT_TRUE(TimerRunning(layer, kIctKey, SIPTimerInterface::SlotB)) << line;
  }
  EXPECT_TRUE(layer.Up().empty());
}

// A client transaction whose request cannot be written ends at once and
// reports nothing: the user agent has the write-error event.
void ExpectEndWhenTheWriteFails(const std::string &request, const std::string &key) {
  // Shared by both client kinds. The write error is reported with the message as sent and an id
  // rebuilt from the key string.
  FakeLayer layer;
  layer.Send(request);
  auto sent = layer.Sent(1);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(layer.ProcessWriteError(sent[0].message, SIPParser::TransactionId(key)));
  // Ending means the key leaves the table; Reports staying empty shows no timeout or other report
  // was raised.
  EXPECT_TRUE(layer.WaitGone(key));
  EXPECT_TRUE(layer.Reports().empty());
}

TEST(InviteClient, EndsWhenItsWriteFails) { ExpectEndWhenTheWriteFails(kInvite, kIctKey); }

// A REGISTER is a non-INVITE request, so its key carries the NICT prefix.
const std::string kRegister = Request("REGISTER", "sip:127.0.0.1", 5070, "z9hG4bKnict1", "nict-1@test", 7);
const std::string kNictKey = "NICT|nict-1@test|z9hG4bKnict1|REGISTER";

TEST(NonInviteClient, CompletesOnAFinalResponseBeforeOrAfterTheEcho) {
  // Covers both orders. With the echo first the path runs Trying (timer E) and then Proceeding on
  // a 100. Otherwise the 200 meets a transaction whose request was never echoed.
  for (bool echoFirst : {true, false}) {
    FakeLayer layer;
    layer.Send(kRegister);
    auto sent = layer.Sent(1);
    ASSERT_EQ(sent.size(), 1u);
    if (echoFirst) {
      layer.Echo(sent[0].message);
      ASSERT_TRUE(layer.WaitState(kNictKey, NoneInviteClientTransaction::Trying));
      EXPECT_TRUE(TimerRunning(layer, kNictKey, SIPTimerInterface::SlotE));
      layer.Receive(Response(kRegister, 100));
      ASSERT_TRUE(layer.WaitState(kNictKey, NoneInviteClientTransaction::Proceeding));
    }
    layer.Receive(Response(kRegister, 200, "reg"));
    ASSERT_TRUE(layer.WaitState(kNictKey, NoneInviteClientTransaction::Completed)) << echoFirst;
    EXPECT_TRUE(TimerRunning(layer, kNictKey, SIPTimerInterface::SlotK));
    EXPECT_FALSE(TimerRunning(layer, kNictKey, SIPTimerInterface::SlotE));
    EXPECT_FALSE(TimerRunning(layer, kNictKey, SIPTimerInterface::SlotF));
    // Retransmitted responses are absorbed.
    layer.Receive(Response(kRegister, 200, "reg"));
    ASSERT_TRUE(layer.WaitState(kNictKey, NoneInviteClientTransaction::Completed));
    // With the echo first the 100 and the 200 went up, otherwise only the 200; the retransmitted
    // 200 adds nothing either way.
    EXPECT_EQ(layer.Up().size(), echoFirst ? 2u : 1u);
  }
}

TEST(NonInviteClient, EndsWhenItsWriteFailsWithoutWaitingForItsLifespan) {
  ExpectEndWhenTheWriteFails(kRegister, kNictKey);
}

const std::string kServerInvite = Request("INVITE", "sip:bob@127.0.0.1", 5080, "z9hG4bKist1", "ist-1@test", 1);
const std::string kIstKey = "IST|ist-1@test|z9hG4bKist1|INVITE";

TEST(InviteServer, AnswersWithTryingResendsTheLastResponseAndTakesTheAck) {
  FakeLayer layer;
  // A received INVITE is answered at once by a 100 filed under the IST key and passed up once.
  ASSERT_EQ(layer.Receive(kServerInvite), 1);
  auto sent = layer.Sent(1);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].message.GetStatusCode(), 100);
  EXPECT_EQ(sent[0].key, kIstKey);
  EXPECT_EQ(layer.Up(1).size(), 1u);

  // The written copy of the 100 reaches the same transaction and is absorbed.
  EXPECT_EQ(layer.Echo(sent[0].message), 1);
  // A retransmitted INVITE gets the 100 again.
  layer.Receive(kServerInvite);
  // Each retransmitted INVITE before a final answer earns another copy of the 100.
  sent = layer.Sent(2);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].message.GetStatusCode(), 100);

  const std::string busy = Response(kServerInvite, 486, "callee");
  // The user agent's final answer moves to Completed, files one ACK table entry and starts G and
  // H.
  layer.Send(busy);
  ASSERT_TRUE(layer.WaitState(kIstKey, InviteServerTransaction::Completed));
  EXPECT_EQ(layer.GetAckEntryCount(), 1u);
  EXPECT_TRUE(TimerRunning(layer, kIstKey, SIPTimerInterface::SlotG));
  EXPECT_TRUE(TimerRunning(layer, kIstKey, SIPTimerInterface::SlotH));

  layer.Receive(kServerInvite);
  // Index 2 is the 486 the user agent sent, and index 3 is the copy resent for the retransmitted
  // INVITE.
  sent = layer.Sent(4);
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[2].message.GetStatusCode(), 486);
  EXPECT_EQ(sent[3].message.GetStatusCode(), 486);

  // The ACK reuses the INVITE's branch, Call-ID and CSeq number, and WithToTag gives it the 486's
  // To tag.
  std::string ack = Request("ACK", "sip:bob@127.0.0.1", 5080, "z9hG4bKist1", "ist-1@test", 1);
  ack = WithToTag(ack, "callee");
  EXPECT_EQ(layer.Receive(ack), 1);
  ASSERT_TRUE(layer.WaitState(kIstKey, InviteServerTransaction::Confirmed));
  EXPECT_FALSE(TimerRunning(layer, kIstKey, SIPTimerInterface::SlotG));
  EXPECT_TRUE(TimerRunning(layer, kIstKey, SIPTimerInterface::SlotI));
  EXPECT_EQ(layer.GetAckEntryCount(), 0u);
  EXPECT_EQ(layer.Up().size(), 1u);  // the ACK is absorbed

  // A second copy of the ACK goes up as unknown, received.
  EXPECT_EQ(layer.Receive(ack), 0);
  auto unknown = layer.Unknown(1);
  ASSERT_EQ(unknown.size(), 1u);
  EXPECT_EQ(unknown[0].kind, 1);
}

TEST(ServerTransactions, AnswerAScrambledRequestScrambled) {
  for (const char *method : {"INVITE", "OPTIONS"}) {
    FakeLayer layer;
    // SetXORHash marks the incoming request. ProcessMessage takes true for this incoming request
    // and false for the outgoing answer, as elsewhere in this file.
    SIPParser::SIPMessage request(Request(method, "sip:bob@127.0.0.1", 5080, "z9hG4bKxor", "xor@test", 1));
    request.SetXORHash(true);
    SIPParser::TransactionId id;
    ASSERT_EQ(layer.ProcessMessage(request, id, true, nullptr), 1);
    ASSERT_EQ(layer.Up(1).size(), 1u);
    // The user agent's answer carries no mark of its own.
    SIPParser::SIPMessage plain(Request(method, "sip:bob@127.0.0.1", 5080, "z9hG4bKxor", "xor@test", 1));
    SIPParser::SIPMessage answer;
    plain.CreateResponse(answer, 486);
    ASSERT_FALSE(answer.HasXORHash());
    layer.ProcessMessage(answer, id, false, nullptr);
    // An INVITE server writes its automatic 100 and then the 486, while OPTIONS writes only the
    // 486. Every message written carries the mark taken from the request.
    const auto sent = layer.Sent(std::string(method) == "INVITE" ? 2 : 1);
    ASSERT_FALSE(sent.empty()) << method;
    for (const auto &s : sent) EXPECT_TRUE(s.message.HasXORHash()) << method << " " << s.message.GetStatusCode();
    EXPECT_EQ(sent.back().message.GetStatusCode(), 486) << method;
  }
}

TEST(InviteServer, LeavesTheAckTableWhenItsLifespanEndsIt) {
  FakeLayer layer;
  layer.Receive(kServerInvite);
  layer.Send(Response(kServerInvite, 603, "callee"));
  ASSERT_TRUE(layer.WaitState(kIstKey, InviteServerTransaction::Completed));
  ASSERT_EQ(layer.GetAckEntryCount(), 1u);

  auto ref = layer.FindTransaction(kIstKey);
  ASSERT_TRUE(ref);
  // The lifespan event is queued by hand, so the test needs neither the timer thread nor five
  // minutes of waiting.
  ref->EnqueueEvent(std::make_unique<SIPTransactions::SIPEvent>(SIPTimerEvent(SIPTimerEvent::LifeSpan, 300000)));
  auto reports = layer.Reports(1);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].kind, SIPTimerEvent::LifeSpan);
  // Ending by lifespan must also remove the transaction's ACK table entry, not only its table key.
  EXPECT_TRUE(layer.WaitGone(kIstKey));
  EXPECT_EQ(layer.GetAckEntryCount(), 0u);
}

TEST(InviteServer, AnEndingTransactionTakesOnlyItsOwnAckEntry) {
  // Three refused INVITEs wait for their ACKs; the middle one ends by the
  // timer. Its entry goes (an ACK for it afterwards finds nothing and goes
  // up as unknown), the entries of the other two stay and still take theirs.
  const struct {
    std::int32_t timer;
    std::int64_t interval;
  } endings[] = {{SIPTimerEvent::TimerH, 32000}, {SIPTimerEvent::LifeSpan, 300000}};
  for (const auto &ending : endings) {
    SCOPED_TRACE(ending.timer);
    FakeLayer layer;
    std::vector<std::string> invites, keys, acks;
    for (int i = 0; i < 3; ++i) {
      const std::string n = std::to_string(i);
      // Index n gives each transaction its own branch, Call-ID and To tag, so the three ACK
      // entries cannot match each other's ACKs.
      invites.push_back(Request("INVITE", "sip:bob@127.0.0.1", 5080, "z9hG4bKend" + n, "end-" + n + "@test", 1));
      keys.push_back("IST|end-" + n + "@test|z9hG4bKend" + n + "|INVITE");
      acks.push_back(WithToTag(Request("ACK", "sip:bob@127.0.0.1", 5080, "z9hG4bKend" + n, "end-" + n + "@test", 1),
                               "callee" + n));
      ASSERT_EQ(layer.Receive(invites[i]), 1);
      layer.Send(Response(invites[i], 486, "callee" + n));
      ASSERT_TRUE(layer.WaitState(keys[i], InviteServerTransaction::Completed));
    }
    ASSERT_EQ(layer.GetAckEntryCount(), 3u);

    {
      // The block bounds ref, so the test holds no reference to the middle transaction while it
      // ends.
      auto ref = layer.FindTransaction(keys[1]);
      ASSERT_TRUE(ref);
      ref->EnqueueEvent(
          std::make_unique<SIPTransactions::SIPEvent>(SIPTimerEvent(ending.timer, ending.interval)));
    }
    const auto reports = layer.Reports(1);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].kind, ending.timer);
    ASSERT_TRUE(layer.WaitGone(keys[1]));
    // Only the middle entry left the table: three minus one.
    EXPECT_EQ(layer.GetAckEntryCount(), 2u);

    // The ended transaction's ACK finds neither an entry nor a transaction and goes up as received
    // unknown (kind 1).
    EXPECT_EQ(layer.Receive(acks[1]), 0);
    const auto unknown = layer.Unknown(1);
    ASSERT_EQ(unknown.size(), 1u);
    EXPECT_EQ(unknown[0].kind, 1);
    // The untouched transactions still take their own ACKs and reach Confirmed, which empties the
    // table.
    for (const int i : {0, 2}) {
      EXPECT_EQ(layer.Receive(acks[i]), 1) << i;
      EXPECT_TRUE(layer.WaitState(keys[i], InviteServerTransaction::Confirmed)) << i;
    }
    EXPECT_EQ(layer.GetAckEntryCount(), 0u);
  }
}

TEST(InviteServer, DropsAnInviteWhoseTopViaCannotBeAnswered) {
  const struct {
    const char *host;
    bool answered;
  } cases[] = {{"0.0.0.0", false}, {"", false}, {"10.0.0.300", false}, {"1bad.example", false},
               {"127.0.0.1", true},  {"example.com", true}};
  int n = 0;
  for (const auto &c : cases) {
    FakeLayer layer;
    ++n;
    // n keeps every case's branch and Call-ID distinct; the key below is rebuilt from the same n.
    std::string invite = Request("INVITE", "sip:bob@127.0.0.1", 5080, "z9hG4bKvia" + std::to_string(n),
                                 "via-" + std::to_string(n), 1);
    const std::string sentBy = "127.0.0.1:5080";
    // Replaces the whole sent-by, port included, with the case's host; the empty host leaves the
    // Via with no sent-by.
    invite.replace(invite.find(sentBy), sentBy.size(), c.host);
    layer.Receive(invite);
    const std::string key = "IST|via-" + std::to_string(n) + "|z9hG4bKvia" + std::to_string(n) + "|INVITE";
    if (c.answered) {
      EXPECT_EQ(layer.Sent(1).size(), 1u) << c.host;
      EXPECT_EQ(layer.Up(1).size(), 1u) << c.host;
    } else {
      // A dropped INVITE ends with nothing written and nothing passed up.
      EXPECT_TRUE(layer.WaitGone(key)) << c.host;
      EXPECT_TRUE(layer.Sent().empty()) << c.host;
      EXPECT_TRUE(layer.Up().empty()) << c.host;
    }
  }
}

TEST(InviteServer, DropsAnInviteThatNoResponseCanBeBuiltFor) {
  FakeLayer layer;
  std::string invite = kServerInvite;
  const std::string from = "From: <sip:alice@127.0.0.1>;tag=from1\r\n";
  // Without its From header the INVITE gets no 100 and is never passed up; the transaction simply
  // ends.
  invite.erase(invite.find(from), from.size());
  layer.Receive(invite);
  EXPECT_TRUE(layer.WaitGone(kIstKey));
  EXPECT_TRUE(layer.Sent().empty());
  EXPECT_TRUE(layer.Up().empty());
}

TEST(InviteServer, AResponseAfterTheTransactionEndedIsNotSent) {
  FakeLayer layer;
  std::string invite = kServerInvite;
  const std::string sentBy = "127.0.0.1:5080";
  invite.replace(invite.find(sentBy), sentBy.size(), "0.0.0.0");
  layer.Receive(invite);
  ASSERT_TRUE(layer.WaitGone(kIstKey));
  // Send returns 0 because no transaction is filed; the 180 goes up as an outgoing unknown (kind
  // 0) and is never written.
  EXPECT_EQ(layer.Send(Response(kServerInvite, 180, "late")), 0);
  auto unknown = layer.Unknown(1);
  ASSERT_EQ(unknown.size(), 1u);
  EXPECT_EQ(unknown[0].kind, 0);
  EXPECT_TRUE(layer.Sent().empty());

  // The written copy of a request whose transaction has ended is absorbed.
  EXPECT_EQ(layer.Echo(SIPParser::SIPMessage(kRegister)), 1);
  EXPECT_EQ(layer.GetTransactionCount(), 0u);
  EXPECT_EQ(layer.Unknown().size(), 1u);
}

TEST(NonInviteServer, ResendsItsLastResponseForRetransmissions) {
  FakeLayer layer;
  const std::string options = Request("OPTIONS", "sip:bob@127.0.0.1", 5080, "z9hG4bKnist1", "nist-1@test", 3);
  const std::string key = "NIST|nist-1@test|z9hG4bKnist1|OPTIONS";
  layer.Receive(options);
  EXPECT_EQ(layer.Up(1).size(), 1u);
  // A retransmission before the user agent answers keeps Trying and writes nothing, since there is
  // no response to repeat.
  layer.Receive(options);  // before any answer: nothing
  ASSERT_TRUE(layer.WaitState(key, NoneInviteServerTransaction::Trying));
  EXPECT_TRUE(layer.Sent().empty());

  layer.Send(Response(options, 200, "srv"));
  ASSERT_TRUE(layer.WaitState(key, NoneInviteServerTransaction::Completed));
  EXPECT_TRUE(TimerRunning(layer, key, SIPTimerInterface::SlotJ));
  // In Completed, with J running, the retransmission is answered with the stored 200, the same To
  // tag included, and is not passed up again.
  layer.Receive(options);
  auto sent = layer.Sent(2);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].message.GetStatusCode(), 200);
  EXPECT_EQ(sent[1].message.GetToTag(), "srv");
  EXPECT_EQ(layer.Up().size(), 1u);
}

TEST(TransactionManager, FindsKeysWithoutRegardToLetterCase) {
  FakeLayer layer;
  layer.Send(kRegister);
  ASSERT_EQ(layer.Sent(1).size(), 1u);
  std::string lower = kNictKey;
  // Lower-casing the whole key, prefix and method included, must still find the transaction.
  for (char &ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  EXPECT_TRUE(layer.FindTransaction(lower));
}

TEST(TransactionManager, SendsCancelWithTheInvitesRouteAndSendAddress) {
  FakeLayer layer;
  SIPParser::SIPMessage invite(kInvite);
  invite.SetInternalHeader("SENDADDR", "127.0.0.1");
  invite.SetInternalHeader("SENDPORT", "5099");
  invite.SetInternalHeader("SENDPROTO", "udp");
  // SendCancel returns false while no INVITE client transaction exists for this INVITE.
  EXPECT_FALSE(layer.SendCancel(invite));  // no INVITE client transaction yet

  SIPParser::TransactionId id;
  ASSERT_EQ(layer.ProcessMessage(invite, id, false, nullptr), 1);
  ASSERT_EQ(layer.Sent(1).size(), 1u);
  ASSERT_TRUE(layer.SendCancel(invite));
  auto sent = layer.Sent(2);
  ASSERT_EQ(sent.size(), 2u);
  SIPParser::SIPMessage cancel = sent[1].message;
  // The CANCEL is filed as a non-INVITE client transaction under the INVITE's Call-ID and branch
  // with method CANCEL.
  EXPECT_EQ(sent[1].key, "NICT|ict-1@test|z9hG4bKict1|CANCEL");
  // The CANCEL keeps the INVITE's request URI, CSeq number, Route, send address, send port and a
  // single Via.
  EXPECT_EQ(cancel.GetStartLineText(), "CANCEL sip:bob@192.0.2.9 SIP/2.0");
  EXPECT_EQ(cancel.GetCSeqNumber(), 4711u);
  EXPECT_EQ(cancel.GetCSeqMethod(), "CANCEL");
  EXPECT_EQ(cancel.GetRouteSize(), 1u);
  EXPECT_EQ(cancel.GetInternalHeader("SENDADDR"), "127.0.0.1");
  EXPECT_EQ(cancel.GetInternalHeader("SENDPORT"), "5099");
  EXPECT_EQ(cancel.GetViaSize(), 1u);
}

}  // namespace
}  // namespace stacktest

namespace stacktest {
namespace {

// Keys a peer can bend with "|" in its Call-ID, branch or From tag (one is
// enough without the RFC 3261 mark). Each server transaction leaves the
// table under the key it was filed under when it ends, so a later copy of
// the request finds no stale entry but starts a new transaction.
TEST(TransactionManager, RemovesATransactionUnderItsOwnKeyWhateverThePeerWrote) {
  const struct {
    const char *callId;
    const char *branch;
    const char *fromTag;
  } cases[] = {
      {"a|b|c|d@127.0.0.1", "z9hG4bKbar1", "from1"},
      {"a|b", "z9hG4bKbar2", "from1"},
      {"plain@127.0.0.1", "z9hG4bK|bar3", "from1"},
      {"a|b@127.0.0.1", "oldbranch4", "from1"},
      {"plain@127.0.0.1", "oldbranch5", "t|5"},
      {"back\\slash|@127.0.0.1", "z9hG4bKbar6", "from1"},
  };
  FakeLayer layer;
  // With the timer thread stopped, each ProcessTimers call is one tick.
  layer.StopTimerThread();  // time is stepped by hand
  std::size_t passedUp = 0;
  for (const auto &c : cases) {
    std::string options = Request("OPTIONS", "sip:bob@127.0.0.1", 5080, c.branch, c.callId, 3);
    // Nine characters replace exactly "tag=from1", so each case's From tag lands in place.
    options.replace(options.find("tag=from1"), 9, std::string("tag=") + c.fromTag);
    SIPParser::TransactionId id;
    ASSERT_EQ(layer.ProcessMessage(SIPParser::SIPMessage(options), id, true, nullptr), 1) << c.callId;
    // The id filled in by ProcessMessage keeps the Call-ID exactly as written, "|" characters
    // included.
    EXPECT_EQ(id.GetCallId(), c.callId);
    EXPECT_EQ(id.GetPrefix(), "NIST");
    // The key comes from the id rather than being built by hand, because the "|" characters make
    // hand-built strings unreliable.
    const std::string key = id.AsString();
    ASSERT_EQ(layer.Up(++passedUp).size(), passedUp) << key;
    ASSERT_TRUE(layer.HasTransaction(key)) << key;
    EXPECT_EQ(layer.FindTransaction(key)->GetKey(), key);

    layer.Send(Response(options, 200, "srv"));
    ASSERT_TRUE(layer.WaitState(key, NoneInviteServerTransaction::Completed)) << key;
    // One tick stands for 100 ms, as a 32000 ms timer fires on tick 320, so 330 ticks pass timer J
    // with ten to spare.
    for (int tick = 0; tick < 330; ++tick) layer.ProcessTimers();  // timer J: 32 s
    ASSERT_TRUE(layer.WaitGone(key)) << key;
    EXPECT_EQ(layer.GetTransactionCount(), 0u) << key;

    // The same request again: a new transaction passes it up.
    ASSERT_EQ(layer.ProcessMessage(SIPParser::SIPMessage(options), id, true, nullptr), 1) << key;
    ASSERT_EQ(layer.Up(++passedUp).size(), passedUp) << key;
    layer.Send(Response(options, 200, "srv"));
    ASSERT_TRUE(layer.WaitState(key, NoneInviteServerTransaction::Completed)) << key;
    for (int tick = 0; tick < 330; ++tick) layer.ProcessTimers();
    ASSERT_TRUE(layer.WaitGone(key)) << key;
  }
}

// A transaction that a later one has displaced under the same key leaves the
// later one's entry alone when it ends.
TEST(TransactionManager, AnEndingTransactionRemovesOnlyItsOwnEntry) {
  FakeLayer layer;
  SIPParser::SIPMessage invite(kInvite);
  SIPParser::TransactionId id;
  ASSERT_EQ(layer.ProcessMessage(invite, id, false, nullptr), 1);
  const std::string key = "NICT|ict-1@test|z9hG4bKict1|CANCEL";
  // The CANCEL's key comes from the INVITE's Call-ID and branch, so both calls file under the same
  // key.
  ASSERT_TRUE(layer.SendCancel(invite));
  auto first = layer.FindTransaction(key);
  ASSERT_TRUE(first);
  ASSERT_TRUE(layer.SendCancel(invite));  // a second CANCEL is filed under the same key
  auto second = layer.FindTransaction(key);
  ASSERT_TRUE(second);
  // Distinct objects show the second CANCEL displaced the first instead of joining it.
  ASSERT_NE(first.GetObject(), second.GetObject());

  // The first CANCEL is ended by hand, and the test waits for it to finish before looking at the
  // table.
  first->Terminate();
  ASSERT_TRUE(WaitUntil([&] { return first->IsFinished(); }, milliseconds(2000)));
  auto filed = layer.FindTransaction(key);
  ASSERT_TRUE(filed);
  // The ending first transaction left the key pointing at the second one.
  EXPECT_EQ(filed.GetObject(), second.GetObject());

  second->Terminate();
  // Only when the second ends does the key leave the table.
  EXPECT_TRUE(layer.WaitGone(key));
}

}  // namespace
}  // namespace stacktest
