// The session base and the session manager: dialogs built from a request
// and its answer, requests within a dialog, look-up, removal, queued
// session events and timers racing with Destroy.
#include "transport/SIPSrvRecord.h"
#include "uacore/UACoreTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace uacoretest;
using UACORE::DialogId;
using UACORE::SessionRef;
using UACORE::SIPSession;
using UACORE::SIPSessionEvent;
using UACORE::SIPSessionManager;

namespace {

::testing::Environment *const environment = ::testing::AddGlobalTestEnvironment(new Environment);

// A session that counts the session events it runs.
class CountingSession : public SIPSession {
 public:
  using SIPSession::SIPSession;
  // Adds the event's kind, so the sum shows which events ran: 1 after the first, and still 1 if
  // the later 10 is dropped.
  void OnSessionEvent(std::int32_t kind, SIPParser::SIPMessage &) override { ran += kind; }
  // Atomic because the test thread polls it while session events run elsewhere.
  std::atomic<int> ran{0};
};

class TestManager : public SIPSessionManager {
 public:
  explicit TestManager(SIP::SIPUserAgent &ua) : SIPSessionManager(ua, 1, 2048, "Test") {}
  // Every client session this manager creates is a CountingSession, which is what makes the
  // static_cast in NewSession valid.
  SIPSession *OnCreateClientSession(const Profiles::ProfileUA &profile, const std::string &id) override {
    return new CountingSession(*this, id, profile);
  }
};

class SessionTest : public ManagerFixture<TestManager> {
 protected:
  // Created through the manager so the session is registered under id, and held by a GC reference
  // so the raw pointer stays usable for the test.
  CountingSession *NewSession(const std::string &id = "call-1") {
    auto *s = static_cast<CountingSession *>(manager_->CreateClientSession(ua_->GetProfile(), id));
    refs_.push_back(s->CreateGCReference("test"));
    return s;
  }
  void TearDown() override {
    // References are released before the fixture tears down the manager and the user agent.
    refs_.clear();
    ManagerFixture::TearDown();
  }
  std::vector<SessionRef> refs_;
};

// INVITE with CSeq 5 and From tag local1; the dialog tests derive their expected CSeq numbers and
// tags from these.
const char *const Invite =
    "INVITE sip:bob@pbx.example.com SIP/2.0\r\n"
    "Via: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bKinvite1\r\n"
    "From: <sip:alice@example.com>;tag=local1\r\n"
    "To: <sip:bob@example.com>\r\n"
    "Call-ID: call-1\r\n"
    "CSeq: 5 INVITE\r\n"
    "Contact: <sip:alice@127.0.0.1:5070>\r\n"
    "Content-Length: 0\r\n\r\n";

// A 2xx to Invite with To tag remote2; an empty contact leaves out the Contact header, and extra
// is inserted as whole header lines.
std::string OkFor(const std::string &contact, const std::string &extra = std::string()) {
  return "SIP/2.0 200 OK\r\n"
         "Via: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bKinvite1\r\n"
         "From: <sip:alice@example.com>;tag=local1\r\n"
         "To: <sip:bob@example.com>;tag=remote2\r\n"
         "Call-ID: call-1\r\n"
         "CSeq: 5 INVITE\r\n" +
         (contact.empty() ? std::string() : "Contact: " + contact + "\r\n") + extra + "Content-Length: 0\r\n\r\n";
}

TEST(DialogIdTest, PrintsCallIdAndBothTags) {
  // Empty parts still give both separators.
  EXPECT_EQ(DialogId().AsString(), "||");
  EXPECT_EQ(DialogId("abc", "1", "2").AsString(), "abc|1|2");
}

TEST_F(SessionTest, ClientDialogSendsToThePrivateContactAsGiven) {
  CountingSession *s = NewSession();
  const SIPParser::SIPMessage invite(Invite);
  const SIPParser::SIPMessage ok(
      OkFor("<sip:bob@192.168.1.5:5062>", "Record-Route: <sip:p1.example.com;lr>, <sip:p2.example.com;lr>\r\n"));
  ASSERT_TRUE(s->InitializeClientDialog(invite, ok));
  EXPECT_EQ(s->GetDialogState(), SIPSession::ClientDialog);
  EXPECT_EQ(s->GetDialogId().AsString(), "call-1|local1|remote2");
  EXPECT_EQ(s->GetRemoteTarget().AsString(), "sip:bob@192.168.1.5:5062");

  SIPParser::SIPMessage bye;
  // Index 1 builds a BYE, whose CSeq is the INVITE's 5 plus one.
  ASSERT_TRUE(s->CreateRequestWithinDialog(1, bye));
  SIPParser::RequestLine line;
  ASSERT_TRUE(bye.GetRequestLine(line));
  EXPECT_EQ(line.GetMethod(), "BYE");
  EXPECT_EQ(line.GetRequestURI().AsString(), "sip:bob@192.168.1.5:5062");
  EXPECT_EQ(bye.GetCSeqNumber(), 6u);
  EXPECT_EQ(bye.GetFromTag(), "local1");
  EXPECT_EQ(bye.GetToTag(), "remote2");
  EXPECT_EQ(bye.GetCallIdText(), "call-1");
  // The route set is the Record-Route reversed.
  const SIPParser::RouteList routes = s->GetRouteSet();
  ASSERT_EQ(routes.GetSize(), 2u);
  // p2 was last in Record-Route, so it comes first in the route set.
  EXPECT_NE(routes.GetAt(0)->AsString().find("p2.example.com"), std::string::npos);
  EXPECT_NE(routes.GetAt(1)->AsString().find("p1.example.com"), std::string::npos);
  EXPECT_EQ(bye.GetRouteSize(), 2u);

  // Without a route set the request goes to the private target itself.
  CountingSession *direct = NewSession("call-2");
  ASSERT_TRUE(direct->InitializeClientDialog(invite, SIPParser::SIPMessage(OkFor("<sip:bob@192.168.1.5:5062>"))));
  SIPParser::SIPMessage info;
  ASSERT_TRUE(direct->CreateRequestWithinDialog(SIPSession::InfoIndex, info));
  // Resolves where the message would be sent; without a Route header, that is the remote target's
  // host and port.
  SIPTransports::SIPSrvRecord target(info);
  const auto *record = target.GetRecord(0, "UDP");
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->address.AsString(), "192.168.1.5");
  EXPECT_EQ(record->port, 5062);
}

// The remote target is the Contact as the peer gave it: one without user
// part gets none from the To or From URI, on either side of the dialog.
TEST_F(SessionTest, DialogTargetIsTheContactAsGiven) {
  CountingSession *client = NewSession();
  ASSERT_TRUE(client->InitializeClientDialog(SIPParser::SIPMessage(Invite),
                                             SIPParser::SIPMessage(OkFor("<sip:127.0.0.7:5064;transport=udp>"))));
  EXPECT_EQ(client->GetRemoteTarget().AsString(), "sip:127.0.0.7:5064;transport=udp");
  // Both the ACK and a BYE take the target unchanged, with no user part added.
  for (int method : {SIPSession::AckIndex, 1}) {
    SIPParser::SIPMessage request;
    ASSERT_TRUE(client->CreateRequestWithinDialog(method, request));
    SIPParser::RequestLine line;
    ASSERT_TRUE(request.GetRequestLine(line));
    EXPECT_EQ(line.GetRequestURI().AsString(), "sip:127.0.0.7:5064;transport=udp") << line.GetMethod();
  }

  std::string text = plat::ReplaceAll(Invite, "Contact: <sip:alice@127.0.0.1:5070>", "Contact: <sip:127.0.0.1:5070>");
  SIPParser::SIPMessage invite(text);
  SIPParser::SIPMessage ok;
  ASSERT_TRUE(SIPParser::SIPMessage(invite).CreateResponse(ok, 200));
  // A server session built straight from the received request, not through the manager's client
  // factory.
  auto *server = new SIPSession(*manager_, invite, "server-2");
  SessionRef ref = server->CreateGCReference("test");
  ASSERT_TRUE(server->InitializeServerDialog(invite, ok));
  // The INVITE's Contact has no user part, and the target gets none either.
  EXPECT_EQ(server->GetRemoteTarget().AsString(), "sip:127.0.0.1:5070");
  GC::Collector<SIPSession>::GetInstance().DestroyObject(server);
}

// A second dialog of the same request (another fork's 2xx): its requests
// take that dialog's tag, target and route set, this side's part as in the
// session's dialog, which stays as it was.
TEST_F(SessionTest, RequestOfAnotherDialogOfTheSameInvite) {
  CountingSession *s = NewSession();
  const SIPParser::SIPMessage invite(Invite);
  SIPParser::SIPMessage out;
  // Fails while the session has no dialog of its own.
  EXPECT_FALSE(s->CreateRequestInOtherDialog("ACK", 5, SIPParser::SIPMessage(OkFor("<sip:x@h>")), out));
  ASSERT_TRUE(s->InitializeClientDialog(invite, SIPParser::SIPMessage(OkFor("<sip:bob@127.0.0.5:5062>"))));
  // The same request on another fork: To tag remote3, another Contact and one Record-Route.
  std::string fork = plat::ReplaceAll(OkFor("<sip:carol@127.0.0.6:5066>", "Record-Route: <sip:p1.example.com;lr>\r\n"),
                                      "tag=remote2", "tag=remote3");
  EXPECT_FALSE(s->CreateRequestInOtherDialog("BYE", 6, SIPParser::SIPMessage(OkFor("")), out));  // no Contact
  // The given CSeq number is used as is, not taken from the session's counter.
  ASSERT_TRUE(s->CreateRequestInOtherDialog("BYE", 6, SIPParser::SIPMessage(fork), out));
  SIPParser::RequestLine line;
  ASSERT_TRUE(out.GetRequestLine(line));
  EXPECT_EQ(line.GetMethod(), "BYE");
  EXPECT_EQ(line.GetRequestURI().AsString(), "sip:carol@127.0.0.6:5066");
  EXPECT_EQ(out.GetToTag(), "remote3");
  EXPECT_EQ(out.GetFromTag(), "local1");
  EXPECT_EQ(out.GetCallIdText(), "call-1");
  EXPECT_EQ(out.GetCSeqNumber(), 6u);
  EXPECT_EQ(out.GetCSeqMethod(), "BYE");
  EXPECT_EQ(out.GetRouteSize(), 1u);
  // A new branch, so the request forms its own transaction.
  EXPECT_NE(BranchOf(out), "z9hG4bKinvite1");
  // The session's own dialog is untouched.
  EXPECT_EQ(s->GetDialogId().GetRemoteTag(), "remote2");
  EXPECT_EQ(s->GetRemoteTarget().AsString(), "sip:bob@127.0.0.5:5062");
  // Still 5: building the request did not use up a local CSeq.
  EXPECT_EQ(s->GetLocalCSeq(), 5u);
  EXPECT_EQ(s->GetRouteSet().GetSize(), 0u);
}

TEST_F(SessionTest, ClientDialogWithoutContactHasNoTarget) {
  CountingSession *s = NewSession();
  // Returns false for the missing Contact, yet the dialog state is set and requests can still be
  // built, with an empty target.
  EXPECT_FALSE(s->InitializeClientDialog(SIPParser::SIPMessage(Invite), SIPParser::SIPMessage(OkFor(""))));
  EXPECT_EQ(s->GetDialogState(), SIPSession::ClientDialog);
  SIPParser::SIPMessage bye;
  EXPECT_TRUE(s->CreateRequestWithinDialog(1, bye));
  EXPECT_TRUE(s->GetRemoteTarget().GetHost().empty());
  // A second initialisation changes nothing.
  EXPECT_TRUE(s->InitializeClientDialog(SIPParser::SIPMessage(Invite), SIPParser::SIPMessage(OkFor("<sip:x@h>"))));
  EXPECT_TRUE(s->GetRemoteTarget().GetHost().empty());
}

TEST_F(SessionTest, LocalCSeqGrowsExceptForAckAndCancel) {
  CountingSession *s = NewSession();
  ASSERT_TRUE(s->InitializeClientDialog(SIPParser::SIPMessage(Invite), SIPParser::SIPMessage(OkFor("<sip:b@h>"))));
  struct Case {
    int index;
    std::uint32_t cseq;
  };
  // From 5: ACK 5, BYE 6, CANCEL 6, INFO 7, REFER 8, ACK 8.
  for (const Case c : {Case{0, 5}, Case{1, 6}, Case{2, 6}, Case{3, 7}, Case{10, 8}, Case{0, 8}}) {
    SIPParser::SIPMessage m;
    ASSERT_TRUE(s->CreateRequestWithinDialog(c.index, m));
    EXPECT_EQ(m.GetCSeqNumber(), c.cseq) << SIPParser::SIPMessage::GetMethodName(c.index);
    EXPECT_EQ(m.GetCSeqMethod(), SIPParser::SIPMessage::GetMethodName(c.index));
  }
  SIPParser::SIPMessage none;
  // Index 14 is refused, as is any request from a session that has no dialog.
  EXPECT_FALSE(s->CreateRequestWithinDialog(14, none));
  EXPECT_FALSE(NewSession("other")->CreateRequestWithinDialog(1, none));
}

TEST_F(SessionTest, PreparedRequestTakesTheDialogAndANewVia) {
  CountingSession *s = NewSession();
  ASSERT_TRUE(s->InitializeClientDialog(SIPParser::SIPMessage(Invite), SIPParser::SIPMessage(OkFor("<sip:b@h:1>"))));
  // A template with another Call-ID, CSeq 9 and its own branch; all three must be replaced with
  // the dialog's values.
  SIPParser::SIPMessage templ(stacktest::Request("INFO", "sip:else@where", 9, "z9hG4bKold", "other-call", 77));
  SIPParser::SIPMessage out;
  ASSERT_TRUE(s->PrepareRequestWithinDialog(templ, out));
  EXPECT_EQ(out.GetCallIdText(), "call-1");
  // The session's next CSeq, 5 + 1, not the template's 9.
  EXPECT_EQ(out.GetCSeqNumber(), 6u);
  EXPECT_EQ(out.GetViaSize(), 1u);
  EXPECT_NE(BranchOf(out), "z9hG4bKold");
  SIPParser::SIPMessage response(OkFor("<sip:b@h>"));
  // A response is not a request and is refused.
  EXPECT_FALSE(s->PrepareRequestWithinDialog(response, out));
}

TEST_F(SessionTest, ServerDialogTakesTheReceivedAddressForAPrivateContact) {
  std::string text = Invite;
  text = plat::ReplaceAll(text, "Contact: <sip:alice@127.0.0.1:5070>", "Contact: <sip:alice@10.1.2.3:5070>");
  // The Via's received parameter records the address the request came from.
  text = plat::ReplaceAll(text, "branch=z9hG4bKinvite1", "branch=z9hG4bKinvite1;received=127.0.0.9");
  SIPParser::SIPMessage invite(text);
  // Marks the request as received on this user agent's interface and port.
  invite.SetInterfaceAddress("127.0.0.1");
  invite.SetInterfacePort(ua_->Port());
  SIPParser::SIPMessage ok;
  ASSERT_TRUE(SIPParser::SIPMessage(invite).CreateResponse(ok, 200));
  auto *s = new SIPSession(*manager_, invite, "server-1");
  SessionRef ref = s->CreateGCReference("test");
  ASSERT_TRUE(s->InitializeServerDialog(invite, ok));
  EXPECT_EQ(s->GetDialogState(), SIPSession::ServerDialog);
  // The private Contact host is replaced by the Via's received address.
  EXPECT_EQ(s->GetRemoteTarget().GetHost(), "127.0.0.9");
  EXPECT_EQ(s->GetRemoteCSeq(), 5u);
  // This side's CSeq starts at 1, independent of the peer's 5.
  EXPECT_EQ(s->GetLocalCSeq(), 1u);
  // On the server side, the remote tag is the INVITE's From tag.
  EXPECT_EQ(s->GetDialogId().GetRemoteTag(), "local1");
  GC::Collector<SIPSession>::GetInstance().DestroyObject(s);
}

// --- manager ---------------------------------------------------------------------------

TEST_F(SessionTest, LookupIgnoresLetterCaseAndEmptyCallId) {
  NewSession("Call-ABC");
  // An empty Call-ID matches nothing, and the empty reference still carries its type's name.
  EXPECT_FALSE(manager_->FindCRefByCallId(""));
  EXPECT_EQ(manager_->FindCRefByCallId("").GetName(), "SIPSession");
  // Lookups by Call-ID and by session id ignore letter case.
  EXPECT_TRUE(manager_->FindCRefByCallId("call-abc"));
  EXPECT_TRUE(manager_->FindGCRefBySessionId("CALL-ABC"));
  EXPECT_FALSE(manager_->FindGCRefBySessionId("call-abd"));
}

TEST_F(SessionTest, DestroyRunsOnceAndEventsOfARemovedSessionAreDropped) {
  CountingSession *s = NewSession();
  s->EnqueueSessionEvent(new SIPSessionEvent(*s, 1));
  // Events run asynchronously, so the test waits for the first one.
  ASSERT_TRUE(WaitUntil([&] { return s->ran.load() == 1; }, milliseconds(5000)));
  s->Destroy();
  EXPECT_FALSE(s->IsAlive());
  EXPECT_EQ(manager_->GetSessionCount(), 0u);
  // A second Destroy has no effect, and the session is already gone from the manager.
  s->Destroy();
  EXPECT_FALSE(manager_->RemoveSession("call-1"));
  // Posted after removal: deleted unrun (its reference released).
  s->EnqueueSessionEvent(new SIPSessionEvent(*s, 10));
  // ran stays 1, where 11 would mean the event had run.
  EXPECT_EQ(s->ran.load(), 1);
}

TEST_F(SessionTest, ServerSessionTakesItsScrambleMarkFromTheRequest) {
  SIPParser::SIPMessage invite(Invite);
  invite.SetXORHash(true);
  auto *s = new SIPSession(*manager_, invite, "server-2");
  SessionRef ref = s->CreateGCReference("test");
  EXPECT_TRUE(s->IsScrambled());
  // The session URI is the To URI, not the request URI on pbx.example.com.
  EXPECT_EQ(s->GetSessionURI().AsString(), "sip:bob@example.com");
  EXPECT_EQ(s->GetRole(), SIPSession::ServerRole);
  GC::Collector<SIPSession>::GetInstance().DestroyObject(s);
}

TEST_F(SessionTest, NATKeepAliveIsABareLineBreakUntilStopped) {
  ScriptedPeer peer;
  CountingSession *s = NewSession();
  // Keep-alives every 50 ms to the peer's port.
  s->StartNATKeepAlive(SIPParser::SIPURI("sip:127.0.0.1:" + std::to_string(peer.Port())), milliseconds(50));
  // Accepts every datagram; three arrivals show the timer repeats.
  const auto got = peer.WaitFor(3, [](SIPParser::SIPMessage &) { return true; }, milliseconds(5000));
  ASSERT_GE(got.size(), 3u);
  EXPECT_EQ(got[0].text, "\r\n");
  s->Destroy();  // stops the timer for good
}

TEST_F(SessionTest, TimersFiringDuringDestroyFindTheSessionAlive) {
  // The self-destruct timer and the test thread destroy each session at the
  // same moment; the NAT keep-alive fires alongside. Nothing is used after
  // it is freed (run under the sanitizers).
  ScriptedPeer peer;
  const SIPParser::SIPURI target("sip:127.0.0.1:" + std::to_string(peer.Port()));
  // A hundred sessions, each with a self-destruct after 1 to 3 ms and a Destroy after 0.9 to 1.2
  // ms, so the two destroys land close together in varying order.
  for (int i = 0; i < 100; ++i) {
    auto *s = static_cast<CountingSession *>(manager_->CreateClientSession(ua_->GetProfile(), "race-" + std::to_string(i)));
    SessionRef ref = s->CreateGCReference("test");
    // A 1 ms keep-alive keeps a timer firing around each destroy.
    s->StartNATKeepAlive(target, milliseconds(1));
    s->StartSelfDestructTimer(milliseconds(1 + i % 3));
    std::this_thread::sleep_for(std::chrono::microseconds(900 + 50 * (i % 7)));
    s->Destroy();
  }
  // Every session must leave the manager, whichever path destroyed it.
  EXPECT_TRUE(WaitUntil([&] { return manager_->GetSessionCount() == 0; }, milliseconds(5000)));
}

TEST_F(SessionTest, PlainSessionWhoseRequestCannotBeWrittenEnds) {
  // Sent over TCP, which this user agent does not have: the write error
  // comes back through the manager to the session.
  CountingSession *s = NewSession("unwritable");
  SIPParser::SIPMessage options(
      "OPTIONS sip:bob@127.0.0.1:9 SIP/2.0\r\n"
      "Via: SIP/2.0/UDP 127.0.0.1:" + std::to_string(ua_->Port()) + ";branch=z9hG4bKunwritable\r\n"
      "From: <sip:alice@127.0.0.1>;tag=a1\r\nTo: <sip:bob@127.0.0.1>\r\n"
      "Call-ID: unwritable\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n");
  options.SetInternalHeader("SENDPROTO", "TCP");
  // The send is accepted; the write failure arrives later, so the test waits for the destroy.
  ASSERT_TRUE(s->SendRequest(options));
  EXPECT_TRUE(WaitUntil([&] { return s->IsDestroyed(); }, milliseconds(5000)));
  EXPECT_EQ(manager_->GetSessionCount(), 0u);
}

TEST_F(SessionTest, InstanceNumberCountsLiveSessions) {
  // Sessions from other tests may still be counted, so the numbers are taken relative to the live
  // count now.
  const std::int32_t before = SIPSession::GetLiveCount();
  CountingSession *first = NewSession("n1");
  CountingSession *second = NewSession("n2");
  // Each new session's instance number is the live count right after it was created.
  EXPECT_EQ(first->GetInstanceNumber(), before + 1);
  EXPECT_EQ(second->GetInstanceNumber(), before + 2);
}

}  // namespace
