// Calls through a service as SIP services commonly run: challenges to the
// INVITE answered with the account's credentials, and only where they
// belong (also after a redirect), and incoming calls through a proxy that
// stays in the path, answered without looking up the caller's Contact and
// ended along the route set.
#include "md5/MD5.h"
#include "parser/Identifiers.h"
#include "platform/Dns.h"
#include "support/DnsServer.h"
#include "uacore/CallTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

using namespace uacoretest;
using stacktest::Replaced;
using UACORE::CallSession;
using UACORE::SessionRef;

namespace {

const milliseconds Limit(10000);
const char *const Password = "wonderland";
const char *const AccountRealm = "tallix.test";

bool IsInvite(SIPParser::SIPMessage &m) { return m.IsRequest() && m.GetMethod() == "INVITE"; }

std::string PeerURI(const ScriptedPeer &peer, const std::string &user) {
  return "sip:" + user + "@127.0.0.1:" + std::to_string(peer.Port());
}

// A peer's answer to a request, with a To tag and the extra header lines.
std::string Reply(const std::string &requestText, std::uint16_t code, const std::string &extra = "") {
  SIPParser::SIPMessage request(requestText);
  SIPParser::SIPMessage response;
  request.CreateResponse(response, code);
  std::string text = response.AsString();
  if (!extra.empty()) text = Replaced(text, "\r\n", "\r\n" + extra);
  return text;
}

std::string Challenge(std::uint16_t code, const std::string &realm, const std::string &nonce) {
  return std::string(code == 407 ? "Proxy-Authenticate" : "WWW-Authenticate") + ": Digest realm=\"" + realm +
         "\", nonce=\"" + nonce + "\"\r\n";
}

// The digest the account's password gives for the INVITE's Request-URI.
std::string ExpectedResponse(const std::string &realm, const std::string &nonce, const std::string &uri) {
  return MD5::DigestHex(MD5::A1Hash("alice", realm, Password).AsString(), nonce,
                        MD5::A2Hash("INVITE", uri).AsString());
}

std::string CredentialsOf(const SIPParser::SIPMessage &invite) {
  std::string value;
  if (!invite.GetHeaderValue("Proxy-Authorization", value)) invite.GetHeaderValue("Authorization", value);
  return value;
}

class CallChallengeTest : public ManagerFixture<RecordingCalls> {
 protected:
  // The account alice as the logon dialog fills it: the registrar's
  // credentials, no credentials of the outbound proxy's own.
  Profiles::ProfileUA Account(const std::string &registrar, const std::string &proxy) {
    Profiles::ProfileUA profile(ua_->GetProfile());
    profile.SetUser("alice");
    profile.GetRegistration().SetServerURI(registrar);
    profile.GetRegistration().SetUser("alice");
    profile.GetRegistration().SetAuthUser("alice");
    profile.GetRegistration().SetPassword(Password);
    profile.GetProxy().SetServerURI(proxy);
    return profile;
  }

  // Places a call with the profile; the account's realm is set first when given.
  CallSession *Place(SessionRef &ref, const Profiles::ProfileUA &profile, const std::string &target,
                     const std::string &realm = "") {
    UACORE::SIPSession *created = manager_->CreateClientSession(profile, SIPParser::GenerateGUID());
    auto *call = dynamic_cast<CallSession *>(created);
    if (call == nullptr) return nullptr;
    ref = call->CreateGCReference("CallChallengeTest");
    if (!realm.empty()) call->SetAccountRealm(realm);
    if (!call->SendInvite(SIPParser::SIPURI(target))) return nullptr;
    return call;
  }

  // INVITEs the peer got, retransmissions left out.
  static std::vector<SIPParser::SIPMessage> Invites(ScriptedPeer &peer) {
    std::vector<SIPParser::SIPMessage> out;
    std::vector<std::uint32_t> seen;
    for (const Datagram &d : peer.Matching(IsInvite)) {
      SIPParser::SIPMessage m = d.Message();
      if (std::find(seen.begin(), seen.end(), m.GetCSeqNumber()) != seen.end()) continue;
      seen.push_back(m.GetCSeqNumber());
      out.push_back(m);
    }
    return out;
  }

  // Answers every INVITE without credentials with the challenge, and one
  // with credentials with 200.
  void ChallengeEveryNewInvite(ScriptedPeer &peer, std::uint16_t code, const std::string &realm) {
    peer.SetResponder([this, code, realm](ScriptedPeer &self, const Datagram &d) {
      SIPParser::SIPMessage m = d.Message();
      if (!IsInvite(m)) return;
      if (CredentialsOf(m).empty())
        self.SendTo(ua_->Port(), Reply(d.text, code, Challenge(code, realm, "n" + std::to_string(m.GetCSeqNumber()))));
      else
        self.SendTo(ua_->Port(), Reply(d.text, 200, "Contact: <" + PeerURI(self, "bob") + ">\r\n"));
    });
  }
};

// The service that registers the account (here also its outbound proxy)
// challenges the call: the account's user and password answer, in the
// header the challenge asks for.
struct ServiceCase {
  std::uint16_t code;
  const char *credentials;
};

void PrintTo(const ServiceCase &c, std::ostream *os) { *os << c.code; }

class ServiceChallengeTest : public CallChallengeTest, public ::testing::WithParamInterface<ServiceCase> {};

TEST_P(ServiceChallengeTest, TheServicesChallengeIsAnsweredWithTheAccount) {
  const ServiceCase c = GetParam();
  ScriptedPeer service;
  ChallengeEveryNewInvite(service, c.code, AccountRealm);
  const std::string server = "sip:127.0.0.1:" + std::to_string(service.Port());
  SessionRef ref;
  CallSession *call = Place(ref, Account(server, server), "sip:bob@tallix.test");
  ASSERT_NE(call, nullptr);
  ASSERT_TRUE(manager_->WaitFor("Connected", 1, Limit)) << "the challenge was not answered";
  const auto invites = Invites(service);
  ASSERT_EQ(invites.size(), 2u);
  std::string credentials;
  ASSERT_TRUE(invites[1].GetHeaderValue(c.credentials, credentials));
  EXPECT_NE(credentials.find("username=\"alice\""), std::string::npos) << credentials;
  EXPECT_NE(credentials.find("response=\"" + ExpectedResponse(AccountRealm, "n4711", "sip:bob@tallix.test") + "\""),
            std::string::npos)
      << credentials;
  call->EndCall();
}

INSTANTIATE_TEST_SUITE_P(Codes, ServiceChallengeTest,
                         ::testing::Values(ServiceCase{407, "Proxy-Authorization"}, ServiceCase{401, "Authorization"}),
                         [](const auto &info) { return std::to_string(info.param.code); });

// Where the account's password goes: a callee that is not the account's
// service gets an answer only when its challenge names the realm the
// registration was answered in; the service's own address may use any realm.
struct CalleeCase {
  const char *name;
  bool calleeIsRegistrar;
  const char *realmKnown;  // the realm the registration was answered in
  const char *challenged;  // the realm of the callee's challenge
  bool answered;
};

void PrintTo(const CalleeCase &c, std::ostream *os) { *os << c.name; }

class CalleeChallengeTest : public CallChallengeTest, public ::testing::WithParamInterface<CalleeCase> {};

TEST_P(CalleeChallengeTest, TheAccountsPasswordAnswersOnlyItsService) {
  const CalleeCase c = GetParam();
  ScriptedPeer registrar, callee;
  ChallengeEveryNewInvite(callee, 401, c.challenged);
  const std::string server = "sip:127.0.0.1:" + std::to_string(c.calleeIsRegistrar ? callee.Port() : registrar.Port());
  SessionRef ref;
  CallSession *call = Place(ref, Account(server, ""), PeerURI(callee, "bob"), c.realmKnown);
  ASSERT_NE(call, nullptr);
  if (c.answered) {
    ASSERT_TRUE(manager_->WaitFor("Connected", 1, Limit));
    const auto invites = Invites(callee);
    ASSERT_EQ(invites.size(), 2u);
    EXPECT_NE(CredentialsOf(invites[1]).find(ExpectedResponse(c.challenged, "n4711", PeerURI(callee, "bob"))),
              std::string::npos);
    call->EndCall();
  } else {
    ASSERT_TRUE(manager_->WaitFor("Disconnected", 1, Limit));
    EXPECT_EQ(call->GetEndStatus(), 401);
    EXPECT_EQ(Invites(callee).size(), 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(Callees, CalleeChallengeTest,
                         ::testing::Values(CalleeCase{"ForeignRealm", false, AccountRealm, "collector.example", false},
                                           CalleeCase{"NoRegistrationRealm", false, "", "collector.example", false},
                                           CalleeCase{"AccountsRealm", false, AccountRealm, AccountRealm, true},
                                           CalleeCase{"RegistrarItself", true, "", "whatever", true}),
                         [](const auto &info) { return std::string(info.param.name); });

// A 3xx cannot collect digest answers: after a redirect to another host a
// challenge is answered only when it is the service's, an answer made for
// one host never goes on to the next, and one host gets one answer however
// often the call is sent back to it.
struct RedirectCase {
  const char *name;
  int redirectTo;  // 0 another host, 1 the registrar, 2 the callee itself
  const char *realm;  // of the challenge after the redirect
  bool answered;
};

void PrintTo(const RedirectCase &c, std::ostream *os) { *os << c.name; }

class RedirectChallengeTest : public CallChallengeTest, public ::testing::WithParamInterface<RedirectCase> {};

TEST_P(RedirectChallengeTest, ARedirectCannotCollectDigestAnswers) {
  const RedirectCase c = GetParam();
  ScriptedPeer callee, other, registrar;
  ScriptedPeer &next = c.redirectTo == 0 ? other : c.redirectTo == 1 ? registrar : callee;
  const std::string nextURI = PeerURI(next, "carol");
  // The callee challenges bob's INVITE (answered: it is the callee dialled,
  // with the proxy credentials given), then redirects to carol; carol's
  // host challenges too, and answers an INVITE with credentials with 200.
  auto respond = [this, c, nextURI](ScriptedPeer &self, const Datagram &d) {
    SIPParser::SIPMessage m = d.Message();
    if (!IsInvite(m)) return;
    SIPParser::RequestLine line;
    m.GetRequestLine(line);
    const bool toBob = line.GetRequestURI().GetUser() == "bob";
    const std::string nonce = "n" + std::to_string(m.GetCSeqNumber());
    const bool credentials = !CredentialsOf(m).empty();
    if (toBob && !credentials)
      self.SendTo(ua_->Port(), Reply(d.text, 407, Challenge(407, "callee.example", nonce)));
    else if (toBob)
      self.SendTo(ua_->Port(), Reply(d.text, 302, "Contact: <" + nextURI + ">\r\n"));
    else if (!credentials)
      self.SendTo(ua_->Port(), Reply(d.text, 407, Challenge(407, c.realm, nonce)));
    else
      self.SendTo(ua_->Port(), Reply(d.text, 200, "Contact: <" + nextURI + ">\r\n"));
  };
  for (ScriptedPeer *p : {&callee, &other, &registrar}) p->SetResponder(respond);
  Profiles::ProfileUA profile = Account("sip:127.0.0.1:" + std::to_string(registrar.Port()), "");
  profile.GetProxy().SetAuthUser("alice");
  profile.GetProxy().SetPassword(Password);
  SessionRef ref;
  CallSession *call = Place(ref, profile, PeerURI(callee, "bob"), AccountRealm);
  ASSERT_NE(call, nullptr);
  if (c.answered) {
    ASSERT_TRUE(manager_->WaitFor("Connected", 1, Limit));
    call->EndCall();
  } else {
    ASSERT_TRUE(manager_->WaitFor("Disconnected", 1, Limit));
    EXPECT_EQ(call->GetEndStatus(), 407);
  }
  std::vector<SIPParser::SIPMessage> toCarol;
  for (const SIPParser::SIPMessage &m : Invites(next)) {
    SIPParser::RequestLine line;
    m.GetRequestLine(line);
    if (line.GetRequestURI().GetUser() == "carol") toCarol.push_back(m);
  }
  ASSERT_EQ(toCarol.size(), c.answered ? 2u : 1u);
  EXPECT_EQ(CredentialsOf(toCarol[0]), "") << "an answer made for the callee went on";
  if (c.answered)
    EXPECT_NE(CredentialsOf(toCarol[1]).find("realm=\"" + std::string(c.realm) + "\""), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Redirects, RedirectChallengeTest,
    ::testing::Values(RedirectCase{"OtherHostForeignRealm", 0, "collector.example", false},
                      RedirectCase{"OtherHostAccountsRealm", 0, AccountRealm, true},
                      RedirectCase{"TheRegistrar", 1, "registrar.example", true},
                      RedirectCase{"BackToTheCalleeAnsweredBefore", 2, "callee.example", false}),
    [](const auto &info) { return std::string(info.param.name); });

// An incoming call through a proxy that Record-Routes, from a caller whose
// Contact names a host only that proxy can reach, while the name server
// stays silent: the call is answered at once, and its BYE follows the route
// set to the Contact as it stands. Nothing is looked up.
TEST_F(CallChallengeTest, IncomingCallThroughAProxyIsAnsweredAndEndedAlongTheRouteSet) {
  testsupport::SilentDnsServer silent(20, 2);
  ASSERT_TRUE(silent.Running());
  manager_->answerType = CallSession::AnswerAlerting;
  ScriptedPeer proxy;
  const std::string contact = "sip:bob@tallix.test;gr=urn:uuid:f81d4fae-7dec-11d0-a765-00a0c91e6bf6";
  const std::string route = "<sip:127.0.0.1:" + std::to_string(proxy.Port()) + ";lr;ftag=caller1>";
  const std::string invite =
      "INVITE sip:alice@127.0.0.1:" + std::to_string(ua_->Port()) +
      " SIP/2.0\r\n"
      "Record-Route: " + route + "\r\n"
      "Via: SIP/2.0/UDP 127.0.0.1:" + std::to_string(proxy.Port()) + ";branch=z9hG4bKproxy1\r\n"
      "Via: SIP/2.0/UDP tallix.test:5062;branch=z9hG4bKcaller1\r\n"
      "From: <sip:bob@tallix.test>;tag=caller1\r\n"
      "To: <sip:alice@127.0.0.1>\r\n"
      "Call-ID: through-proxy-1@tallix.test\r\n"
      "CSeq: 1 INVITE\r\n"
      "Contact: <" + contact + ">\r\n"
      "Max-Forwards: 69\r\n"
      "Content-Length: 0\r\n\r\n";
  proxy.SendTo(ua_->Port(), invite);
  auto status = [](std::uint16_t code, const char *method) {
    return [code, method](SIPParser::SIPMessage &m) {
      return !m.IsRequest() && m.GetStatusCode() == code && m.GetCSeqMethod() == method;
    };
  };
  ASSERT_FALSE(proxy.WaitFor(1, status(180, "INVITE"), Limit).empty());
  SessionRef ref;
  CallSession *call = manager_->OnlyCall(ref, "through-proxy-1@tallix.test");
  ASSERT_NE(call, nullptr);
  ASSERT_TRUE(call->OnSessionEvent(CallSession::AnswerConnect));
  const auto ok = proxy.WaitFor(1, status(200, "INVITE"), Limit);
  ASSERT_FALSE(ok.empty()) << "the answer waited for a name server";
  EXPECT_NE(ok[0].text.find("Record-Route: " + route), std::string::npos) << ok[0].text;
  const SIPParser::SIPMessage answer = ok[0].Message();
  proxy.SendTo(ua_->Port(), "ACK sip:" + answer.GetTopContactURI().GetURI().AsString().substr(4) +
                                " SIP/2.0\r\n"
                                "Via: SIP/2.0/UDP 127.0.0.1:" + std::to_string(proxy.Port()) +
                                ";branch=z9hG4bKproxy2\r\n"
                                "From: <sip:bob@tallix.test>;tag=caller1\r\n"
                                "To: <sip:alice@127.0.0.1>;tag=" + answer.GetToTag() + "\r\n"
                                "Call-ID: through-proxy-1@tallix.test\r\n"
                                "CSeq: 1 ACK\r\n"
                                "Max-Forwards: 69\r\n"
                                "Content-Length: 0\r\n\r\n");
  ASSERT_TRUE(WaitUntil([&] { return call->GetState() == CallSession::Connected; }, Limit));

  ASSERT_TRUE(call->EndCall());
  const auto byes = proxy.WaitFor(1, [](SIPParser::SIPMessage &m) { return m.IsRequest() && m.GetMethod() == "BYE"; },
                                  Limit);
  ASSERT_FALSE(byes.empty()) << "the BYE did not follow the route set";
  const SIPParser::SIPMessage bye = byes[0].Message();
  SIPParser::RequestLine line;
  bye.GetRequestLine(line);
  EXPECT_EQ(line.GetRequestURI().GetHost(), "tallix.test");
  std::string gr;
  EXPECT_TRUE(line.GetRequestURI().GetParameter("gr", gr));
  EXPECT_NE(byes[0].text.find("Route: " + route), std::string::npos) << byes[0].text;
  EXPECT_EQ(silent.Queries(), 0);
}

}  // namespace
