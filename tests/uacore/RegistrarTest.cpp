// The registrar side against a scripted client on loopback: digest
// registration, refresh and removal, and the requests it must refuse.
#include "support/TempDir.h"
#include "uacore/RegistrarClient.h"
#include "uacore/UACoreTestSupport.h"

#include <gtest/gtest.h>

#include <map>

using namespace uacoretest;
using registrartest::RegisterRequest;
using registrartest::RegistrarClient;
using UACORE::RegisterSession;
using UACORE::SessionRef;

namespace {

::testing::Environment *const environment = ::testing::AddGlobalTestEnvironment(new Environment);

// A registrar that challenges every REGISTER and knows two accounts.
class AccountRegistrar : public RecordingRegistrar {
 public:
  AccountRegistrar(SIP::SIPUserAgent &ua, const std::string &database)
      : RecordingRegistrar(ua, DefaultProcessorCount, DefaultStackSize, database) {}
  // Being in the derived destructor, Shutdown runs while passwords_ still exists and while this
  // class's overrides are still the ones a virtual call reaches.
  ~AccountRegistrar() override { Shutdown(); }

  // Every REGISTER is challenged, refreshes and un-REGISTERs included, so each one needs a digest
  // answer before it can bind, refresh or remove anything.
  std::int32_t OnAcceptRegistration(RegisterSession &, const SIPParser::SIPMessage &) override {
    return RegisterSession::Challenge;
  }
  bool OnGetUserPassword(const SIPParser::SIPURI &aor, std::string &ha1, RegisterSession &) override {
    auto it = passwords_.find(aor.GetUser());
    if (it == passwords_.end()) return false;
    ha1 = MD5::A1Hash(aor.GetUser(), aor.GetHost(), it->second).AsString();
    return true;
  }
  bool OnValidateSubscriptionResource(const SIPParser::SIPURI &) override { return true; }

 private:
  std::map<std::string, std::string> passwords_ = {{"alice", "secret"}, {"bob", "bob-secret"}};
};

// Alice carries no port, and every lookup below uses this spelling.
const SIPParser::SIPURI Alice("sip:alice@127.0.0.1");

class RegistrarTest : public ::testing::Test {
 protected:
  // The user agent must be started before the manager, which is built on *ua_. The client is
  // created last, aimed at the agent's port.
  void SetUp() override {
    ASSERT_TRUE(dir_.IsValid());
    ua_ = std::make_unique<RoutingUserAgent>();
    ASSERT_TRUE(ua_->Start());
    Build();
    client_ = std::make_unique<RegistrarClient>(ua_->Port());
  }
  // The agent is shut down first, then the manager is destroyed, and only then the agent it was
  // built on.
  void TearDown() override {
    ua_->Shutdown();
    manager_.reset();
    ua_.reset();
  }

  // Every build opens the same database file, so Rebuild brings back whatever the previous manager
  // stored.
  void Build() {
    manager_ = std::make_unique<AccountRegistrar>(*ua_, dir_.File("ContactRecovery.sqlite"));
    ua_->SetManager(manager_.get());
  }
  // The agent is detached before the manager is destroyed, so it never holds a pointer to a freed
  // manager.
  void Rebuild() {
    ua_->SetManager(nullptr);
    manager_.reset();
    Build();
  }

  // The Call-ID of the session holding alice's binding; empty when none.
  std::string AliceBinding() {
    SessionRef ref;
    RegisterSession *bound = manager_->FindBinding(Alice, ref);
    return bound != nullptr ? bound->GetCallId() : std::string();
  }

  TestSupport::TempDir dir_{"tallix-registrar"};
  std::unique_ptr<RoutingUserAgent> ua_;
  std::unique_ptr<AccountRegistrar> manager_;
  std::unique_ptr<RegistrarClient> client_;
};

TEST_F(RegistrarTest, RegistersWithDigestRefreshesAndUnregisters) {
  RegisterRequest r;
  r.callId = "alice-1";
  // RegisterWithDigest sends CSeq 1, answers the 401 with CSeq 2, and leaves r.cseq at 3.
  const SIPParser::SIPMessage ok = client_->RegisterWithDigest(r);
  ASSERT_EQ(ok.GetStatusCode(), 200) << ok.AsString();
  // The 60 is RegisterRequest's default expires.
  EXPECT_EQ(HeaderOf(ok, "Expires"), "60");
  EXPECT_TRUE(ok.IsSupportedOption("reg"));
  EXPECT_NE(HeaderOf(ok, "Contact").find("127.0.0.1:" + std::to_string(client_->Port())), std::string::npos);
  ASSERT_TRUE(manager_->WaitFor(Outcome::Accepted, 1, milliseconds(5000)));
  EXPECT_EQ(AliceBinding(), "alice-1");
  SIPParser::SIPMessage stored;
  EXPECT_TRUE(manager_->GetRegistrationDatabase().FindRegistration(Alice, stored));

  // The refresh in the same Call-ID is challenged again with a new nonce.
  r.expires = 120;
  // The refresh runs on CSeq 3 and then 4, with expires now 120, and must not add a second
  // binding.
  const SIPParser::SIPMessage refreshed = client_->RegisterWithDigest(r);
  ASSERT_EQ(refreshed.GetStatusCode(), 200) << refreshed.AsString();
  EXPECT_EQ(HeaderOf(refreshed, "Expires"), "120");
  EXPECT_EQ(manager_->GetBindingCount(), 1u);

  r.unregister = true;
  // Contact "*" with Expires 0 goes out on CSeq 5, then 6 with the answer.
  const SIPParser::SIPMessage removed = client_->RegisterWithDigest(r);
  ASSERT_EQ(removed.GetStatusCode(), 200) << removed.AsString();
  ASSERT_TRUE(manager_->WaitFor(Outcome::Unregistered, 1, milliseconds(5000)));
  EXPECT_TRUE(WaitUntil([&] { return manager_->GetBindingCount() == 0; }, milliseconds(5000)));
  EXPECT_FALSE(manager_->GetRegistrationDatabase().FindRegistration(Alice, stored));
}

TEST_F(RegistrarTest, RefusesAWrongPasswordAReplayedNonceAndAnotherUsersAddress) {
  RegisterRequest r;
  r.callId = "alice-1";
  r.authorization.clear();
  const SIPParser::SIPMessage challenge = client_->Exchange(r);
  ASSERT_EQ(challenge.GetStatusCode(), 401) << challenge.AsString();
  r.authorization = client_->Answer(r, challenge);
  // The answer goes out by hand at CSeq 2, so the same Authorization value can be resent below.
  r.cseq = 2;
  ASSERT_EQ(client_->Exchange(r).GetStatusCode(), 200);

  // The same answer again, as a new request of the same Call-ID: the nonce
  // is spent, a new challenge comes instead of a binding.
  r.cseq = 3;
  EXPECT_EQ(client_->Exchange(r).GetStatusCode(), 401);
  // And from another Call-ID, where that nonce was never issued.
  RegisterRequest replay = r;
  replay.callId = "alice-replay";
  replay.cseq = 1;
  replay.expires = 3000;
  // Either refusal code is accepted for the first try. After it the request is resent once more at
  // CSeq 2, which must be refused outright.
  EXPECT_NE(client_->Exchange(replay).GetStatusCode(), 200);
  replay.cseq = 2;
  EXPECT_EQ(client_->Exchange(replay).GetStatusCode(), 403);

  struct Case {
    const char *name;
    const char *user;
    const char *authUser;
    const char *password;
  } const cases[] = {
      {"wrong password", "alice", "alice", "not-the-secret"},
      {"bob binding alice's address", "alice", "bob", "bob-secret"},
      {"unknown user", "carol", "carol", "secret"},
  };
  int n = 0;
  for (const Case &c : cases) {
    RegisterRequest bad;
    // Each case gets its own Call-ID, so no case answers a challenge that was issued to another.
    bad.callId = "bad-" + std::to_string(++n);
    bad.user = c.user;
    bad.authUser = c.authUser;
    bad.password = c.password;
    const std::uint16_t status = client_->RegisterWithDigest(bad).GetStatusCode();
    // The check accepts either 403 or 500 for each case, including carol, for whom
    // OnGetUserPassword returns false.
    EXPECT_TRUE(status == 403 || status == 500) << c.name << ": " << status;
  }
  // None of the refused attempts may have touched alice's existing binding.
  EXPECT_EQ(AliceBinding(), "alice-1");
  EXPECT_EQ(manager_->GetBindingCount(), 1u);
  SIPParser::SIPMessage stored;
  ASSERT_TRUE(manager_->GetRegistrationDatabase().FindRegistration(Alice, stored));
  EXPECT_EQ(stored.GetCallIdText(), "alice-1");
}

TEST_F(RegistrarTest, UnreadableOrIncompleteCredentialsAreRefused) {
  struct Case {
    const char *authorization;
    std::uint16_t status;
  } const cases[] = {
      {"Basic YWxpY2U6c2VjcmV0", 403},
      {"Digest username=\"alice\", realm=\"127.0.0.1\", uri=\"sip:x\", response=\"00\"", 400},  // no nonce
      {"Digest realm=\"127.0.0.1\", nonce=\"n\", uri=\"sip:x\", response=\"00\"", 400},      // no username
  };
  int n = 0;
  for (const Case &c : cases) {
    RegisterRequest r;
    r.callId = "malformed-" + std::to_string(++n);
    // Each case first draws a 401 at CSeq 1, so the malformed value answers a challenge that
    // really was issued.
    ASSERT_EQ(client_->Exchange(r).GetStatusCode(), 401);
    r.cseq = 2;
    r.authorization = c.authorization;
    EXPECT_EQ(client_->Exchange(r).GetStatusCode(), c.status) << c.authorization;
  }
  EXPECT_EQ(manager_->GetBindingCount(), 0u);
}

TEST_F(RegistrarTest, OnlyItsAuthenticatedOwnerRemovesOrReplacesABinding) {
  RegisterRequest r;
  r.callId = "alice-1";
  ASSERT_EQ(client_->RegisterWithDigest(r).GetStatusCode(), 200);

  // Un-REGISTERs without credentials, from a new Call-ID and from the
  // binding's own: challenged, nothing removed.
  RegistrarClient intruder(ua_->Port());
  RegisterRequest forged;
  forged.callId = "forged-1";
  forged.unregister = true;
  // Without credentials, even a removal from an unknown Call-ID is only challenged.
  EXPECT_EQ(intruder.Exchange(forged).GetStatusCode(), 401);
  forged.callId = "alice-1";
  forged.cseq = 100;
  // The binding's own Call-ID with a higher CSeq is challenged too; knowing the Call-ID grants
  // nothing.
  const SIPParser::SIPMessage challenge = intruder.Exchange(forged);
  EXPECT_EQ(challenge.GetStatusCode(), 401);
  // Bob answering that challenge for alice's address.
  forged.authUser = "bob";
  forged.password = "bob-secret";
  // Bob's digest uses the realm and nonce from this 401, but the registrar checks it against
  // alice's password.
  forged.authorization = intruder.Answer(forged, challenge);
  forged.cseq = 101;
  EXPECT_EQ(intruder.Exchange(forged).GetStatusCode(), 403);
  // A REGISTER of a new Call-ID with a wrong password.
  RegisterRequest takeover;
  takeover.callId = "takeover-1";
  takeover.password = "guess";
  // The full exchange ends in 403 because the wrong password gives a response that does not match.
  EXPECT_EQ(intruder.RegisterWithDigest(takeover).GetStatusCode(), 403);

  EXPECT_EQ(AliceBinding(), "alice-1");
  // Alice herself, from a new Call-ID, replaces her binding.
  RegisterRequest moved;
  moved.callId = "alice-2";
  // The same owner from a new Call-ID replaces the binding; the count stays at one.
  ASSERT_EQ(client_->RegisterWithDigest(moved).GetStatusCode(), 200);
  EXPECT_EQ(AliceBinding(), "alice-2");
  EXPECT_EQ(manager_->GetBindingCount(), 1u);
  SIPParser::SIPMessage stored;
  ASSERT_TRUE(manager_->GetRegistrationDatabase().FindRegistration(Alice, stored));
  EXPECT_EQ(stored.GetCallIdText(), "alice-2");
}

// A binding stored as "sip:alice@127.0.0.1:5060" and removed as
// "sip:alice@127.0.0.1" is gone from the database too: a restart does not
// bring it back.
TEST_F(RegistrarTest, BindingRemovedUnderAnotherSpellingStaysGoneAfterARestart) {
  RegisterRequest r;
  r.callId = "alice-1";
  r.host = "127.0.0.1:5060";
  ASSERT_EQ(client_->RegisterWithDigest(r).GetStatusCode(), 200);
  SIPParser::SIPMessage stored;
  ASSERT_TRUE(manager_->GetRegistrationDatabase().FindRegistration(Alice, stored));
  EXPECT_EQ(stored.GetToURI().GetPort(), "5060");

  r.host = "127.0.0.1";
  r.unregister = true;
  // The removal is sent under the portless spelling. The two checks that follow show it is gone
  // both in memory and after the database is reopened.
  ASSERT_EQ(client_->RegisterWithDigest(r).GetStatusCode(), 200);
  ASSERT_TRUE(manager_->WaitFor(Outcome::Unregistered, 1, milliseconds(5000)));
  EXPECT_FALSE(manager_->GetRegistrationDatabase().FindRegistration(Alice, stored));
  Rebuild();
  EXPECT_FALSE(manager_->GetRegistrationDatabase().FindRegistration(Alice, stored));
}

TEST_F(RegistrarTest, BindingsSurviveARestartThroughTheDatabase) {
  RegisterRequest r;
  r.callId = "alice-1";
  ASSERT_EQ(client_->RegisterWithDigest(r).GetStatusCode(), 200);
  // Rebuild drops the manager and reopens the same file, so this lookup can only succeed from the
  // database.
  Rebuild();
  SIPParser::SIPMessage stored;
  ASSERT_TRUE(manager_->GetRegistrationDatabase().FindRegistration(Alice, stored));
  EXPECT_EQ(stored.GetCallIdText(), "alice-1");
  EXPECT_EQ(stored.GetTopContactURI().GetURI().GetPort(), std::to_string(client_->Port()));
}

TEST_F(RegistrarTest, GrantsTheContactsExpiresAndRefusesARegisterWithoutContactOrExpires) {
  RegisterRequest r;
  r.callId = "alice-1";
  // A negative expires omits the Expires header, leaving the Contact's own parameter as the only
  // lifetime.
  r.expires = -1;  // the Contact's expires parameter counts
  r.authorization.clear();
  std::string text = client_->Build(r);
  text.replace(text.find(">\r\n", text.find("Contact:")), 3, ">;expires=45\r\n");
  ASSERT_TRUE(client_->Send(text));
  // Await gets the CSeq explicitly because the text is sent without Exchange.
  const SIPParser::SIPMessage challenge = client_->Await(r.callId, 1);
  ASSERT_EQ(challenge.GetStatusCode(), 401);
  r.cseq = 2;
  r.authorization = client_->Answer(r, challenge);
  text = client_->Build(r);
  text.replace(text.find(">\r\n", text.find("Contact:")), 3, ">;expires=45\r\n");
  ASSERT_TRUE(client_->Send(text));
  const SIPParser::SIPMessage ok = client_->Await(r.callId, 2);
  ASSERT_EQ(ok.GetStatusCode(), 200) << ok.AsString();
  EXPECT_EQ(HeaderOf(ok, "Expires"), "45");

  RegisterRequest bare;
  bare.callId = "bare-1";
  bare.contact = false;
  bare.expires = -1;
  // With neither Contact nor Expires, the request is refused even after a correct digest answer.
  EXPECT_EQ(client_->RegisterWithDigest(bare).GetStatusCode(), 403);
}

TEST_F(RegistrarTest, SubscriptionsToTheRegistrationEventPackage) {
  RegisterRequest r;
  r.callId = "alice-1";
  ASSERT_EQ(client_->RegisterWithDigest(r).GetStatusCode(), 200);
  struct Case {
    const char *event;  // nullptr: no Event header
    std::uint16_t status;
  } const cases[] = {{nullptr, 400}, {"presence", 489}, {" Reg ", 200}};
  std::uint32_t cseq = 50;
  for (const Case &c : cases) {
    std::string text = client_->Build(r);
    // The method is rewritten on the request line by replacing everything before the first space,
    // that is, "REGISTER".
    text.replace(0, text.find(' '), "SUBSCRIBE");
    const auto at = text.find("CSeq:");
    // The whole CSeq line is replaced up to its CRLF. With cseq starting at 50, the cases use 51,
    // 52 and 53, so none reuses the REGISTER's numbers.
    text.replace(at, text.find("\r\n", at) - at, "CSeq: " + std::to_string(++cseq) + " SUBSCRIBE");
    if (c.event != nullptr) text.insert(text.find("Content-Length:"), std::string("Event: ") + c.event + "\r\n");
    ASSERT_TRUE(client_->Send(text));
    EXPECT_EQ(client_->Await(r.callId, cseq).GetStatusCode(), c.status) << (c.event ? c.event : "no Event");
  }
  // That SUBSCRIBE came after the session's first request (its REGISTER):
  // answered, no subscription made. A first subscription files one on the
  // address-of-record's resource.
  RFC3265::RFC3265EventPackage *package = manager_->GetStateAgent().FindEventPackage("reg");
  ASSERT_NE(package, nullptr);
  EXPECT_FALSE(package->FindResource(Alice));
  SessionRef ref;
  RegisterSession *bound = manager_->FindBinding(Alice, ref);
  ASSERT_NE(bound, nullptr);
  std::string subscribe = client_->Build(r);
  subscribe.replace(0, subscribe.find(' '), "SUBSCRIBE");
  // This text still carries "CSeq: 3 REGISTER" and no Event header. It goes straight to the hook,
  // not through the socket.
  manager_->OnRFC3680NewSubscription(*bound, SIPParser::SIPMessage(subscribe));
  RFC3265::ResourceRef resource = package->FindResource(Alice);
  ASSERT_TRUE(resource);
  EXPECT_EQ(resource->GetSubscriptionCount(), 1u);
  // The subscription is found by the Call-ID, the package name and the address-of-record, joined
  // with "::".
  RFC3265::SubscriptionRef subscription = resource->FindSubscription("alice-1::reg::sip:alice@127.0.0.1");
  ASSERT_TRUE(subscription);
  // The registered contact of the subscribed address-of-record.
  SIPParser::SIPURI contact;
  // The contact reported for the subscription is the one alice registered, on the client's port.
  EXPECT_TRUE(manager_->OnRegistrationEvent(*subscription, contact));
  EXPECT_EQ(contact.GetPort(), std::to_string(client_->Port()));
  // A SUBSCRIBE of a Call-ID no registration has is not this registrar's.
  RegisterRequest other;
  other.callId = "nobody";
  std::string text = client_->Build(other);
  text.replace(0, text.find(' '), "SUBSCRIBE");
  // The first "REGISTER\r\n" left is the method of "CSeq: 1 REGISTER\r\n", because the request
  // line was already rewritten. Its 8 characters become "SUBSCRIBE".
  text.replace(text.find("REGISTER\r\n"), 8, "SUBSCRIBE");
  text.insert(text.find("Content-Length:"), "Event: reg\r\n");
  ASSERT_TRUE(client_->Send(text));
  EXPECT_EQ(client_->Await(other.callId, 1).GetStatusCode(), 489);
}

TEST_F(RegistrarTest, ABindingLapsesAfterItsExpiry) {
  RegisterRequest r;
  r.callId = "alice-1";
  r.expires = 1;
  // The clock is read before the exchange, so the measured lapse also includes the challenge round
  // trip.
  const auto granted = Clock::now();
  ASSERT_EQ(client_->RegisterWithDigest(r).GetStatusCode(), 200);
  ASSERT_TRUE(manager_->WaitFor(Outcome::Unregistered, 1, milliseconds(10000)));
  // With expires 1, the removal must not be reported before 1100 ms have passed since the clock
  // was read.
  EXPECT_GE(Clock::now() - granted, milliseconds(1100));
  EXPECT_TRUE(WaitUntil([&] { return manager_->GetBindingCount() == 0; }, milliseconds(5000)));
  SIPParser::SIPMessage stored;
  EXPECT_FALSE(manager_->GetRegistrationDatabase().FindRegistration(Alice, stored));
}

// A registrar that grants every REGISTER without a challenge.
class OpenRegistrar : public RecordingRegistrar {
 public:
  OpenRegistrar(SIP::SIPUserAgent &ua, const std::string &database)
      : RecordingRegistrar(ua, DefaultProcessorCount, DefaultStackSize, database) {}
  ~OpenRegistrar() override { Shutdown(); }
  // Every REGISTER is accepted without a challenge, so no password lookup is needed.
  std::int32_t OnAcceptRegistration(RegisterSession &, const SIPParser::SIPMessage &) override {
    return RegisterSession::Accept;
  }
};

// A REGISTER the registrar accepts but cannot grant (neither Expires nor
// Contact) is refused and holds no pending slot afterwards: refused ones in
// any number never lock the registrar into 503.
TEST_F(RegistrarTest, RefusedRegisterReleasesItsPendingSlot) {
  ua_->SetManager(nullptr);
  manager_.reset();
  // This registrar gets a database file of its own, apart from ContactRecovery.sqlite.
  auto open = std::make_unique<OpenRegistrar>(*ua_, dir_.File("Open.sqlite"));
  ua_->SetManager(open.get());
  // With a limit of 2 and four refused requests, a slot leaked by each refusal would turn the
  // third one into a 503.
  open->SetMaximumPending(2);
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    RegisterRequest bare;
    bare.callId = "bare-" + std::to_string(i);
    bare.contact = false;
    bare.expires = -1;
    EXPECT_EQ(client_->Exchange(bare).GetStatusCode(), 403);
    // The count must drop back to zero after each refusal, not just at the end.
    EXPECT_TRUE(WaitUntil([&] { return open->GetPendingCount() == 0; }, milliseconds(5000)));
  }
  RegisterRequest r;
  r.callId = "alice-1";
  // Without a challenge, a plain REGISTER binds on its first exchange.
  EXPECT_EQ(client_->Exchange(r).GetStatusCode(), 200);
  EXPECT_EQ(open->GetBindingCount(), 1u);
  // The agent is stopped and detached before the local registrar is destroyed. manager_ is already
  // empty, so TearDown has no manager to reset.
  ua_->Shutdown();
  ua_->SetManager(nullptr);
  open.reset();
}

TEST_F(RegistrarTest, TooManyPendingRegistrationsAreAnswered503) {
  manager_->SetMaximumPending(2);
  for (int i = 0; i < 2; ++i) {
    RegisterRequest r;
    r.callId = "pending-" + std::to_string(i);
    // Each 401 leaves its registration pending, waiting for an answer that never comes.
    EXPECT_EQ(client_->Exchange(r).GetStatusCode(), 401);
  }
  RegisterRequest r;
  r.callId = "pending-3";
  // A third pending registration is over the limit and is answered 503, and the pending count
  // stays at 2.
  EXPECT_EQ(client_->Exchange(r).GetStatusCode(), 503);
  EXPECT_EQ(manager_->GetPendingCount(), 2u);
}

}  // namespace
