// Registration-event subscriptions against a scripted notifier on loopback:
// the SUBSCRIBE, digest answers, acceptance, NOTIFY bodies handed up in
// order, refreshes, un-SUBSCRIBE, termination by the notifier, time-outs and
// NOTIFY requests that match no subscription.
#include "md5/MD5.h"
#include "uacore/RFC3265Client.h"
#include "uacore/RFC3680Client.h"
#include "uacore/ScriptedNotifier.h"

#include <gtest/gtest.h>

#include <set>

using namespace uacoretest;
using RFC3265::RFC3265Client;
using RFC3265::RFC3265ClientManager;
using UACORE::SessionRef;

namespace {

::testing::Environment *const environment = ::testing::AddGlobalTestEnvironment(new Environment);

// One record per callback the subscriber receives. Tests compare these records, so status is
// filled only from a final answer and body only from a NOTIFY. callId tells apart the reports of
// subscriptions that run side by side on one manager.
struct Report {
  // One kind for each of the five overridden callbacks.
  enum Kind { Accepted, Notification, Failed, Timeout, Terminated } kind;
  std::uint16_t status = 0;  // of an answer
  std::string body;          // of a NOTIFY
  std::string callId;
};

// Each subscription callback is turned into a Report appended under a mutex. Tests either read
// copies of the list or block in WaitFor until enough reports of one kind have arrived. The
// callbacks may come from the stack's own threads, so every read and write of reports_ takes the
// lock.
class RecordingSubscriber : public RFC3680::RFC3680Client {
 public:
  using RFC3680::RFC3680Client::RFC3680Client;
  // The sessions go before the reports they write to.
  ~RecordingSubscriber() override { Shutdown(); }

  // Keeps the final status so the challenge cases can tell a 200 from a 202.
  void OnSubscriptionAccepted(RFC3265Client &s, const SIPParser::SIPMessage &response) override {
    Add({Report::Accepted, response.GetStatusCode(), "", s.GetCallId()});
  }
  // The body is stored as handed up. Reports are kept in call order, which the ordering tests
  // compare against the order sent.
  void OnNotification(RFC3265Client &s, const SIPParser::SIPMessage &notify) override {
    Add({Report::Notification, 0, notify.GetBody(), s.GetCallId()});
  }
  void OnSubscriptionFailed(RFC3265Client &s, const SIPParser::SIPMessage &response) override {
    Add({Report::Failed, response.GetStatusCode(), "", s.GetCallId()});
  }
  void OnSubscriptionTimeout(RFC3265Client &s) override { Add({Report::Timeout, 0, "", s.GetCallId()}); }
  void OnSubscriptionTerminated(RFC3265Client &s) override { Add({Report::Terminated, 0, "", s.GetCallId()}); }

  // Returns a copy taken under the lock, so callers can iterate while callbacks keep appending.
  std::vector<Report> Reports() {
    std::lock_guard lock(mutex_);
    return reports_;
  }
  // An empty callId matches every session. Filtering works on a snapshot, so reports added after
  // the call are not seen.
  std::vector<Report> ReportsOf(Report::Kind kind, const std::string &callId = "") {
    std::vector<Report> out;
    for (const Report &r : Reports())
      if (r.kind == kind && (callId.empty() || r.callId == callId)) out.push_back(r);
    return out;
  }
  // The predicate recounts the whole list on each wake-up and accepts any count at or above the
  // target, so extra reports do not make it fail. It returns false only if the limit passes first.
  // For example, with count 20 it returns true as soon as the twentieth Notification is appended.
  bool WaitFor(Report::Kind kind, std::size_t count, milliseconds limit, const std::string &callId = "") {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] {
      std::size_t n = 0;
      for (const Report &r : reports_)
        if (r.kind == kind && (callId.empty() || r.callId == callId)) ++n;
      return n >= count;
    });
  }

 private:
  // Appends under the lock and notifies after releasing it. notify_all is used because several
  // waiters may wait for different kinds or Call-IDs.
  void Add(Report r) {
    {
      std::lock_guard lock(mutex_);
      reports_.push_back(std::move(r));
    }
    changed_.notify_all();
  }
  // Guards reports_ and is the mutex that changed_ waits on.
  std::mutex mutex_;
  // Signalled after every Add.
  std::condition_variable changed_;
  // Filled only through Add.
  std::vector<Report> reports_;
};

// The fixture supplies manager_, a RecordingSubscriber, and ua_, the user agent whose profile and
// port the records use. The helpers below build a subscription record, send it, and look up its
// session by Call-ID.
class SubscribeTest : public ManagerFixture<RecordingSubscriber> {
 protected:
  // Lifetimes of a couple of seconds pace the refreshes here, so that they
  // come within a test's time.
  void SetUp() override {
    // The base set-up runs first, since it creates manager_. The guard skips the floor change when
    // no manager was made.
    ManagerFixture::SetUp();
    // Lowers the floor to 2 s so that grants of 2 s are kept rather than raised, letting refreshes
    // fall due within a second. The test of the library floor sets it back.
    if (manager_) manager_->SetMinimumExpiry(std::chrono::seconds(ShortLifetime));
  }
  // In seconds, the unit passed to SetMinimumExpiry.
  static constexpr int ShortLifetime = 2;

  // A record for alice's registrations at a notifier on loopback.
  RFC3265ClientManager::SubscriptionInfo Record(std::uint16_t notifierPort, std::int64_t expirySeconds = 3600) {
    // 3600 here is the registration profile's lifetime, not the subscription's, which is set from
    // expirySeconds below. The outbound-proxy account is kept apart from the registrar account:
    // the digest test expects a 401 to be answered with the registrar account and a 407 with this
    // one.
    RFC3265ClientManager::SubscriptionInfo info(RegistrarProfile(ua_->GetProfile(), notifierPort, 3600));
    info.GetProxy().SetAuthUser("alice-proxy");
    info.GetProxy().SetPassword("proxy-secret");
    // The target points straight at the notifier's port. Requests go there unless the proxy is
    // given a server URI.
    info.SetTargetURI(SIPParser::SIPURI("sip:alice@127.0.0.1:" + std::to_string(notifierPort)));
    // This becomes the SUBSCRIBE's Expires header. Refreshes keep asking for it whatever was
    // granted.
    info.SetExpiry(std::chrono::seconds(expirySeconds));
    return info;
  }
  // Builds and sends a new subscription; its Call-ID, or empty.
  std::string Subscribe(const RFC3265ClientManager::SubscriptionInfo &info) {
    // Passing true as the third argument files a new session under the Call-ID, as the first test
    // checks through the session count. An empty return means building or sending failed.
    SIPParser::SIPMessage subscribe;
    if (!manager_->ConstructSubscribe(info, subscribe, true)) return std::string();
    if (!manager_->SendSubscription(subscribe)) return std::string();
    return subscribe.GetCallIdText();
  }
  // The SessionRef is kept in ref_ so the returned raw pointer stays valid until ref_ is reset or
  // the next Find replaces it. dynamic_cast yields null when no session has the Call-ID.
  RFC3265Client *Find(const std::string &callId) {
    ref_ = manager_->FindCRefByCallId(callId);
    return dynamic_cast<RFC3265Client *>(ref_.GetObject());
  }
  // The reference is dropped before the base tear-down, so no session is still held when the
  // manager goes.
  void TearDown() override {
    ref_ = SessionRef();
    ManagerFixture::TearDown();
  }

  // Holds the session last returned by Find.
  SessionRef ref_;
};

// --- the SUBSCRIBE -------------------------------------------------------------------------------

TEST_F(SubscribeTest, SubscribeCarriesTheRecordAndTheRegPackage) {
  // The notifier never answers, so only the built request and the filed session are examined.
  ScriptedNotifier notifier({Silent()});
  RFC3265ClientManager::SubscriptionInfo info = Record(notifier.Port(), 600);
  info.SetContentType("application/reginfo+xml");
  info.GetProxy().SetDomain("tallix.test");
  SIPParser::SIPMessage m;
  // With true, the build also creates the session that is found below.
  ASSERT_TRUE(manager_->ConstructSubscribe(info, m, true));
  EXPECT_EQ(manager_->GetName(), "RFC3265ClientManager");

  EXPECT_EQ(m.GetMethod(), "SUBSCRIBE");
  SIPParser::RequestLine line;
  ASSERT_TRUE(m.GetRequestLine(line));
  EXPECT_EQ(line.GetRequestURI().AsString(), info.GetTargetURI().AsString());
  EXPECT_EQ(HeaderOf(m, "Event"), "reg");
  EXPECT_EQ(HeaderOf(m, "Expires"), "600");
  EXPECT_EQ(HeaderOf(m, "Content-Type"), "application/reginfo+xml");
  // Each session starts its CSeq at 4711, and later tests count up from it.
  EXPECT_EQ(HeaderOf(m, "CSeq"), "4711 SUBSCRIBE");
  // Only the lengths of the generated Call-ID and From tag are fixed. Their contents are random.
  EXPECT_EQ(m.GetCallIdText().size(), 36u);
  EXPECT_EQ(m.GetFromURI().AsString(), "sip:alice@tallix.test");
  EXPECT_EQ(m.GetFromTag().size(), 32u);
  EXPECT_EQ(m.GetToURI().AsString(), info.GetTargetURI().AsString());
  EXPECT_TRUE(m.GetToTag().empty());
  const SIPParser::SIPURI contact = m.GetTopContactURI().GetURI();
  EXPECT_EQ(contact.GetUser(), "alice");
  EXPECT_EQ(contact.GetHost(), "127.0.0.1");
  EXPECT_EQ(contact.GetPort(), std::to_string(ua_->Port()));
  SIPParser::Via via;
  ASSERT_TRUE(m.GetViaAt(0, via));
  // The branch must begin with the RFC 3261 magic cookie.
  EXPECT_EQ(via.GetBranch().rfind("z9hG4bK", 0), 0u);
  // rport starts non-empty, so an empty value afterwards shows the parameter was present and
  // carried no value.
  std::string rport = "none";
  EXPECT_TRUE(via.GetParameter("rport", rport));
  EXPECT_EQ(rport, "");
  // The session is filed under the Call-ID.
  RFC3265Client *session = Find(m.GetCallIdText());
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(manager_->GetSessionCount(), 1u);

  // Without a domain the From host is the registrar's; an empty Call-ID in
  // the record yields a new one every time.
  info.GetProxy().SetDomain("");
  SIPParser::SIPMessage a;
  SIPParser::SIPMessage b;
  // Built with false, neither message adds a session, so the count stays at the one from the first
  // build.
  ASSERT_TRUE(manager_->ConstructSubscribe(info, a, false));
  ASSERT_TRUE(manager_->ConstructSubscribe(info, b, false));
  EXPECT_NE(a.GetCallIdText(), b.GetCallIdText());
  EXPECT_EQ(a.GetFromURI().AsString(), "sip:alice@127.0.0.1");
  EXPECT_EQ(manager_->GetSessionCount(), 1u);

  // Sent, it reaches the notifier with this manager's name on the Via.
  ASSERT_TRUE(manager_->SendSubscription(m));
  const auto sent = notifier.WaitForSubscribes(1, milliseconds(5000));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].Message().GetCallIdText(), m.GetCallIdText());
  // The request goes out with a Max-Forwards of 70.
  EXPECT_EQ(HeaderOf(sent[0].Message(), "Max-Forwards"), "70");
}

// Input the manager cannot use must fail before anything is sent or filed.
TEST_F(SubscribeTest, WrongRecordsAndUnknownSubscriptionsSendNothing) {
  ScriptedNotifier notifier({Ok()});
  SIPParser::SIPMessage m;
  // A plain profile is no subscription record.
  EXPECT_FALSE(manager_->ConstructSubscribe(ua_->GetProfile(), m, true));
  // A rejected build files no session.
  EXPECT_EQ(manager_->GetSessionCount(), 0u);
  // No session has this Call-ID: nothing to un-SUBSCRIBE.
  RFC3265ClientManager::SubscriptionInfo info = Record(notifier.Port());
  // Unsubscribe looks the session up by the record's Call-ID. With no match it fails.
  info.SetCallId("no-such-subscription");
  EXPECT_FALSE(manager_->Unsubscribe(info));
  // A session whose SUBSCRIBE cannot be built (no listener for the target)
  // is not left behind.
  info.SetCallId("");
  // A target with no host cannot be built into a SUBSCRIBE, and the half-made session is removed
  // again.
  info.SetTargetURI(SIPParser::SIPURI("sip:alice@"));
  EXPECT_FALSE(manager_->ConstructSubscribe(info, m, true));
  EXPECT_EQ(manager_->GetSessionCount(), 0u);
  // Gives any stray datagram time to arrive before checking that the notifier saw none.
  std::this_thread::sleep_for(milliseconds(200));
  EXPECT_TRUE(notifier.Subscribes().empty());
}

TEST_F(SubscribeTest, OutboundProxyCarriesEverySubscribe) {
  ScriptedNotifier notifier({Silent()});           // never reached
  // The proxy grants 2 s, so the refresh falls due after 1 s.
  ScriptedNotifier proxy({Ok("Expires: 2\r\n")});  // answers for it
  RFC3265ClientManager::SubscriptionInfo info = Record(notifier.Port());
  // With a server URI set, every request of the subscription, refreshes included, is written to
  // the proxy's port.
  info.GetProxy().SetServerURI("sip:127.0.0.1:" + std::to_string(proxy.Port()));
  const std::string callId = Subscribe(info);
  ASSERT_FALSE(callId.empty());
  // The first SUBSCRIBE and its refresh (at 1 s).
  EXPECT_GE(proxy.WaitForSubscribes(2, milliseconds(10000)).size(), 2u);
  // The notifier named in the request URI is never contacted directly.
  EXPECT_TRUE(notifier.Subscribes().empty());
}

// --- challenges ------------------------------------------------------------------------------------

struct SubscribeChallengeCase {
  // Used as the test name and in failure messages.
  const char *name;
  // The notifier's answers, one per SUBSCRIBE received, in order.
  std::vector<Step> script;
  Report::Kind outcome;
  // The status expected in the single report.
  std::uint16_t status;
  // Counts the first SUBSCRIBE as well as every retry that answers a challenge.
  std::size_t subscribesSent;
};

// Lets gtest print a case by its name rather than its raw bytes.
void PrintTo(const SubscribeChallengeCase &c, std::ostream *os) { *os << c.name; }

class SubscribeChallengeTest : public SubscribeTest, public ::testing::WithParamInterface<SubscribeChallengeCase> {};

// Each case must end in exactly one report. Challenges that are answered produce no report of
// their own.
TEST_P(SubscribeChallengeTest, AnswersAtMostTwoChallengesInARow) {
  const SubscribeChallengeCase &c = GetParam();
  ScriptedNotifier notifier(c.script);
  const std::string callId = Subscribe(Record(notifier.Port()));
  ASSERT_FALSE(callId.empty());
  ASSERT_TRUE(manager_->WaitFor(c.outcome, 1, milliseconds(10000))) << c.name;
  // Waits for the expected number of SUBSCRIBEs. If fewer arrive in 2 s, whatever did arrive is
  // returned.
  EXPECT_EQ(notifier.WaitForSubscribes(c.subscribesSent, milliseconds(2000)).size(), c.subscribesSent);
  const std::vector<Report> reports = manager_->Reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].status, c.status);
  // A refused subscription leaves nothing behind.
  if (c.outcome == Report::Failed)
    EXPECT_TRUE(WaitUntil([&] { return manager_->GetSessionCount() == 0; }, milliseconds(5000)));
}

// Three challenges in a row lead to three SUBSCRIBEs, and the third challenge is reported as a
// failure carrying 401. A 407 with no authenticate header fails after the first SUBSCRIBE.
// Non-challenge refusals such as 489 and 302 fail at once.
INSTANTIATE_TEST_SUITE_P(
    Sequences, SubscribeChallengeTest,
    ::testing::Values(
        SubscribeChallengeCase{"WwwChallengeThenOk", {Challenge401(), Ok()}, Report::Accepted, 200, 2},
        SubscribeChallengeCase{"ProxyChallengeThenAccepted", {Challenge407(), {202, ""}}, Report::Accepted, 202, 2},
        SubscribeChallengeCase{"TwoChallengesThenOk", {Challenge401("a"), Challenge407("b"), Ok()}, Report::Accepted, 200, 3},
        SubscribeChallengeCase{"ThirdChallengeFails", {Challenge401("a"), Challenge401("b"), Challenge401("c")},
                      Report::Failed, 401, 3},
        SubscribeChallengeCase{"ChallengeWithoutAuthenticateHeader", {{407, ""}}, Report::Failed, 407, 1},
        SubscribeChallengeCase{"BadEventIsFailure", {{489, ""}}, Report::Failed, 489, 1},
        SubscribeChallengeCase{"RedirectIsFailure", {{302, ""}}, Report::Failed, 302, 1}),
    [](const ::testing::TestParamInfo<SubscribeChallengeCase> &info) { return std::string(info.param.name); });

// Two challenges with known nonces let the test rebuild each expected digest header independently.
TEST_F(SubscribeTest, AuthorizedSubscribeFollowsTheChallenge) {
  // The nonces are fixed so that the digests can be computed here.
  ScriptedNotifier notifier({Challenge401("abc123"), Challenge407("def456"), Ok()});
  const RFC3265ClientManager::SubscriptionInfo info = Record(notifier.Port());
  ASSERT_FALSE(Subscribe(info).empty());
  ASSERT_TRUE(manager_->WaitFor(Report::Accepted, 1, milliseconds(10000)));
  const auto sent = notifier.Subscribes();
  ASSERT_EQ(sent.size(), 3u);
  // Each retry stays in the same dialog attempt, with the same Call-ID and From tag. The CSeq goes
  // up by one and a new transaction branch is used.
  for (std::size_t i = 1; i < sent.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(sent[i].GetCallIdText(), sent[0].GetCallIdText());
    EXPECT_EQ(sent[i].GetFromTag(), sent[0].GetFromTag());
    EXPECT_EQ(sent[i].GetCSeqNumber(), sent[i - 1].GetCSeqNumber() + 1);
    EXPECT_NE(BranchOf(sent[i]), BranchOf(sent[i - 1]));
    EXPECT_EQ(HeaderOf(sent[i], "Event"), "reg");
  }
  // The notifier's 401 is answered with the registrar account, the 407
  // with the outbound-proxy account.
  const std::string uri = info.GetTargetURI().AsString(false);
  // response is hex MD5 over A1, the nonce and A2, with no qop. A2 is the same for both challenges
  // because the method and URI do not change.
  const std::string a1 = MD5::A1Hash("alice", "tallix.test", "secret").AsString();
  const std::string a2 = MD5::A2Hash("SUBSCRIBE", uri).AsString();
  EXPECT_EQ(HeaderOf(sent[1], "Authorization"),
            "Digest username=\"alice\", realm=\"tallix.test\", nonce=\"abc123\", uri=\"" + uri + "\", response=\"" +
                MD5::DigestHex(a1, "abc123", a2) + "\", algorithm=MD5");
  // Only the user, realm and password part differs for the proxy challenge.
  const std::string p1 = MD5::A1Hash("alice-proxy", "proxy.test", "proxy-secret").AsString();
  EXPECT_EQ(HeaderOf(sent[2], "Proxy-Authorization"),
            "Digest username=\"alice-proxy\", realm=\"proxy.test\", nonce=\"def456\", uri=\"" + uri +
                "\", response=\"" + MD5::DigestHex(p1, "def456", a2) + "\", algorithm=MD5");
}

// With no user name in either account, a challenge cannot be answered. The subscription fails
// after the first SUBSCRIBE and no retry is sent.
TEST_F(SubscribeTest, ChallengeWithoutUserNameFails) {
  ScriptedNotifier notifier({Challenge407()});
  RFC3265ClientManager::SubscriptionInfo info = Record(notifier.Port());
  info.GetProxy().SetAuthUser("");
  info.GetRegistration().SetAuthUser("");
  ASSERT_FALSE(Subscribe(info).empty());
  ASSERT_TRUE(manager_->WaitFor(Report::Failed, 1, milliseconds(10000)));
  EXPECT_EQ(notifier.Subscribes().size(), 1u);
}

// --- acceptance, NOTIFY -----------------------------------------------------------------------------------

TEST_F(SubscribeTest, NotifyBodiesAreAnsweredAndHandedUpInOrder) {
  // A 202 that grants the full 3600 s requested.
  ScriptedNotifier notifier({{202, "Expires: 3600\r\n"}});
  const std::string callId = Subscribe(Record(notifier.Port()));
  ASSERT_TRUE(manager_->WaitFor(Report::Accepted, 1, milliseconds(5000)));
  RFC3265Client *session = Find(callId);
  ASSERT_NE(session, nullptr);
  EXPECT_TRUE(session->IsActive());
  // The dialog's remote tag is the To tag from the notifier's answer.
  EXPECT_EQ(session->GetDialogId().GetRemoteTag(), notifier.DialogTag());
  // The refresh comes at half the grant: 3600 s / 2 = 1800 s = 1,800,000 ms.
  EXPECT_EQ(session->GetRefreshInterval(), milliseconds(1800000));

  // NOTIFYs sent one after the other, each once the previous one was
  // answered: the queue's two threads must keep their order.
  constexpr int count = 20;
  std::vector<std::string> bodies;
  for (int i = 0; i < count; ++i) {
    bodies.push_back("<reginfo version=\"" + std::to_string(i) + "\" state=\"full\"/>");
    ScriptedNotifier::Notify n;
    n.body = bodies.back();
    ASSERT_TRUE(notifier.SendNotify(n));
    // Waiting for the (i+1)th answer before sending the next NOTIFY keeps the NOTIFYs strictly one
    // at a time.
    const auto answers = notifier.WaitForNotifyAnswers(static_cast<std::size_t>(i + 1), milliseconds(5000));
    ASSERT_EQ(answers.size(), static_cast<std::size_t>(i + 1));
    EXPECT_EQ(answers.back().Message().GetStatusCode(), 200);
  }
  ASSERT_TRUE(manager_->WaitFor(Report::Notification, count, milliseconds(10000)));
  std::vector<std::string> handed;
  for (const Report &r : manager_->ReportsOf(Report::Notification)) handed.push_back(r.body);
  // The bodies must come up in exactly the order they were sent.
  EXPECT_EQ(handed, bodies);
  EXPECT_TRUE(session->IsActive());
}

TEST_F(SubscribeTest, NotifyBurstIsHandedUpInCSeqOrderOrRefused) {
  ScriptedNotifier notifier({Ok()});
  ASSERT_FALSE(Subscribe(Record(notifier.Port())).empty());
  ASSERT_TRUE(manager_->WaitFor(Report::Accepted, 1, milliseconds(5000)));
  // Sent at once, the NOTIFYs may overtake one another below the session:
  // one overtaken is refused with 500, never handed up after a later one.
  constexpr int count = 30;
  for (int i = 1; i <= count; ++i) {
    ScriptedNotifier::Notify n;
    // Since the body equals the CSeq, the order handed up can be read from the bodies.
    n.body = std::to_string(i);  // equal to its CSeq
    ASSERT_TRUE(notifier.SendNotify(n));
  }
  const auto answers = notifier.WaitForNotifyAnswers(count, milliseconds(10000));
  ASSERT_EQ(answers.size(), static_cast<std::size_t>(count));
  std::size_t accepted = 0;
  for (const Datagram &d : answers) {
    const std::uint16_t code = d.Message().GetStatusCode();
    // Every NOTIFY gets either a 200 or a 500, never anything else.
    EXPECT_TRUE(code == 200 || code == 500) << code;
    if (code == 200) ++accepted;
  }
  // At least the first NOTIFY to arrive has to be accepted.
  ASSERT_GE(accepted, 1u);
  // Only the NOTIFYs answered 200 are handed up.
  ASSERT_TRUE(manager_->WaitFor(Report::Notification, accepted, milliseconds(5000)));
  const auto handed = manager_->ReportsOf(Report::Notification);
  EXPECT_EQ(handed.size(), accepted);
  // Strictly increasing bodies mean the NOTIFYs were handed up in CSeq order, with no repeats.
  for (std::size_t i = 1; i < handed.size(); ++i)
    EXPECT_LT(std::stoi(handed[i - 1].body), std::stoi(handed[i].body));
}

TEST_F(SubscribeTest, RefreshesBeforeExpiryWithinTheDialog) {
  // A lifetime of 2 s granted (of the 3600 asked): a refresh every second.
  ScriptedNotifier notifier({Ok("Expires: 2\r\n")});
  const std::string callId = Subscribe(Record(notifier.Port()));
  const auto start = Clock::now();
  // The initial SUBSCRIBE plus two refreshes.
  const auto sent = notifier.WaitForSubscribes(3, milliseconds(10000));
  ASSERT_GE(sent.size(), 3u);
  const std::string dialogTag = notifier.DialogTag();
  std::set<std::string> branches;
  for (std::size_t i = 0; i < sent.size(); ++i) {
    SCOPED_TRACE(i);
    const SIPParser::SIPMessage m = sent[i].Message();
    EXPECT_EQ(m.GetCallIdText(), callId);
    // Exactly one CSeq per request, counting up from 4711, so each refresh is its own new request.
    EXPECT_EQ(m.GetCSeqNumber(), 4711 + i);
    EXPECT_EQ(HeaderOf(m, "Event"), "reg");
    // Each refresh asks again for the record's 3600 s, not for the 2 s last granted.
    EXPECT_EQ(HeaderOf(m, "Expires"), "3600");
    branches.insert(BranchOf(m));
    if (i > 0) {
      // Within the dialog: to the notifier's Contact, with its tag.
      EXPECT_FALSE(m.GetToTag().empty());
      SIPParser::RequestLine line;
      ASSERT_TRUE(m.GetRequestLine(line));
      // A refresh inside the dialog is addressed to the user part of the notifier's Contact.
      EXPECT_EQ(line.GetRequestURI().GetUser(), "notifier");
    }
  }
  // All branches are distinct, so each refresh was a new transaction.
  EXPECT_EQ(branches.size(), sent.size());
  // Two refreshes at 1 s each: not before 1.9 s, and well before the
  // lifetime of the first would have run out twice.
  EXPECT_GE(stacktest::Seconds(start, sent[2].when), 1.9);
  // The 2xx to each refresh is reported as an acceptance too.
  EXPECT_EQ(manager_->ReportsOf(Report::Accepted).size() >= 2, true);
}

// However little the notifier grants, the refreshes come no sooner than half
// the floor of 90 s; a longer grant paces them itself.
TEST_F(SubscribeTest, RefreshesNoSoonerThanHalfTheMinimumExpiry) {
  // Restores the library floor that the fixture lowered.
  manager_->SetMinimumExpiry(RFC3265ClientManager::MinimumExpiry);
  struct Case {
    const char *granted;
    milliseconds refresh;
  };
  // Grants of 1, 60 and 90 s are all raised to the 90 s floor, giving refreshes every 45,000 ms. A
  // 600 s grant is above the floor and gives 300,000 ms.
  for (const Case &c : {Case{"1", milliseconds(45000)}, Case{"60", milliseconds(45000)},
                        Case{"90", milliseconds(45000)}, Case{"600", milliseconds(300000)}}) {
    SCOPED_TRACE(c.granted);
    ScriptedNotifier notifier({Ok(std::string("Expires: ") + c.granted + "\r\n")});
    // The SUBSCRIBE asks for what the record says, even below the floor.
    const std::string callId = Subscribe(Record(notifier.Port(), 60));
    // Reports pile up across iterations on the same manager, so the wait is limited to this
    // iteration's Call-ID.
    ASSERT_TRUE(manager_->WaitFor(Report::Accepted, 1, milliseconds(5000), callId));
    RFC3265Client *session = Find(callId);
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->GetRefreshInterval(), c.refresh);
    const std::vector<SIPParser::SIPMessage> sent = notifier.Subscribes();
    ASSERT_EQ(sent.size(), 1u);
    // The request keeps the record's 60 s. The floor only paces the refreshes.
    EXPECT_EQ(HeaderOf(sent[0], "Expires"), "60");
    // The session is destroyed and its reference released, so it does not carry over into the next
    // case.
    session->Destroy();
    ref_ = SessionRef();
  }
}

TEST_F(SubscribeTest, RefreshAfterA2xxWithoutContactGoesToTheResource) {
  ScriptedNotifier notifier({Ok("Expires: 2\r\n")});
  // With no Contact in the 2xx, there is no remote target to send refreshes to.
  notifier.SetContactInAnswers(false);
  const RFC3265ClientManager::SubscriptionInfo info = Record(notifier.Port());
  ASSERT_FALSE(Subscribe(info).empty());
  const auto sent = notifier.WaitForSubscribes(2, milliseconds(5000));
  ASSERT_EQ(sent.size(), 2u);
  const SIPParser::SIPMessage refresh = sent[1].Message();
  SIPParser::RequestLine line;
  ASSERT_TRUE(refresh.GetRequestLine(line));
  // The refresh then goes to the original resource while still carrying the dialog's To tag.
  EXPECT_EQ(line.GetRequestURI().AsString(), info.GetTargetURI().AsString());
  EXPECT_EQ(refresh.GetToTag(), notifier.DialogTag());
}

TEST_F(SubscribeTest, TerminatedNotifyEndsTheSubscription) {
  ScriptedNotifier notifier({Ok("Expires: 2\r\n")});
  const std::string callId = Subscribe(Record(notifier.Port()));
  ASSERT_TRUE(manager_->WaitFor(Report::Accepted, 1, milliseconds(5000)));
  ScriptedNotifier::Notify n;
  // A subscription-state of terminated ends the subscription once this NOTIFY has been handled.
  n.state = "terminated;reason=deactivated";
  n.body = "<reginfo version=\"1\" state=\"full\"/>";
  ASSERT_TRUE(notifier.SendNotify(n));
  ASSERT_TRUE(manager_->WaitFor(Report::Terminated, 1, milliseconds(5000)));
  // The final body was handed up first, and the NOTIFY answered 200.
  const auto notifications = manager_->ReportsOf(Report::Notification);
  ASSERT_EQ(notifications.size(), 1u);
  EXPECT_EQ(notifications[0].body, n.body);
  const auto answers = notifier.WaitForNotifyAnswers(1, milliseconds(5000));
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].Message().GetStatusCode(), 200);
  // The session is removed after its termination report.
  EXPECT_TRUE(WaitUntil([&] { return manager_->GetSessionCount() == 0; }, milliseconds(5000)));
  // No refresh follows (it would have been due after 1 s).
  std::this_thread::sleep_for(milliseconds(1500));
  EXPECT_EQ(notifier.Subscribes().size(), 1u);
}

TEST_F(SubscribeTest, UnsubscribeSendsExpiresZeroWithinTheDialog) {
  // The first SUBSCRIBE is challenged, so the un-SUBSCRIBE is the third request and follows the
  // authorized one.
  ScriptedNotifier notifier({Challenge401(), Ok("Expires: 3600\r\n")});
  RFC3265ClientManager::SubscriptionInfo info = Record(notifier.Port());
  const std::string callId = Subscribe(info);
  ASSERT_TRUE(manager_->WaitFor(Report::Accepted, 1, milliseconds(5000)));
  info.SetCallId(callId);
  // Finds the session through the record's Call-ID and sends Expires: 0 within its dialog.
  ASSERT_TRUE(manager_->Unsubscribe(info));
  const auto sent = notifier.WaitForSubscribes(3, milliseconds(5000));
  ASSERT_EQ(sent.size(), 3u);
  const SIPParser::SIPMessage unsubscribe = sent[2].Message();
  EXPECT_TRUE(unsubscribe.IsUnsubscribe());
  EXPECT_EQ(HeaderOf(unsubscribe, "Expires"), "0");
  EXPECT_EQ(HeaderOf(unsubscribe, "Event"), "reg");
  EXPECT_EQ(unsubscribe.GetCallIdText(), callId);
  EXPECT_EQ(unsubscribe.GetToTag(), notifier.DialogTag());
  EXPECT_EQ(unsubscribe.GetFromTag(), sent[0].Message().GetFromTag());
  // The CSeq continues from the authorized SUBSCRIBE.
  EXPECT_EQ(unsubscribe.GetCSeqNumber(), sent[1].Message().GetCSeqNumber() + 1);
  // The notifier's final NOTIFY ends the subscription.
  ScriptedNotifier::Notify n;
  // The notifier's final NOTIFY answers the un-SUBSCRIBE.
  n.state = "terminated;reason=timeout";
  ASSERT_TRUE(notifier.SendNotify(n));
  ASSERT_TRUE(manager_->WaitFor(Report::Terminated, 1, milliseconds(5000)));
  EXPECT_TRUE(WaitUntil([&] { return manager_->GetSessionCount() == 0; }, milliseconds(5000)));
  // Ending the subscription this way is not reported as a failure.
  EXPECT_TRUE(manager_->ReportsOf(Report::Failed).empty());
}

TEST_F(SubscribeTest, UnsubscribeWithoutFinalNotifyEndsAfterTheLinger) {
  ScriptedNotifier notifier({Ok("Expires: 2\r\n")});
  RFC3265ClientManager::SubscriptionInfo info = Record(notifier.Port());
  const std::string callId = Subscribe(info);
  ASSERT_TRUE(manager_->WaitFor(Report::Accepted, 1, milliseconds(5000)));
  info.SetCallId(callId);
  ASSERT_TRUE(manager_->Unsubscribe(info));
  // Without a final NOTIFY, the session reports Terminated on its own. The 15 s limit leaves time
  // for that.
  ASSERT_TRUE(manager_->WaitFor(Report::Terminated, 1, milliseconds(15000)));
  // The session goes just after its report.
  EXPECT_TRUE(WaitUntil([&] { return manager_->GetSessionCount() == 0; }, milliseconds(5000)));
  // The un-SUBSCRIBE stopped the refreshes (due every second).
  const auto sent = notifier.Subscribes();
  // Only the initial SUBSCRIBE and the un-SUBSCRIBE are sent; no refresh follows.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_TRUE(sent[1].IsUnsubscribe());
}

// --- NOTIFY that matches no subscription --------------------------------------------------------------

TEST_F(SubscribeTest, NotifyForNoSubscriptionIsAnswered481) {
  // The first four NOTIFYs below each differ in one point from what the live subscription expects.
  ScriptedNotifier notifier({Ok()});
  const std::string callId = Subscribe(Record(notifier.Port()));
  ASSERT_TRUE(manager_->WaitFor(Report::Accepted, 1, milliseconds(5000)));
  struct Case {
    const char *name;
    ScriptedNotifier::Notify notify;
  };
  ScriptedNotifier::Notify unknownCallId;
  // Prefixing the Call-ID guarantees that no session has it.
  unknownCallId.callId = "unknown-" + callId;
  ScriptedNotifier::Notify otherTag;
  // The right Call-ID but a To tag from another dialog.
  otherTag.toTag = "someone-else";
  ScriptedNotifier::Notify otherEvent;
  // Any event package other than reg fails to match.
  otherEvent.event = "presence";
  ScriptedNotifier::Notify noEvent;
  // A NOTIFY with an empty Event does not match either.
  noEvent.event = "";
  std::size_t n = 0;
  for (const Case &c : {Case{"UnknownCallId", unknownCallId}, Case{"OtherTag", otherTag},
                        Case{"OtherEvent", otherEvent}, Case{"NoEvent", noEvent}}) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(notifier.SendNotify(c.notify));
    // Answers accumulate across cases, so the wait counts all of them.
    const auto answers = notifier.WaitForNotifyAnswers(++n, milliseconds(5000));
    ASSERT_EQ(answers.size(), n);
    EXPECT_EQ(answers.back().Message().GetStatusCode(), 481);
  }
  // None of them reached the application or ended the subscription.
  EXPECT_TRUE(manager_->ReportsOf(Report::Notification).empty());
  RFC3265Client *session = Find(callId);
  ASSERT_NE(session, nullptr);
  EXPECT_TRUE(session->IsActive());
}

// --- time-outs ---------------------------------------------------------------------------------------------

TEST_F(SubscribeTest, UnansweredSubscribeAndRefreshAreReportedAsTimeouts) {
  // One notifier never answers, the other stops after the first 200.
  ScriptedNotifier deaf({Silent()});
  // The notifier answers the first SUBSCRIBE and then falls silent, so the refresh at 1 s goes
  // unanswered.
  ScriptedNotifier fading({Ok("Expires: 2\r\n"), Silent()});
  const std::string deafId = Subscribe(Record(deaf.Port()));
  const std::string fadingId = Subscribe(Record(fading.Port()));
  ASSERT_FALSE(deafId.empty());
  ASSERT_FALSE(fadingId.empty());
  ASSERT_TRUE(manager_->WaitFor(Report::Accepted, 1, milliseconds(5000), fadingId));
  // Timer F: 32 s without a final response.
  EXPECT_TRUE(manager_->WaitFor(Report::Timeout, 1, milliseconds(45000), deafId));
  EXPECT_TRUE(manager_->WaitFor(Report::Timeout, 1, milliseconds(45000), fadingId));
  // Both sessions are removed after their timeouts.
  ASSERT_TRUE(WaitUntil([&] { return manager_->GetSessionCount() == 0; }, milliseconds(5000)));
  // One refresh at a time: the lost one was not followed by others.
  std::set<std::uint32_t> cseqs;
  for (const SIPParser::SIPMessage &m : fading.Subscribes()) cseqs.insert(m.GetCSeqNumber());
  // Retransmissions keep their CSeq and the set collapses them. Two values mean only the first
  // refresh was sent, and no further refresh followed it.
  EXPECT_EQ(cseqs, (std::set<std::uint32_t>{4711, 4712}));
  // Exactly one timeout for each session.
  EXPECT_EQ(manager_->ReportsOf(Report::Timeout).size(), 2u);
}

TEST_F(SubscribeTest, RefreshThatCannotBeWrittenIsReportedAsTimeout) {
  ScriptedNotifier notifier({Ok("Expires: 2\r\n")});
  ASSERT_FALSE(Subscribe(Record(notifier.Port())).empty());
  ASSERT_TRUE(manager_->WaitFor(Report::Accepted, 1, milliseconds(5000)));
  // The listener goes away before the refresh at 1 s is written.
  ua_->GetStack().GetTransportManager().Terminate();
  // A failed write is reported like an unanswered request.
  EXPECT_TRUE(manager_->WaitFor(Report::Timeout, 1, milliseconds(10000)));
  EXPECT_TRUE(WaitUntil([&] { return manager_->GetSessionCount() == 0; }, milliseconds(5000)));
}

TEST_F(SubscribeTest, SubscribeTheTransportCannotWriteIsReportedAsTimeout) {
  // The outbound proxy asks for TCP, which this user agent does not have.
  ScriptedNotifier notifier({Ok()});
  RFC3265ClientManager::SubscriptionInfo record = Record(notifier.Port());
  // Same port, but TCP is requested, and this user agent has no TCP transport.
  record.GetProxy().SetServerURI("sip:127.0.0.1:" + std::to_string(notifier.Port()) + ";transport=tcp");
  const std::string callId = Subscribe(record);
  ASSERT_FALSE(callId.empty());
  // The SUBSCRIBE never leaves, and the failure comes up as a timeout.
  EXPECT_TRUE(manager_->WaitFor(Report::Timeout, 1, milliseconds(10000), callId));
  EXPECT_TRUE(WaitUntil([&] { return manager_->GetSessionCount() == 0; }, milliseconds(5000)));
  // Nothing was answered, so there is no acceptance.
  EXPECT_TRUE(manager_->ReportsOf(Report::Accepted).empty());
}

// --- threads -------------------------------------------------------------------------------------------------

TEST_F(SubscribeTest, DestroyWhileRefreshesAndNotifiesRun) {
  // Sessions refreshing every second and fed NOTIFYs while they are
  // destroyed: every event either runs on a live session or not at all.
  ScriptedNotifier notifier({Ok("Expires: 2\r\n")});
  // Ten sessions share one notifier.
  constexpr int count = 10;
  std::vector<std::string> ids;
  // Each Subscribe call creates its own session and Call-ID.
  for (int i = 0; i < count; ++i) ids.push_back(Subscribe(Record(notifier.Port())));
  ASSERT_TRUE(manager_->WaitFor(Report::Accepted, count, milliseconds(10000)));
  // 900 ms puts the destruction loop just before the refreshes fall due at 1 s.
  std::this_thread::sleep_for(milliseconds(900));
  for (const std::string &id : ids) {
    ScriptedNotifier::Notify n;
    n.callId = id;
    // The send result is ignored, since only a race with the destruction is wanted here.
    notifier.SendNotify(n);
    // The lookup can come back empty if the session has already gone, and then there is nothing to
    // destroy.
    SessionRef r = manager_->FindCRefByCallId(id);
    if (r) r->Destroy();
  }
  // Every session must be gone once the events still in flight have been handled.
  EXPECT_TRUE(WaitUntil([&] { return manager_->GetSessionCount() == 0; }, milliseconds(5000)));
}

}  // namespace
