// Client registration against a scripted registrar on loopback: challenges,
// digest answers, refresh timing, un-REGISTER, the outbound proxy, and the
// time-out reports.
#include "md5/MD5.h"
#include "uacore/ScriptedRegistrar.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

using namespace uacoretest;
using UACORE::RegisterSession;
using UACORE::SessionRef;

namespace {

::testing::Environment *const environment = ::testing::AddGlobalTestEnvironment(new Environment);

// Each Create stores the new session's reference in ref_. TearDown drops that reference before the
// manager fixture tears down, so the last session created is no longer held by the test.
class RegisterTest : public ManagerFixture<RecordingRegistrar> {
 protected:
  void TearDown() override {
    ref_ = SessionRef();
    ManagerFixture::TearDown();
  }
  // Each call overwrites ref_, so a test that needs an earlier session kept alive copies ref_
  // before creating the next one.
  RegisterSession *Create(const Profiles::ProfileUA &profile, const std::string &id = "REGISTER-alice@127.0.0.1") {
    RegisterSession *session = manager_->CreateRegisterSession(profile, id, ref_);
    return session;
  }
  // A profile that registers alice with a registrar on loopback at registrarPort. expires is the
  // lifetime the profile asks for.
  Profiles::ProfileUA Profile(std::uint16_t registrarPort, std::int32_t expires = 3600) {
    return RegistrarProfile(ua_->GetProfile(), registrarPort, expires);
  }

  SessionRef ref_;
};

// Returns the raw text of one parameter, quotes included, from the Authorization header, or from
// Proxy-Authorization for any other header name. When the message has no such header, the empty
// string is returned.
std::string DigestParam(const SIPParser::SIPMessage &m, const char *header, const char *name) {
  SIPParser::SIPHeaderD h;
  std::string value;
  SIPParser::Authorization a;
  SIPParser::ProxyAuthorization p;
  // Both header objects are declared, but only the one chosen by name is filled. Casting to their
  // common SIPHeaderD base lets a single GetParameter call serve both.
  if (std::string(header) == "Authorization" ? m.GetAuthorization(a) : m.GetProxyAuthorization(p)) {
    const SIPParser::SIPHeaderD &d = std::string(header) == "Authorization" ? static_cast<SIPParser::SIPHeaderD &>(a)
                                                                            : static_cast<SIPParser::SIPHeaderD &>(p);
    d.GetParameter(name, value);
  }
  return value;
}

// --- challenges ----------------------------------------------------------------------

struct ChallengeCase {
  const char *name;
  std::vector<Step> script;
  // The kind of the one outcome the manager is expected to report.
  Outcome::Kind outcome;
  std::uint16_t status;       // of a rejection
  std::size_t registersSent;  // in all
};

// gtest prints the case's name in failure messages instead of a dump of the struct's bytes.
void PrintTo(const ChallengeCase &c, std::ostream *os) { *os << c.name; }

class ChallengeTest : public RegisterTest, public ::testing::WithParamInterface<ChallengeCase> {};

// Each scripted step answers the next REGISTER received. Two challenges in a row are answered, and
// a third one ends in a 401 rejection after three REGISTERs. A 401 without an authenticate header,
// or a 403, is rejected after the single REGISTER.
TEST_P(ChallengeTest, AnswersAtMostTwoChallengesInARow) {
  const ChallengeCase &c = GetParam();
  ScriptedRegistrar registrar(c.script);
  RegisterSession *session = Create(Profile(registrar.Port()));
  ASSERT_NE(session, nullptr);
  ASSERT_TRUE(session->SendRegister());
  ASSERT_TRUE(manager_->WaitFor(c.outcome, 1, milliseconds(10000))) << c.name;
  // Counts the REGISTERs the registrar saw, so a case that resent one time too many or too few
  // fails here.
  EXPECT_EQ(registrar.WaitForRegisters(c.registersSent, milliseconds(2000)).size(), c.registersSent);
  const std::vector<Outcome> outcomes = manager_->Outcomes();
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_EQ(outcomes[0].status, c.status);
  EXPECT_EQ(session->IsRegistered(), c.outcome == Outcome::Accepted);
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, ChallengeTest,
    ::testing::Values(
        ChallengeCase{"TwoChallengesThenOk", {Challenge401("a"), Challenge401("b"), Ok()}, Outcome::Accepted, 0, 3},
        ChallengeCase{"ThirdChallengeFails", {Challenge401("a"), Challenge401("b"), Challenge401("c")},
                      Outcome::Rejected, 401, 3},
        ChallengeCase{"WwwThenProxyChallenge", {Challenge401(), Challenge407(), Ok()}, Outcome::Accepted, 0, 3},
        ChallengeCase{"ChallengeWithoutAuthenticateHeader", {{401, ""}}, Outcome::Rejected, 401, 1},
        ChallengeCase{"ForbiddenIsRejected", {{403, ""}}, Outcome::Rejected, 403, 1}),
    [](const ::testing::TestParamInfo<ChallengeCase> &info) { return std::string(info.param.name); });

// --- Interval Too Brief ------------------------------------------------------------------

Step TooBrief(const std::string &minExpires) {
  // A 423 response with a Min-Expires header. An empty minimum gives a 423 without the header.
  return {423, minExpires.empty() ? std::string() : "Min-Expires: " + minExpires + "\r\n"};
}

struct TooBriefCase {
  const char *name;
  std::vector<Step> script;  // the profile asks for 3600 s
  Outcome::Kind outcome;
  std::uint16_t status;             // of a rejection
  std::vector<std::string> asked;   // the Expires of each REGISTER sent
};

void PrintTo(const TooBriefCase &c, std::ostream *os) { *os << c.name; }

class TooBriefTest : public RegisterTest, public ::testing::WithParamInterface<TooBriefCase> {};

// After a 423 naming a higher minimum, the session resends once, asking for that minimum, with the
// same Call-ID, the CSeq one higher and a new branch. A second 423, a missing minimum, a
// non-numeric one, or one not above what was asked ends in a 423 rejection.
TEST_P(TooBriefTest, AsksOnceMoreWithTheRegistrarsMinimum) {
  const TooBriefCase &c = GetParam();
  ScriptedRegistrar registrar(c.script);
  RegisterSession *session = Create(Profile(registrar.Port(), 3600));
  ASSERT_TRUE(session->SendRegister());
  ASSERT_TRUE(manager_->WaitFor(c.outcome, 1, milliseconds(10000))) << c.name;
  const std::vector<Datagram> sent = registrar.WaitForRegisters(c.asked.size(), milliseconds(2000));
  ASSERT_EQ(sent.size(), c.asked.size());
  const std::vector<Outcome> outcomes = manager_->Outcomes();
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_EQ(outcomes[0].status, c.status);
  EXPECT_EQ(session->IsRegistered(), c.outcome == Outcome::Accepted);
  for (std::size_t i = 0; i < sent.size(); ++i) {
    SCOPED_TRACE(i);
    const SIPParser::SIPMessage m = sent[i].Message();
    EXPECT_EQ(HeaderOf(m, "Expires"), c.asked[i]);
    // The first REGISTER has no predecessor to compare with.
    if (i == 0) continue;
    const SIPParser::SIPMessage before = sent[i - 1].Message();
    EXPECT_EQ(m.GetCallIdText(), before.GetCallIdText());
    EXPECT_EQ(m.GetCSeqNumber(), before.GetCSeqNumber() + 1);
    EXPECT_NE(BranchOf(m), BranchOf(before));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, TooBriefTest,
    ::testing::Values(
        TooBriefCase{"MinimumThenOk", {TooBrief("7200"), Ok()}, Outcome::Accepted, 0, {"3600", "7200"}},
        TooBriefCase{"ChallengedThenTooBriefThenOk",
                     {Challenge401(), TooBrief("7200"), Ok()},
                     Outcome::Accepted,
                     0,
                     {"3600", "3600", "7200"}},
        TooBriefCase{"TooBriefThenChallenged",
                     {TooBrief("7200"), Challenge401(), Ok()},
                     Outcome::Accepted,
                     0,
                     {"3600", "7200", "7200"}},
        TooBriefCase{"TooBriefTwice", {TooBrief("7200"), TooBrief("7200")}, Outcome::Rejected, 423, {"3600", "7200"}},
        TooBriefCase{"NoMinimumNamed", {TooBrief("")}, Outcome::Rejected, 423, {"3600"}},
        TooBriefCase{"MinimumNotAboveWhatWasAsked", {TooBrief("3600")}, Outcome::Rejected, 423, {"3600"}},
        TooBriefCase{"MinimumNotANumber", {TooBrief("soon")}, Outcome::Rejected, 423, {"3600"}}),
    [](const ::testing::TestParamInfo<TooBriefCase> &info) { return std::string(info.param.name); });

// The refreshes ask for the minimum too, so the registrar does not refuse
// each of them first; a later 423 is answered once more.
TEST_F(RegisterTest, RefreshesAskForTheMinimumTheRegistrarNamed) {
  // Trace: 3600 is refused with minimum 7200, and 7200 is granted 1 s. The refresh asks 7200 and
  // is granted 1 s. The next refresh asks 7200 and is refused with minimum 9000. The resend at
  // 9000 is granted 60 s. That makes five REGISTERs and three acceptances.
  ScriptedRegistrar registrar({TooBrief("7200"), Ok("Expires: 1\r\n"), Ok("Expires: 1\r\n"), TooBrief("9000"),
                               Ok("Expires: 60\r\n")});
  RegisterSession *session = Create(Profile(registrar.Port(), 3600));
  ASSERT_TRUE(session->SendRegister());
  ASSERT_TRUE(manager_->WaitFor(Outcome::Accepted, 3, milliseconds(15000)));
  const std::vector<SIPParser::SIPMessage> sent = registrar.Registers();
  ASSERT_EQ(sent.size(), 5u);
  const std::vector<std::string> asked = {HeaderOf(sent[0], "Expires"), HeaderOf(sent[1], "Expires"),
                                          HeaderOf(sent[2], "Expires"), HeaderOf(sent[3], "Expires"),
                                          HeaderOf(sent[4], "Expires")};
  EXPECT_EQ(asked, (std::vector<std::string>{"3600", "7200", "7200", "7200", "9000"}));
  for (const Outcome &o : manager_->Outcomes()) EXPECT_EQ(o.kind, Outcome::Accepted);
  // 48000 ms is 0.8 × 60 s, the lifetime in the last 200.
  EXPECT_EQ(session->GetRefreshInterval(), milliseconds(48000));
}

// An un-REGISTER refused as too brief is not turned into a registration.
TEST_F(RegisterTest, UnregisterAnsweredTooBriefIsNotRetried) {
  // The first REGISTER is accepted. The un-REGISTER is then answered 423, which is reported as a
  // rejection with no resend, leaving two REGISTERs in all.
  ScriptedRegistrar registrar({Ok(), TooBrief("7200")});
  RegisterSession *session = Create(Profile(registrar.Port(), 3600));
  ASSERT_TRUE(session->SendRegister());
  ASSERT_TRUE(manager_->WaitFor(Outcome::Accepted, 1, milliseconds(5000)));
  session->SendUnregister();
  ASSERT_TRUE(manager_->WaitFor(Outcome::Rejected, 1, milliseconds(5000)));
  EXPECT_EQ(registrar.Registers().size(), 2u);
  EXPECT_FALSE(session->IsRegistered());
}

// If the count of challenges did not restart after the 200, the two 401s on the refresh, added to
// the first one, would exceed the two answered in a row and end in rejection.
TEST_F(RegisterTest, ChallengeCountStartsAgainAfterSuccess) {
  // 401, 200, then on the refresh 401, 401, 200: registered again.
  ScriptedRegistrar registrar(
      {Challenge401("a"), Ok("Expires: 1\r\n"), Challenge401("b"), Challenge401("c"), Ok("Expires: 60\r\n")});
  RegisterSession *session = Create(Profile(registrar.Port()));
  ASSERT_TRUE(session->SendRegister());
  ASSERT_TRUE(manager_->WaitFor(Outcome::Accepted, 2, milliseconds(10000)));
  EXPECT_EQ(registrar.Registers().size(), 5u);
  EXPECT_EQ(session->GetChallengeCount(), 0);
  EXPECT_TRUE(session->IsRegistered());
  for (const Outcome &o : manager_->Outcomes()) EXPECT_EQ(o.kind, Outcome::Accepted);
}

TEST_F(RegisterTest, AuthorizedRegisterFollowsTheChallenge) {
  ScriptedRegistrar registrar({Challenge401("abc123"), Challenge407("def456"), Ok()});
  Profiles::ProfileUA profile = Profile(registrar.Port());
  RegisterSession *session = Create(profile);
  ASSERT_TRUE(session->SendRegister());
  ASSERT_TRUE(manager_->WaitFor(Outcome::Accepted, 1, milliseconds(10000)));
  const std::vector<SIPParser::SIPMessage> sent = registrar.Registers();
  ASSERT_EQ(sent.size(), 3u);

  const std::string uri = "sip:127.0.0.1:" + std::to_string(registrar.Port());
  for (std::size_t i = 1; i < sent.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(sent[i].GetCallIdText(), sent[0].GetCallIdText());
    EXPECT_EQ(sent[i].GetCSeqNumber(), sent[i - 1].GetCSeqNumber() + 1);
    // Each resend carries a new 32-character From tag, while Call-ID stays the same and CSeq rises
    // by one.
    EXPECT_NE(sent[i].GetFromTag(), sent[i - 1].GetFromTag());
    EXPECT_EQ(sent[i].GetFromTag().size(), 32u);
    EXPECT_NE(BranchOf(sent[i]), BranchOf(sent[i - 1]));
  }

  // Every REGISTER carries this session's instance number on its Via.
  SIPParser::Via via;
  ASSERT_TRUE(sent[1].GetViaAt(0, via));
  std::string iid;
  EXPECT_TRUE(via.GetParameter("iid", iid));
  // The iid Via parameter equals the session's instance number in decimal.
  EXPECT_EQ(iid, std::to_string(session->GetInstanceNumber()));

  // The answer to the 401: exactly six parameters, in this order.
  const std::string authorization = HeaderOf(sent[1], "Authorization");
  // The expected response is computed independently. A1 is built from user, realm and password,
  // and A2 from method and request URI. They are combined with the challenge's nonce, using the
  // realm and nonce the scripted 401 sent.
  const std::string a1 = MD5::A1Hash("alice", "tallix.test", "secret").AsString();
  const std::string a2 = MD5::A2Hash("REGISTER", uri).AsString();
  EXPECT_EQ(authorization, "Digest username=\"alice\", realm=\"tallix.test\", nonce=\"abc123\", uri=\"" + uri +
                               "\", response=\"" + MD5::DigestHex(a1, "abc123", a2) + "\", algorithm=MD5");
  // The answer to the 407 goes in Proxy-Authorization, with that realm.
  EXPECT_EQ(DigestParam(sent[2], "Proxy-Authorization", "realm"), "\"proxy.test\"");
  EXPECT_EQ(DigestParam(sent[2], "Proxy-Authorization", "nonce"), "\"def456\"");
}

// --- the REGISTER itself ---------------------------------------------------------------

TEST_F(RegisterTest, OpeningRegisterCarriesTheProfile) {
  struct Case {
    std::int32_t profileExpires;
    const char *expected;
  };
  // The registrar never answers. Only the opening request each session builds is inspected, and
  // nothing is sent.
  ScriptedRegistrar registrar({Silent()});
  int n = 0;
  // The cases show 0 and 5 replaced by 3600, while 10 and 120 are kept as asked.
  for (const Case c : {Case{0, "3600"}, Case{5, "3600"}, Case{10, "10"}, Case{120, "120"}}) {
    SCOPED_TRACE(c.profileExpires);
    // A distinct id per round makes each iteration a new session.
    RegisterSession *session = Create(Profile(registrar.Port(), c.profileExpires), "id-" + std::to_string(n++));
    ASSERT_NE(session, nullptr);
    ASSERT_TRUE(session->IsOpeningRequestComplete());
    const SIPParser::SIPMessage m = session->GetOpeningRequest();
    EXPECT_EQ(HeaderOf(m, "Expires"), c.expected);
    EXPECT_EQ(m.GetCSeqNumber(), 1u);
    EXPECT_EQ(m.GetCallIdText().size(), 36u);
    EXPECT_EQ(m.GetCallIdText(), session->GetCallId());
    EXPECT_EQ(m.GetToURI().AsString(), "sip:alice@127.0.0.1");
    EXPECT_EQ(session->GetSessionURI().AsString(), "sip:alice@127.0.0.1");
    EXPECT_EQ(HeaderOf(m, "Max-Forwards"), "70");
    const SIPParser::SIPURI contact = m.GetTopContactURI().GetURI();
    EXPECT_EQ(contact.GetUser(), "alice");
    EXPECT_EQ(contact.GetHost(), "127.0.0.1");
    EXPECT_EQ(contact.GetPort(), std::to_string(ua_->Port()));
    std::string transport;
    EXPECT_TRUE(contact.GetParameter("transport", transport));
    EXPECT_EQ(transport, "udp");
    // The branch begins with the z9hG4bK magic cookie defined for SIP branch parameters.
    EXPECT_EQ(BranchOf(m).rfind("z9hG4bK", 0), 0u);
  }
}

TEST_F(RegisterTest, RegisterThatCannotBeBuiltIsReportedNotSent) {
  Profiles::ProfileUA profile = Profile(5060);
  // With TCP as the registration transport, the opening request is not built, as the next check
  // shows.
  profile.GetRegistration().SetTransport(Profiles::ProfileRegister::TCP);
  RegisterSession *session = Create(profile);
  ASSERT_NE(session, nullptr);
  EXPECT_FALSE(session->IsOpeningRequestComplete());
  // Not sent, and reported like a registration that timed out.
  EXPECT_FALSE(session->SendRegister());
  EXPECT_TRUE(manager_->WaitFor(Outcome::Timeout, 1, milliseconds(5000)));
  // The failed session is removed from the manager.
  EXPECT_EQ(manager_->GetSessionCount(), 0u);
}

// --- refresh ------------------------------------------------------------------------------

struct GrantCase {
  const char *name;
  std::string okHeaders;    // %C is replaced by this side's contact
  std::int32_t asked;       // the profile's expires
  std::int64_t refreshMs;   // 0.8 of the lifetime granted for this contact
};

void PrintTo(const GrantCase &c, std::ostream *os) { *os << c.name; }

class GrantTest : public RegisterTest, public ::testing::WithParamInterface<GrantCase> {};

// The test answers the single REGISTER by hand, substituting this side's own contact into the 200
// so the grant for it can be told apart from others.
TEST_P(GrantTest, RefreshFollowsTheLifetimeGrantedForThisContact) {
  const GrantCase &c = GetParam();
  ScriptedRegistrar registrar({Silent()});
  RegisterSession *session = Create(Profile(registrar.Port(), c.asked));
  ASSERT_TRUE(session->SendRegister());
  const auto sent = registrar.WaitForRegisters(1, milliseconds(5000));
  ASSERT_EQ(sent.size(), 1u);
  // The same form as the Contact the client sends: user, loopback host, the user agent's port, and
  // transport=udp.
  const std::string ours = "<sip:alice@127.0.0.1:" + std::to_string(ua_->Port()) + ";transport=udp>";
  const std::string headers = plat::ReplaceAll(c.okHeaders, "%C", ours);
  registrar.Peer().SendTo(sent[0].fromPort, ResponseText(sent[0].text, 200, headers));
  ASSERT_TRUE(manager_->WaitFor(Outcome::Accepted, 1, milliseconds(5000)));
  EXPECT_EQ(session->GetRefreshInterval(), milliseconds(c.refreshMs));
}

// Traces: our contact's expires=90 wins over Expires 3600, giving 72000. On its own line,
// expires=45 gives 36000. Another contact's expires=7 is ignored and Expires 120 applies, giving
// 96000. With nothing granted, the 300 asked gives 240000.
INSTANTIATE_TEST_SUITE_P(
    Grants, GrantTest,
    ::testing::Values(
        GrantCase{"ContactExpiresFirst",
                  "Contact: <sip:bob@10.0.0.9:5060>;expires=3000, %C;expires=90\r\nExpires: 3600\r\n", 3600, 72000},
        GrantCase{"ContactOnItsOwnLine", "Contact: <sip:bob@10.0.0.9>;expires=7\r\nContact: %C;expires=45\r\n", 600,
                  36000},
        GrantCase{"ExpiresHeaderWithoutOurContact", "Contact: <sip:bob@10.0.0.9>;expires=7\r\nExpires: 120\r\n", 3600,
                  96000},
        GrantCase{"AskedWhenNothingGranted", "", 300, 240000}),
    [](const ::testing::TestParamInfo<GrantCase> &info) { return std::string(info.param.name); });

TEST_F(RegisterTest, RefreshesKeepCallIdAndStepCSeqAndBranch) {
  // A lifetime of one second: a refresh every 800 ms.
  ScriptedRegistrar registrar({Ok("Expires: 1\r\n")});
  RegisterSession *session = Create(Profile(registrar.Port()));
  const auto start = Clock::now();
  ASSERT_TRUE(session->SendRegister());
  // At least four REGISTERs: the opening one and three refreshes, each answered with the same 1 s
  // grant.
  const auto sent = registrar.WaitForRegisters(4, milliseconds(10000));
  ASSERT_GE(sent.size(), 4u);
  std::set<std::string> branches;
  for (std::size_t i = 0; i < sent.size(); ++i) {
    const SIPParser::SIPMessage m = sent[i].Message();
    EXPECT_EQ(m.GetCallIdText(), session->GetCallId());
    // CSeq i + 1 because no REGISTER is challenged, so each request steps the CSeq once.
    EXPECT_EQ(m.GetCSeqNumber(), i + 1);
    EXPECT_EQ(m.GetFromTag(), session->GetOpeningRequest().GetFromTag());
    branches.insert(BranchOf(m));
  }
  // No two REGISTERs share a branch, so each refresh is a new transaction.
  EXPECT_EQ(branches.size(), sent.size());
  // Three refreshes at 0.8 s each: not before 2.4 s.
  EXPECT_GE(stacktest::Seconds(start, sent[3].when), 2.3);
}

// --- un-REGISTER ---------------------------------------------------------------------------

TEST_F(RegisterTest, UnregisterRemovesTheBindingAndTheSession) {
  // One challenge, then a 2 s grant. The third REGISTER, the un-REGISTER, is left unanswered by
  // the script's steps except by its default.
  ScriptedRegistrar registrar({Challenge401(), Ok("Expires: 2\r\n")});
  RegisterSession *session = Create(Profile(registrar.Port()));
  const std::string id = session->GetSessionId();
  ASSERT_TRUE(session->SendRegister());
  ASSERT_TRUE(manager_->WaitFor(Outcome::Accepted, 1, milliseconds(5000)));
  session->SendUnregister();
  ASSERT_TRUE(manager_->WaitFor(Outcome::Unregistered, 1, milliseconds(5000)));

  const auto sent = registrar.Registers();
  ASSERT_EQ(sent.size(), 3u);
  const SIPParser::SIPMessage &unregister = sent[2];
  EXPECT_TRUE(unregister.IsUnregister());
  // Only this phone's own binding goes: its Contact with expires=0, never
  // the "*" that would log the user's other devices off too.
  EXPECT_EQ(unregister.GetContactSize(), 1u);
  // The un-REGISTER repeats the authorized REGISTER's Contact text exactly, with ";expires=0"
  // appended.
  EXPECT_EQ(HeaderOf(unregister, "Contact"), HeaderOf(sent[1], "Contact") + ";expires=0");
  EXPECT_EQ(unregister.GetTopContactURI().GetURI().AsString(), sent[1].GetTopContactURI().GetURI().AsString());
  EXPECT_EQ(HeaderOf(unregister, "Expires"), "0");
  EXPECT_EQ(unregister.GetCSeqNumber(), sent[1].GetCSeqNumber() + 1);
  EXPECT_EQ(unregister.GetCallIdText(), sent[0].GetCallIdText());
  EXPECT_NE(BranchOf(unregister), BranchOf(sent[1]));
  // The accepted un-REGISTER leaves nothing to refresh.
  EXPECT_FALSE(session->IsRegistered());
  // A refresh interval of zero means no refresh timer is armed.
  EXPECT_EQ(session->GetRefreshInterval(), milliseconds(0));

  // The session ends by itself 10 s after the un-REGISTER, and in those 10 s
  // (five lifetimes of the old binding) nothing registered it again.
  ASSERT_TRUE(WaitUntil([&] { return manager_->GetSessionCount() == 0; }, milliseconds(15000)));
  EXPECT_EQ(registrar.Registers().size(), 3u);
  SessionRef gone;
  // Once the session has ended, its address no longer finds it.
  EXPECT_EQ(manager_->FindRegisterSession("sip:alice@127.0.0.1", gone), nullptr);
  ref_ = SessionRef();
}

TEST_F(RegisterTest, LateAnswerToARefreshReplacedByTheUnregisterIsIgnored) {
  ScriptedRegistrar registrar({Ok("Expires: 1\r\n"), Silent()});
  RegisterSession *session = Create(Profile(registrar.Port()));
  ASSERT_TRUE(session->SendRegister());
  ASSERT_TRUE(manager_->WaitFor(Outcome::Accepted, 1, milliseconds(5000)));
  // The CSeq of a captured datagram, used to tell the refresh (2) from the un-REGISTER (3).
  auto cseqOf = [](const Datagram &d) { return d.Message().GetCSeqNumber(); };
  // The refresh (CSeq 2) goes unanswered for now; the un-REGISTER (CSeq 3) follows.
  ASSERT_TRUE(WaitUntil([&] { return registrar.Registers().size() >= 2; }, milliseconds(5000)));
  session->SendUnregister();
  std::vector<Datagram> sent;
  ASSERT_TRUE(WaitUntil(
      [&] {
        sent = registrar.Peer().Matching(IsRegister);
        return !sent.empty() && cseqOf(sent.back()) == 3;
      },
      milliseconds(5000)));
  // The refresh is sure to be present, since the wait above saw at least two REGISTERs.
  const Datagram &refresh = *std::find_if(sent.begin(), sent.end(), [&](const Datagram &d) { return cseqOf(d) == 2; });
  // The stale refresh is answered first, so its 200 arrives while the un-REGISTER is the pending
  // request. It must not register the session again.
  registrar.Peer().SendTo(refresh.fromPort, ResponseText(refresh.text, 200, "Expires: 1\r\n"));
  registrar.Peer().SendTo(sent.back().fromPort, ResponseText(sent.back().text, 200, ""));
  ASSERT_TRUE(manager_->WaitFor(Outcome::Unregistered, 1, milliseconds(5000)));
  // The refresh's answer neither registered the session again nor armed a refresh.
  EXPECT_EQ(manager_->Outcomes().size(), 2u);
  EXPECT_FALSE(session->IsRegistered());
  EXPECT_EQ(session->GetRefreshInterval(), milliseconds(0));
}

TEST_F(RegisterTest, UnregisterBeforeRegistrationSendsNothing) {
  ScriptedRegistrar registrar({Silent()});
  RegisterSession *session = Create(Profile(registrar.Port()));
  session->SendUnregister();
  // With nothing ever registered, the un-REGISTER sends nothing and the session still ends by
  // itself.
  ASSERT_TRUE(WaitUntil([&] { return manager_->GetSessionCount() == 0; }, milliseconds(15000)));
  EXPECT_TRUE(registrar.Registers().empty());
  ref_ = SessionRef();
}

// --- outbound proxy ------------------------------------------------------------------------

TEST_F(RegisterTest, EveryRegisterGoesThroughTheOutboundProxy) {
  ScriptedRegistrar registrar({Silent()});                        // never reached
  ScriptedRegistrar proxy({Challenge401(), Ok("Expires: 1\r\n")});  // answers for it
  Profiles::ProfileUA profile = Profile(registrar.Port());
  // The proxy's address only changes where datagrams are sent. The request URI still names the
  // registrar.
  profile.GetProxy().SetServerURI("sip:127.0.0.1:" + std::to_string(proxy.Port()));
  RegisterSession *session = Create(profile);
  ASSERT_TRUE(session->SendRegister());
  ASSERT_TRUE(manager_->WaitFor(Outcome::Accepted, 2, milliseconds(10000)));  // the first refresh answered
  session->SendUnregister();
  ASSERT_TRUE(manager_->WaitFor(Outcome::Unregistered, 1, milliseconds(5000)));

  const auto sent = proxy.Registers();
  // At least four: REGISTER, the authorized REGISTER, the refresh, and the un-REGISTER.
  ASSERT_GE(sent.size(), 4u);  // REGISTER, authorized REGISTER, refresh, un-REGISTER
  for (const SIPParser::SIPMessage &m : sent) {
    SIPParser::RequestLine line;
    ASSERT_TRUE(m.GetRequestLine(line));
    // Every request line still targets the registrar's port, although the datagram went to the
    // proxy.
    EXPECT_EQ(line.GetRequestURI().GetPort(), std::to_string(registrar.Port()));
  }
  EXPECT_TRUE(sent.back().IsUnregister());
  EXPECT_TRUE(registrar.Registers().empty());
}

// --- failures reported as time-outs ------------------------------------------------------

TEST_F(RegisterTest, UnansweredRegisterAndRefreshAreReportedAsTimeouts) {
  // Two sessions side by side: one whose registrar never answers, one whose
  // registrar stops answering after the first 200 (its refresh is lost).
  ScriptedRegistrar deaf({Silent()});
  ScriptedRegistrar fading({Ok("Expires: 1\r\n"), Silent()});
  RegisterSession *first = Create(Profile(deaf.Port()), "deaf");
  // Copied because the next Create overwrites ref_, and each session must stay referenced.
  SessionRef firstRef = ref_;
  RegisterSession *second = Create(RegistrarProfile(ua_->GetProfile(), fading.Port(), 3600), "fading");
  SessionRef secondRef = ref_;
  ASSERT_TRUE(first->SendRegister());
  ASSERT_TRUE(second->SendRegister());
  // Outcomes are filtered by session id, so the two sessions' reports are told apart.
  ASSERT_TRUE(manager_->WaitFor(Outcome::Accepted, 1, milliseconds(5000), "fading"));
  // Timer F: 32 s without a final response.
  EXPECT_TRUE(manager_->WaitFor(Outcome::Timeout, 1, milliseconds(45000), "deaf"));
  EXPECT_TRUE(manager_->WaitFor(Outcome::Timeout, 1, milliseconds(45000), "fading"));
  EXPECT_FALSE(second->IsRegistered());
  // One REGISTER at a time: the lost refresh (retransmitted by its
  // transaction) was not followed by others.
  std::set<std::uint32_t> cseqs;
  for (const SIPParser::SIPMessage &m : fading.Registers()) cseqs.insert(m.GetCSeqNumber());
  // Only CSeq 1 and 2 were seen: retransmissions of the lost refresh share its CSeq, and no third
  // REGISTER was started while it was pending.
  EXPECT_EQ(cseqs, (std::set<std::uint32_t>{1, 2}));
  ASSERT_TRUE(WaitUntil([&] { return manager_->GetSessionCount() == 0; }, milliseconds(5000)));
}

TEST_F(RegisterTest, RegisterThatCannotBeWrittenIsReportedAsTimeout) {
  // The outbound proxy is the broadcast address: the loopback socket may not
  // send there, and the write error must not vanish silently.
  ScriptedRegistrar registrar({Ok()});
  Profiles::ProfileUA profile = Profile(registrar.Port());
  // Sending to the broadcast address fails on the loopback socket, so the write error must surface
  // as a time-out.
  profile.GetProxy().SetServerURI("sip:255.255.255.255:5060");
  RegisterSession *session = Create(profile);
  session->SendRegister();
  EXPECT_TRUE(manager_->WaitFor(Outcome::Timeout, 1, milliseconds(10000)));
  ASSERT_TRUE(WaitUntil([&] { return manager_->GetSessionCount() == 0; }, milliseconds(5000)));
}

TEST_F(RegisterTest, EndingAnOlderSessionKeepsTheNewerOneFiledForItsAddress) {
  RegisterSession *older = Create(Profile(5060), "older");
  SessionRef olderRef = ref_;
  RegisterSession *newer = Create(Profile(5060), "newer");
  SessionRef found;
  // Both sessions share one address. The one created last is the one filed for it.
  EXPECT_EQ(manager_->FindRegisterSession("sip:alice@127.0.0.1", found), newer);
  // Destroying the older session leaves the newer one's filing in place.
  older->Destroy();
  EXPECT_EQ(manager_->FindRegisterSession("sip:alice@127.0.0.1", found), newer);
  // The reference returned by the lookup carries a name beginning with "Auto".
  EXPECT_EQ(found.GetName().rfind("Auto", 0), 0u);
  newer->Destroy();
  EXPECT_EQ(manager_->FindRegisterSession("sip:alice@127.0.0.1", found), nullptr);
}

TEST_F(RegisterTest, RefreshThatCannotBeWrittenIsReportedAsTimeout) {
  ScriptedRegistrar registrar({Ok("Expires: 1\r\n")});
  RegisterSession *session = Create(Profile(registrar.Port()));
  ASSERT_TRUE(session->SendRegister());
  ASSERT_TRUE(manager_->WaitFor(Outcome::Accepted, 1, milliseconds(5000)));
  // The listener goes away before the refresh at 0.8 s is written.
  ua_->GetStack().GetTransportManager().Terminate();
  EXPECT_TRUE(manager_->WaitFor(Outcome::Timeout, 1, milliseconds(10000)));
  EXPECT_FALSE(session->IsRegistered());
}

// --- threads -------------------------------------------------------------------------------

TEST_F(RegisterTest, ResponseAfterDestroyIsDropped) {
  ScriptedRegistrar registrar({Silent()});
  RegisterSession *session = Create(Profile(registrar.Port()));
  ASSERT_TRUE(session->SendRegister());
  const auto sent = registrar.WaitForRegisters(1, milliseconds(5000));
  ASSERT_EQ(sent.size(), 1u);
  // The test's ref_ keeps the session object alive after Destroy, so it can still be called below.
  session->Destroy();
  // The 200 finds no session any more; the one still referenced here ignores it.
  registrar.Peer().SendTo(sent[0].fromPort, ResponseText(sent[0].text, 200, "Expires: 1\r\n"));
  // The response handler is called directly on the destroyed session. It must neither register nor
  // arm a refresh.
  session->OnHandleResponse(SIPParser::SIPMessage(ResponseText(sent[0].text, 200, "Expires: 1\r\n")));
  EXPECT_FALSE(session->IsRegistered());
  EXPECT_EQ(session->GetRefreshInterval(), milliseconds(0));
  // Releasing the last reference is what brings the session count to zero.
  ref_ = SessionRef();
  EXPECT_EQ(manager_->GetSessionCount(), 0u);
}

TEST_F(RegisterTest, DestroyWhileRefreshTimersFire) {
  // Many sessions whose refresh is due at once while the test thread destroys
  // them: every timer either runs on a live session or not at all.
  ScriptedRegistrar registrar({Ok("Expires: 1\r\n")});
  constexpr int count = 20;
  std::vector<RegisterSession *> sessions;
  for (int i = 0; i < count; ++i) {
    RegisterSession *s = Create(Profile(registrar.Port()), "race-" + std::to_string(i));
    ASSERT_TRUE(s->SendRegister());
    sessions.push_back(s);
  }
  ASSERT_TRUE(manager_->WaitFor(Outcome::Accepted, count, milliseconds(10000)));
  std::vector<SessionRef> refs;
  // Each session is held by its own reference before ref_ is dropped, so a session stays alive
  // until the loop destroys it.
  for (RegisterSession *s : sessions) refs.push_back(s->CreateGCReference("test"));
  ref_ = SessionRef();
  // Just before and around the 800 ms refresh.
  std::this_thread::sleep_for(milliseconds(700));
  for (SessionRef &r : refs) {
    r->Destroy();
    // Spacing the 20 destroys 10 ms apart spreads them over 200 ms, from 0.7 s to past the 0.8 s
    // at which the refreshes fall due.
    std::this_thread::sleep_for(milliseconds(10));
  }
  refs.clear();
  EXPECT_TRUE(WaitUntil([&] { return manager_->GetSessionCount() == 0; }, milliseconds(5000)));
}

}  // namespace
