// Call sessions over the wire against a scripted peer: outgoing calls with
// their responses, ACK, BYE, CANCEL, authentication and redirection;
// incoming calls answered, refused and cancelled; re-INVITE, session
// timers, DTMF by INFO and REFER within a call.
#include "md5/MD5.h"
#include "transaction/SIPTimerEvent.h"
#include "uacore/CallTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <map>
#include <thread>

using namespace uacoretest;
using stacktest::Replaced;
using UACORE::CallSession;
using UACORE::SessionRef;

namespace {

::testing::Environment *const environment = ::testing::AddGlobalTestEnvironment(new Environment);

// How long a wait for what the peer or the session does may take: every
// wait is for something that must come, so a loaded machine only makes it
// take longer, never fail.
const milliseconds Limit(20000);
const char *const PeerTag = "bobtag";

bool IsRequestOf(SIPParser::SIPMessage &m, const char *method) { return m.IsRequest() && m.GetMethod() == method; }

std::string WithBody(const std::string &text, const std::string &type, const std::string &body) {
  return Replaced(text, "Content-Length: 0\r\n\r\n",
                  "Content-Type: " + type + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
}

class CallTest : public ManagerFixture<RecordingCalls> {
 protected:
  std::string PeerURI(const ScriptedPeer &peer) const { return "sip:bob@127.0.0.1:" + std::to_string(peer.Port()); }
  std::string OurURI() const { return "sip:alice@127.0.0.1:" + std::to_string(ua_->Port()); }

  Profiles::ProfileUA Profile() {
    Profiles::ProfileUA profile(ua_->GetProfile());
    profile.SetUser("alice");
    profile.SetDisplayName("Alice");
    return profile;
  }

  CallSession *Place(SessionRef &ref, const ScriptedPeer &peer, const Profiles::ProfileUA *profile = nullptr) {
    const Profiles::ProfileUA fallback = Profile();
    manager_->MakeCall(ref, SIPParser::SIPURI(PeerURI(peer)), profile != nullptr ? profile : &fallback);
    return dynamic_cast<CallSession *>(ref.GetObject());
  }

  // The peer's response to a request it received.
  std::string Reply(const ScriptedPeer &peer, const std::string &requestText, std::uint16_t code,
                    const std::string &extra = "", const std::string &sdp = "") {
    SIPParser::SIPMessage request(requestText);
    const bool firstAnswer = request.GetToTag().empty();
    SIPParser::SIPMessage response;
    request.CreateResponse(response, code);
    if (code > 100 && firstAnswer) {
      SIPParser::To to;
      response.GetTo(to);
      to.SetParameter("tag", PeerTag);
      response.SetTo(to);
    }
    if (request.IsInvite() && code < 300)
      response.AppendContact(SIPParser::Contact(std::string_view("<" + PeerURI(peer) + ">")));
    if (!sdp.empty()) response.SetSDP(sdp);
    std::string text = response.AsString();
    if (!extra.empty()) text = Replaced(text, "\r\n", "\r\n" + extra);
    return text;
  }

  // A request of the peer within the dialog our INVITE (as the peer got it) set up.
  std::string InDialog(const ScriptedPeer &peer, const std::string &method, const SIPParser::SIPMessage &invite,
                       std::uint32_t cseq, const std::string &extra = "") {
    const std::string contact = invite.GetTopContactURI().GetURI().AsString();
    return method + " " + contact + " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(peer.Port()) +
           ";branch=z9hG4bK" + method + std::to_string(cseq) + invite.GetCallIdText().substr(0, 8) +
           "\r\nFrom: <" + PeerURI(peer) + ">;tag=" + PeerTag + "\r\nTo: <" + invite.GetFromURI().AsString() +
           ">;tag=" + invite.GetFromTag() + "\r\nCall-ID: " + invite.GetCallIdText() + "\r\nCSeq: " +
           std::to_string(cseq) + " " + method + "\r\nMax-Forwards: 70\r\n" + extra + "Content-Length: 0\r\n\r\n";
  }

  // Waits for the count-th request of the method; its text, or empty.
  std::string Nth(ScriptedPeer &peer, const char *method, std::size_t count = 1, milliseconds limit = Limit) {
    const auto got = peer.WaitFor(count, [&](SIPParser::SIPMessage &m) { return IsRequestOf(m, method); }, limit);
    return got.size() >= count ? got[count - 1].text : std::string();
  }
  std::vector<Datagram> All(ScriptedPeer &peer, const char *method) {
    return peer.Matching([&](SIPParser::SIPMessage &m) { return IsRequestOf(m, method); });
  }
  // Responses the peer got with the code and CSeq method.
  std::vector<Datagram> Responses(ScriptedPeer &peer, std::uint16_t code, const std::string &method,
                                  std::size_t count = 1, milliseconds limit = Limit) {
    return peer.WaitFor(
        count,
        [&](SIPParser::SIPMessage &m) {
          return !m.IsRequest() && m.GetStatusCode() == code && m.GetCSeqMethod() == method;
        },
        limit);
  }

  // Places a call and hangs it up on another thread before any answer;
  // returns the INVITE as the peer got it, once the call is cancelling.
  std::string PlaceAndHangUpEarly(ScriptedPeer &peer, SessionRef &ref, CallSession *&call,
                                  std::future<bool> &hangUp) {
    call = Place(ref, peer);
    if (call == nullptr) return std::string();
    const std::string invite = Nth(peer, "INVITE");
    hangUp = std::async(std::launch::async, [c = call] { return c->EndCall(); });
    if (!WaitUntil([&] { return call->GetState() == CallSession::Cancelling; }, Limit)) return std::string();
    return invite;
  }

  // Places a call the peer answers with 180 and 200; returns the INVITE text.
  std::string Connect(ScriptedPeer &peer, SessionRef &ref, CallSession *&call) {
    call = Place(ref, peer);
    if (call == nullptr) return std::string();
    const std::string invite = Nth(peer, "INVITE");
    peer.SendTo(ua_->Port(), Reply(peer, invite, 180));
    peer.SendTo(ua_->Port(), Reply(peer, invite, 200, "", TestSDP()));
    if (!manager_->WaitFor("Connected") || Nth(peer, "ACK").empty()) return std::string();
    return invite;
  }
};

// --- outgoing calls ---------------------------------------------------------------------

TEST_F(CallTest, OutgoingCallIsAnsweredAcknowledgedAndEndedWithBye) {
  ScriptedPeer peer;
  SessionRef ref;
  CallSession *call = nullptr;
  const std::string inviteText = Connect(peer, ref, call);
  ASSERT_FALSE(inviteText.empty());
  const SIPParser::SIPMessage invite(inviteText);
  EXPECT_EQ(invite.GetCSeqNumber(), CallSession::FirstInviteCSeq);
  EXPECT_EQ(invite.GetCallIdText(), call->GetSessionId());
  EXPECT_FALSE(invite.GetFromTag().empty());
  EXPECT_TRUE(invite.GetToTag().empty());
  EXPECT_EQ(invite.GetTopContactURI().GetURI().GetPort(), std::to_string(ua_->Port()));
  EXPECT_TRUE(manager_->WaitFor("Alerting"));
  EXPECT_EQ(call->GetState(), CallSession::Connected);

  const SIPParser::SIPMessage ack(Nth(peer, "ACK"));
  EXPECT_EQ(ack.GetCSeqNumber(), CallSession::FirstInviteCSeq);
  EXPECT_EQ(ack.GetToTag(), PeerTag);
  SIPParser::RequestLine line;
  ack.GetRequestLine(line);
  EXPECT_EQ(line.GetRequestURI().AsString(), PeerURI(peer));  // the Contact of the 200

  EXPECT_TRUE(call->EndCall());
  const SIPParser::SIPMessage bye(Nth(peer, "BYE"));
  EXPECT_EQ(bye.GetCSeqNumber(), CallSession::FirstInviteCSeq + 1);
  EXPECT_EQ(bye.GetToTag(), PeerTag);
  peer.SendTo(ua_->Port(), Reply(peer, bye.AsString(), 200));
  EXPECT_TRUE(WaitUntil([&] { return call->GetState() == CallSession::Ended; }, Limit));
  EXPECT_TRUE(WaitUntil([&] { return call->GetEndKind() == UACORE::CallEvent::ByeSent; }, Limit));
  EXPECT_FALSE(call->EndCall());  // once only
}

// A hang-up as soon as the call is answered ends it for good: nothing of
// the answer's handling brings it back.
TEST_F(CallTest, HangUpWhenAnsweredEndsTheCall) {
  manager_->hangUpWhenConnected = true;
  ScriptedPeer peer;
  peer.SetResponder([&](ScriptedPeer &self, const Datagram &d) {
    if (IsRequestOf(*std::make_unique<SIPParser::SIPMessage>(d.text), "BYE"))
      self.SendTo(ua_->Port(), Reply(self, d.text, 200));
  });
  SessionRef ref;
  CallSession *call = Place(ref, peer);
  ASSERT_NE(call, nullptr);
  const std::string invite = Nth(peer, "INVITE");
  peer.SendTo(ua_->Port(), Reply(peer, invite, 200, "", TestSDP()));
  EXPECT_FALSE(Nth(peer, "ACK").empty());
  EXPECT_FALSE(Nth(peer, "BYE").empty());
  // Reported when the BYE went and when it was written; the answer's
  // handling was over by the second.
  ASSERT_TRUE(manager_->WaitFor("Disconnected", 2));
  EXPECT_EQ(call->GetState(), CallSession::Ended);
  EXPECT_EQ(call->GetEndKind(), UACORE::CallEvent::ByeSent);
}

TEST_F(CallTest, ByeFromThePeerEndsTheCall) {
  ScriptedPeer peer;
  SessionRef ref;
  CallSession *call = nullptr;
  const std::string inviteText = Connect(peer, ref, call);
  ASSERT_FALSE(inviteText.empty());
  peer.SendTo(ua_->Port(), InDialog(peer, "BYE", SIPParser::SIPMessage(inviteText), 1));
  EXPECT_FALSE(Responses(peer, 200, "BYE").empty());
  EXPECT_TRUE(manager_->WaitFor("Disconnected"));
  EXPECT_EQ(manager_->Reports("Disconnected")[0].detail, "BYE");
  EXPECT_TRUE(WaitUntil([&] { return call->GetState() == CallSession::Ended; }, Limit));
  EXPECT_EQ(call->GetEndKind(), UACORE::CallEvent::ByeReceived);
}

TEST_F(CallTest, ProvisionalResponsesAreReportedByKind) {
  ScriptedPeer peer;
  SessionRef ref;
  CallSession *call = Place(ref, peer);
  ASSERT_NE(call, nullptr);
  const std::string invite = Nth(peer, "INVITE");
  peer.SendTo(ua_->Port(), Reply(peer, invite, 183, "", TestSDP()));
  peer.SendTo(ua_->Port(), Reply(peer, invite, 180, "", TestSDP()));  // with SDP: progress, not alerting
  ASSERT_TRUE(manager_->WaitFor("Progress", 2));
  EXPECT_TRUE(manager_->Reports("Alerting").empty());
  EXPECT_EQ(call->GetInviteProgress(), CallSession::ProvisionalReceived);
  peer.SendTo(ua_->Port(), Reply(peer, invite, 486));
  ASSERT_TRUE(manager_->WaitFor("Disconnected"));
  EXPECT_EQ(manager_->Reports("Disconnected")[0].detail, "486");
  EXPECT_TRUE(WaitUntil([&] { return call->GetState() == CallSession::Ended; }, Limit));
  EXPECT_EQ(call->GetEndKind(), UACORE::CallEvent::Invite4xx);
  EXPECT_EQ(call->GetEndStatus(), 486);
}

TEST_F(CallTest, AnInviteWithoutMediaFormatsCarriesNoBodyAndOneWithFormatsAnOffer) {
  ScriptedPeer peer;
  SessionRef plain;
  ASSERT_NE(Place(plain, peer), nullptr);
  EXPECT_TRUE(SIPParser::SIPMessage(Nth(peer, "INVITE")).GetBody().empty());

  // Formats but no session data: the manager writes the offer.
  Profiles::ProfileUA profile = Profile();
  profile.GetMedia().AddMediaFormat(SDP::SDPMediaFmt::FromFormatName("G.711-uLaw-64k"));
  SessionRef withFormats;
  ASSERT_NE(Place(withFormats, peer, &profile), nullptr);
  const auto invites = peer.WaitFor(
      1,
      [&](SIPParser::SIPMessage &m) {
        return IsRequestOf(m, "INVITE") && m.GetCallIdText() == withFormats->GetSessionId();
      },
      Limit);
  ASSERT_FALSE(invites.empty());
  EXPECT_EQ(invites[0].Message().GetBody(), TestSDP(4004));
  for (SessionRef *r : {&plain, &withFormats}) (*r)->Destroy();
}

// 401 and 407: one authenticated retry with CSeq 4712 and the right digest.
TEST_F(CallTest, ChallengedInviteIsSentAgainWithCredentials) {
  struct Case {
    std::uint16_t code;
    const char *challenge;
    const char *credentials;
  };
  for (const Case c : {Case{401, "WWW-Authenticate", "Authorization"},
                       Case{407, "Proxy-Authenticate", "Proxy-Authorization"}}) {
    SCOPED_TRACE(c.code);
    ScriptedPeer peer;
    Profiles::ProfileUA profile = Profile();
    profile.GetProxy().SetAuthUser("alice");
    profile.GetProxy().SetPassword("wonderland");
    SessionRef ref;
    CallSession *call = Place(ref, peer, &profile);
    ASSERT_NE(call, nullptr);
    const std::string first = Nth(peer, "INVITE");
    peer.SendTo(ua_->Port(), Reply(peer, first, c.code,
                                   std::string(c.challenge) + ": Digest realm=\"test\", nonce=\"n0nce\"\r\n"));
    const auto second = peer.WaitFor(
        1, [](SIPParser::SIPMessage &m) { return IsRequestOf(m, "INVITE") && m.GetCSeqNumber() == 4712; }, Limit);
    ASSERT_EQ(second.size(), 1u);
    const SIPParser::SIPMessage retry = second[0].Message();
    EXPECT_EQ(retry.GetFromTag(), SIPParser::SIPMessage(first).GetFromTag());
    std::string credentials;
    ASSERT_TRUE(retry.GetHeaderValue(c.credentials, credentials));
    const std::string uri = "sip:bob@127.0.0.1:" + std::to_string(peer.Port());
    const std::string expected = MD5::DigestHex(MD5::A1Hash("alice", "test", "wonderland").AsString(), "n0nce",
                                                MD5::A2Hash("INVITE", uri).AsString());
    EXPECT_NE(credentials.find("response=\"" + expected + "\""), std::string::npos) << credentials;
    EXPECT_NE(credentials.find("username=\"alice\""), std::string::npos);
    EXPECT_NE(credentials.find("uri=\"" + uri + "\""), std::string::npos);
    EXPECT_EQ(call->GetState(), CallSession::Idle);  // no failure

    // A second challenge ends the call with it.
    peer.SendTo(ua_->Port(), Reply(peer, second[0].text, c.code,
                                   std::string(c.challenge) + ": Digest realm=\"test\", nonce=\"other\"\r\n"));
    ASSERT_TRUE(WaitUntil([&] { return call->GetState() == CallSession::Ended; }, Limit));
    EXPECT_EQ(call->GetEndKind(), UACORE::CallEvent::Invite4xx);
    EXPECT_EQ(call->GetEndStatus(), c.code);
    EXPECT_EQ(All(peer, "INVITE").size(), 2u);
  }
}

TEST_F(CallTest, RedirectionTriesEveryContactInOrder) {
  ScriptedPeer peer;
  const std::string p = std::to_string(peer.Port());
  // 302 with three Contacts over two header lines; the first two targets
  // redirect again without any Contact, the third answers.
  peer.SetResponder([&](ScriptedPeer &self, const Datagram &d) {
    SIPParser::SIPMessage m = d.Message();
    if (!IsRequestOf(m, "INVITE")) return;
    const std::string user = SIPParser::SIPURI(m.GetStartLineText().substr(7)).GetUser();
    if (user == "bob")
      self.SendTo(ua_->Port(), Reply(self, d.text, 302,
                                     "Contact: <sip:first@127.0.0.1:" + p + ">, <sip:second@127.0.0.1:" + p +
                                         ">\r\nContact: <sip:third@127.0.0.1:" + p + ">\r\n"));
    else if (user == "third")
      self.SendTo(ua_->Port(), Reply(self, d.text, 200, "", TestSDP()));
    else
      self.SendTo(ua_->Port(), Reply(self, d.text, 302));
  });
  SessionRef ref;
  CallSession *call = Place(ref, peer);
  ASSERT_NE(call, nullptr);
  ASSERT_TRUE(manager_->WaitFor("Connected"));
  std::vector<std::string> users;
  std::vector<std::uint32_t> cseqs;
  for (const Datagram &d : All(peer, "INVITE")) {
    const SIPParser::SIPMessage m = d.Message();
    if (std::find(cseqs.begin(), cseqs.end(), m.GetCSeqNumber()) != cseqs.end()) continue;  // a retransmission
    SIPParser::RequestLine line;
    m.GetRequestLine(line);
    users.push_back(line.GetRequestURI().GetUser());
    cseqs.push_back(m.GetCSeqNumber());
  }
  EXPECT_EQ(users, (std::vector<std::string>{"bob", "first", "second", "third"}));
  EXPECT_EQ(cseqs, (std::vector<std::uint32_t>{4711, 4712, 4713, 4714}));
  EXPECT_EQ(call->GetRedirectCount(), 3);
  EXPECT_EQ(call->GetState(), CallSession::Connected);
  call->EndCall();
}

TEST_F(CallTest, RedirectionToAnAddressWithoutPortUses5060AndStopsAfterTen) {
  ScriptedPeer peer;
  std::string contacts;
  for (int i = 0; i < 12; ++i) contacts += std::string(i ? ", " : "") + "<sip:u" + std::to_string(i) + "@127.0.0.1:" + std::to_string(peer.Port()) + ">";
  peer.SetResponder([&](ScriptedPeer &self, const Datagram &d) {
    SIPParser::SIPMessage m = d.Message();
    if (!IsRequestOf(m, "INVITE")) return;
    self.SendTo(ua_->Port(), Reply(self, d.text, 302, m.GetCSeqNumber() == 4711 ? "Contact: " + contacts + "\r\n" : ""));
  });
  SessionRef ref;
  CallSession *call = Place(ref, peer);
  ASSERT_NE(call, nullptr);
  ASSERT_TRUE(manager_->WaitFor("Disconnected"));
  EXPECT_EQ(call->GetRedirectCount(), CallSession::MaxRedirects);
  EXPECT_EQ(call->GetEndKind(), UACORE::CallEvent::Invite3xx);
  EXPECT_TRUE(WaitUntil([&] { return call->GetState() == CallSession::Ended; }, Limit));

  // An address without port is tried on 5060.
  ScriptedPeer other;
  other.SetResponder([&](ScriptedPeer &self, const Datagram &d) {
    if (IsRequestOf(*std::make_unique<SIPParser::SIPMessage>(d.text), "INVITE"))
      self.SendTo(ua_->Port(), Reply(self, d.text, 302, "Contact: <sip:far@127.0.0.2>\r\n"));
  });
  SessionRef second;
  CallSession *redirected = Place(second, other);
  ASSERT_NE(redirected, nullptr);
  ASSERT_TRUE(WaitUntil([&] { return redirected->GetRedirectCount() == 1; }, Limit));
  SIPParser::RequestLine line;
  redirected->GetSentInvite().GetRequestLine(line);
  EXPECT_EQ(line.GetRequestURI().AsString(), "sip:far@127.0.0.2:5060");
  redirected->Destroy();
}

TEST_F(CallTest, RetransmittedOkIsAcknowledgedAgain) {
  ScriptedPeer peer;
  SessionRef ref;
  CallSession *call = nullptr;
  const std::string invite = Connect(peer, ref, call);
  ASSERT_FALSE(invite.empty());
  // The same 200 again, as if the ACK had been lost: the client transaction,
  // which takes in copies of its 2xx for a while, passes it up to the call.
  const std::string ok = Reply(peer, invite, 200, "", TestSDP());
  peer.SendTo(ua_->Port(), ok);
  ASSERT_FALSE(Nth(peer, "ACK", 2).empty());
  peer.SendTo(ua_->Port(), ok);
  ASSERT_FALSE(Nth(peer, "ACK", 3).empty());
  const auto acks = All(peer, "ACK");
  for (const Datagram &d : acks) EXPECT_EQ(d.Message().GetCSeqNumber(), 4711u);
  EXPECT_EQ(manager_->Reports("Connected").size(), 1u);  // reported once
  EXPECT_EQ(call->GetState(), CallSession::Connected);
  call->EndCall();
}

// The far end sends its 200 again after the call has ended with this
// side's BYE and the application has let the call go (its session has left
// the manager): each copy is still acknowledged as the first 200 of its
// dialog was, with the INVITE's CSeq though the BYE has raised the dialog's
// since, also when it comes once the INVITE's transaction is over. A second
// fork's 200 gets its ACK each time and its BYE the first time only. The
// call is reported connected once.
TEST_F(CallTest, OkSentAgainAfterTheCallLeftIsAcknowledgedAsTheFirst) {
  const char *const forkTag = "forktag";
  struct Case {
    const char *what;
    const char *tag;        // the To tag of the 200 sent again
    bool afterTransaction;  // it matches no transaction of this side any more
  };
  const Case cases[] = {
      {"the call's own 200", PeerTag, false},
      {"the call's own 200, its transaction over", PeerTag, true},
      {"a second fork's 200", forkTag, false},
  };
  const auto requestURI = [](const SIPParser::SIPMessage &m) {
    SIPParser::RequestLine line;
    m.GetRequestLine(line);
    return line.GetRequestURI().AsString();
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedPeer peer;
    peer.SetResponder([&](ScriptedPeer &self, const Datagram &d) {
      if (IsRequestOf(*std::make_unique<SIPParser::SIPMessage>(d.text), "BYE"))
        self.SendTo(ua_->Port(), Reply(self, d.text, 200));
    });
    SessionRef ref;
    CallSession *call = nullptr;
    const std::string invite = Connect(peer, ref, call);
    ASSERT_FALSE(invite.empty());
    const SIPParser::SIPMessage first(Nth(peer, "ACK"));
    ASSERT_TRUE(call->EndCall());
    ASSERT_FALSE(Nth(peer, "BYE").empty());
    call->Destroy();
    ASSERT_TRUE(manager_->Forgot(call->GetSessionId()));

    std::string ok = Replaced(Reply(peer, invite, 200, "", TestSDP()), std::string("tag=") + PeerTag,
                              std::string("tag=") + c.tag);
    // As a copy comes once the INVITE's transaction has ended: outside any.
    if (c.afterTransaction) ok = Replaced(ok, BranchOf(SIPParser::SIPMessage(invite)), "z9hG4bKtransactionover");
    for (std::size_t copy = 1; copy <= 2; ++copy) {
      peer.SendTo(ua_->Port(), ok);
      const std::string text = Nth(peer, "ACK", copy + 1);
      ASSERT_FALSE(text.empty()) << "copy " << copy;
      const SIPParser::SIPMessage ack(text);
      EXPECT_EQ(ack.GetToTag(), c.tag);
      EXPECT_EQ(ack.GetCSeqNumber(), first.GetCSeqNumber());
      EXPECT_EQ(ack.GetCSeqMethod(), "ACK");
      EXPECT_EQ(ack.GetFromTag(), first.GetFromTag());
      EXPECT_EQ(requestURI(ack), requestURI(first));
    }
    const bool fork = std::string(c.tag) == forkTag;
    const auto isBye = [](SIPParser::SIPMessage &m) { return IsRequestOf(m, "BYE"); };
    if (fork) ASSERT_EQ(peer.WaitFor(2, isBye, Limit).size(), 2u);
    std::map<std::string, std::size_t> byes;
    for (const Datagram &d : All(peer, "BYE")) ++byes[d.Message().GetToTag()];
    EXPECT_EQ(byes[PeerTag], 1u);
    EXPECT_EQ(byes[forkTag], fork ? 1u : 0u);
    std::size_t connected = 0;
    for (const CallReport &r : manager_->Reports("Connected")) connected += r.sessionId == call->GetSessionId();
    EXPECT_EQ(connected, 1u);
  }
}

TEST_F(CallTest, CallWhoseMessageCannotBeWrittenIsReportedAsFailed) {
  ScriptedPeer peer;
  SessionRef ref;
  CallSession *call = Place(ref, peer);
  ASSERT_NE(call, nullptr);
  ASSERT_FALSE(Nth(peer, "INVITE").empty());
  call->OnTransportFailure(5);  // what the stack reports after a write error
  ASSERT_TRUE(manager_->WaitFor("Disconnected"));
  EXPECT_EQ(manager_->Reports("Disconnected")[0].detail, "503");
  EXPECT_TRUE(WaitUntil([&] { return call->GetState() == CallSession::Ended; }, Limit));
  EXPECT_TRUE(call->IsDestroyed());
}

TEST_F(CallTest, InviteTheTransportCannotWriteEndsTheCallWith503) {
  // The outbound proxy asks for TCP, which this user agent does not have:
  // the write error comes back up through the stack and the manager.
  ScriptedPeer proxy;
  Profiles::ProfileUA profile = Profile();
  profile.GetProxy().SetServerURI("sip:127.0.0.1:" + std::to_string(proxy.Port()) + ";transport=tcp");
  SessionRef ref;
  CallSession *call = Place(ref, proxy, &profile);
  ASSERT_NE(call, nullptr);
  ASSERT_TRUE(manager_->WaitFor("Disconnected"));
  EXPECT_EQ(manager_->Reports("Disconnected")[0].detail, "503");
  EXPECT_TRUE(WaitUntil([&] { return call->IsDestroyed(); }, Limit));
  EXPECT_EQ(manager_->GetSessionCount(), 0u);
}

// --- hanging up unanswered calls ----------------------------------------------------------

TEST_F(CallTest, CancelOfARingingCallWaitsForThe487) {
  ScriptedPeer peer;
  SessionRef ref;
  CallSession *call = Place(ref, peer);
  ASSERT_NE(call, nullptr);
  const std::string invite = Nth(peer, "INVITE");
  peer.SendTo(ua_->Port(), Reply(peer, invite, 180));
  ASSERT_TRUE(manager_->WaitFor("Alerting"));
  // The 487 crosses the hang-up: the peer answers the CANCEL at once.
  peer.SetResponder([&](ScriptedPeer &self, const Datagram &d) {
    if (!IsRequestOf(*std::make_unique<SIPParser::SIPMessage>(d.text), "CANCEL")) return;
    self.SendTo(ua_->Port(), Reply(self, invite, 487));
    self.SendTo(ua_->Port(), Reply(self, d.text, 200));
  });
  const auto started = Clock::now();
  EXPECT_TRUE(call->EndCall());
  EXPECT_LT(stacktest::Seconds(started, Clock::now()), 4.5);
  const SIPParser::SIPMessage cancel(Nth(peer, "CANCEL"));
  EXPECT_EQ(cancel.GetCSeqNumber(), 4711u);
  EXPECT_EQ(BranchOf(cancel), BranchOf(SIPParser::SIPMessage(invite)));
  EXPECT_FALSE(Nth(peer, "ACK").empty());  // for the 487
  EXPECT_TRUE(manager_->WaitFor("Disconnected"));
  EXPECT_TRUE(WaitUntil([&] { return call->GetState() == CallSession::Ended; }, Limit));
  EXPECT_TRUE(All(peer, "BYE").empty());
}

TEST_F(CallTest, OkCrossingTheCancelIsAcknowledgedAndEndedWithBye) {
  ScriptedPeer peer;
  SessionRef ref;
  CallSession *call = Place(ref, peer);
  ASSERT_NE(call, nullptr);
  const std::string invite = Nth(peer, "INVITE");
  peer.SendTo(ua_->Port(), Reply(peer, invite, 180));
  ASSERT_TRUE(manager_->WaitFor("Alerting"));
  peer.SetResponder([&](ScriptedPeer &self, const Datagram &d) {
    SIPParser::SIPMessage m(d.text);
    if (IsRequestOf(m, "CANCEL")) {
      // Too late: the call was answered.
      self.SendTo(ua_->Port(), Reply(self, invite, 200, "", TestSDP()));
      self.SendTo(ua_->Port(), Reply(self, d.text, 481));
    } else if (IsRequestOf(m, "BYE")) {
      self.SendTo(ua_->Port(), Reply(self, d.text, 200));
    }
  });
  EXPECT_TRUE(call->EndCall());
  const SIPParser::SIPMessage ack(Nth(peer, "ACK"));
  EXPECT_EQ(ack.GetToTag(), PeerTag);
  const SIPParser::SIPMessage bye(Nth(peer, "BYE"));
  EXPECT_EQ(bye.GetToTag(), PeerTag);
  EXPECT_EQ(bye.GetCSeqNumber(), 4712u);
  EXPECT_TRUE(WaitUntil([&] { return call->GetState() == CallSession::Ended; }, Limit));
  EXPECT_TRUE(manager_->Reports("Connected").empty());
}

TEST_F(CallTest, HangUpBeforeAnyProvisionalSendsTheCancelOnceOneArrives) {
  ScriptedPeer peer;
  SessionRef ref;
  CallSession *call = nullptr;
  std::future<bool> hangUp;
  const std::string invite = PlaceAndHangUpEarly(peer, ref, call, hangUp);
  ASSERT_FALSE(invite.empty());
  peer.SetResponder([&](ScriptedPeer &self, const Datagram &d) {
    if (!IsRequestOf(*std::make_unique<SIPParser::SIPMessage>(d.text), "CANCEL")) return;
    self.SendTo(ua_->Port(), Reply(self, d.text, 200));
    self.SendTo(ua_->Port(), Reply(self, invite, 487));
  });
  // No CANCEL before a provisional response; then it goes.
  EXPECT_TRUE(All(peer, "CANCEL").empty());
  peer.SendTo(ua_->Port(), Reply(peer, invite, 180));
  EXPECT_FALSE(Nth(peer, "CANCEL").empty());
  EXPECT_TRUE(hangUp.get());
  EXPECT_TRUE(WaitUntil([&] { return call->GetState() == CallSession::Ended; }, Limit));
  EXPECT_TRUE(manager_->Reports("Alerting").empty());
}

TEST_F(CallTest, OkAfterAnEarlyHangUpIsAcknowledgedAndEndedWithBye) {
  ScriptedPeer peer;
  SessionRef ref;
  CallSession *call = nullptr;
  std::future<bool> hangUp;
  const std::string invite = PlaceAndHangUpEarly(peer, ref, call, hangUp);
  ASSERT_FALSE(invite.empty());
  peer.SendTo(ua_->Port(), Reply(peer, invite, 200, "", TestSDP()));
  EXPECT_FALSE(Nth(peer, "ACK").empty());
  const std::string bye = Nth(peer, "BYE");
  ASSERT_FALSE(bye.empty());
  peer.SendTo(ua_->Port(), Reply(peer, bye, 200));
  EXPECT_TRUE(hangUp.get());
  EXPECT_TRUE(All(peer, "CANCEL").empty());
  EXPECT_TRUE(WaitUntil([&] { return call->GetState() == CallSession::Ended; }, Limit));
}

// --- incoming calls ----------------------------------------------------------------------

class IncomingCallTest : public CallTest {
 protected:
  std::string Invite(const ScriptedPeer &peer, const std::string &callId, std::uint32_t cseq = 1,
                     const std::string &sdp = TestSDP(), const std::string &extra = "") {
    std::string text = stacktest::Request("INVITE", OurURI(), peer.Port(), "z9hG4bK" + callId + std::to_string(cseq),
                                          callId, cseq, "Contact: <" + PeerURI(peer) + ">\r\n" + extra);
    return sdp.empty() ? text : WithBody(text, "application/sdp", sdp);
  }
  // The peer's ACK for our 2xx.
  std::string Ack(const ScriptedPeer &peer, const SIPParser::SIPMessage &ok, std::uint32_t cseq = 1) {
    std::string text = stacktest::Request("ACK", ok.GetTopContactURI().GetURI().AsString(), peer.Port(),
                                          "z9hG4bKack" + ok.GetCallIdText() + std::to_string(cseq),
                                          ok.GetCallIdText(), cseq);
    return Replaced(text, "To: <sip:bob@127.0.0.1>", "To: <sip:bob@127.0.0.1>;tag=" + ok.GetToTag());
  }
  // A request of the peer within the dialog of an incoming call.
  std::string Within(const ScriptedPeer &peer, const std::string &method, const SIPParser::SIPMessage &ok,
                     std::uint32_t cseq, const std::string &extra = "") {
    std::string text = stacktest::Request(method, ok.GetTopContactURI().GetURI().AsString(), peer.Port(),
                                          "z9hG4bK" + method + ok.GetCallIdText() + std::to_string(cseq),
                                          ok.GetCallIdText(), cseq, extra);
    return Replaced(text, "To: <sip:bob@127.0.0.1>", "To: <sip:bob@127.0.0.1>;tag=" + ok.GetToTag());
  }
  SIPParser::SIPMessage Final(ScriptedPeer &peer, const std::string &callId, const std::string &method = "INVITE",
                              std::size_t count = 1) {
    const auto got = peer.WaitFor(
        count,
        [&](SIPParser::SIPMessage &m) {
          return !m.IsRequest() && m.GetStatusCode() >= 200 && m.GetCallIdText() == callId &&
                 m.GetCSeqMethod() == method;
        },
        Limit);
    return got.size() >= count ? got[count - 1].Message() : SIPParser::SIPMessage();
  }
  // An incoming call that rings (180) without being answered; returns the
  // To tag of the 180, empty when none came.
  std::string Ring(ScriptedPeer &peer, const std::string &callId, SessionRef &ref, CallSession *&call) {
    manager_->answerType = CallSession::AnswerAlerting;
    peer.SendTo(ua_->Port(), Invite(peer, callId));
    const auto ringing = Responses(peer, 180, "INVITE");
    if (ringing.size() != 1) return std::string();
    call = manager_->FindCallSessionById(callId, ref);
    return ringing[0].Message().GetToTag();
  }
  // A 500 that asks to try again within 10 s.
  static void ExpectRetryLater(const SIPParser::SIPMessage &response) {
    EXPECT_EQ(response.GetStatusCode(), 500);
    const std::string retry = HeaderOf(response, "Retry-After");
    ASSERT_FALSE(retry.empty());
    EXPECT_LE(std::stoi(retry), 10);
  }
  // The final response to the peer's request with the CSeq (one of the
  // 200 OK retransmissions of an earlier INVITE may come in between).
  SIPParser::SIPMessage FinalFor(ScriptedPeer &peer, const std::string &callId, const std::string &method,
                                 std::uint32_t cseq) {
    const auto got = peer.WaitFor(
        1,
        [&](SIPParser::SIPMessage &m) {
          return !m.IsRequest() && m.GetStatusCode() >= 200 && m.GetCallIdText() == callId &&
                 m.GetCSeqMethod() == method && m.GetCSeqNumber() == cseq;
        },
        Limit);
    return got.empty() ? SIPParser::SIPMessage() : got[0].Message();
  }
  // An incoming call answered at once and acknowledged; returns the 200.
  SIPParser::SIPMessage Answered(ScriptedPeer &peer, const std::string &callId) {
    manager_->answerType = CallSession::AnswerConnect;
    peer.SendTo(ua_->Port(), Invite(peer, callId));
    const SIPParser::SIPMessage ok = Final(peer, callId);
    if (ok.GetStatusCode() == 200) peer.SendTo(ua_->Port(), Ack(peer, ok));
    return ok;
  }
};

TEST_F(IncomingCallTest, InviteIsAnsweredWithSdpAndAContactWithoutUser) {
  ScriptedPeer peer;
  const SIPParser::SIPMessage ok = Answered(peer, "in-1");
  ASSERT_EQ(ok.GetStatusCode(), 200);
  EXPECT_EQ(ok.GetBody(), TestSDP(4002));
  const SIPParser::SIPURI contact = ok.GetTopContactURI().GetURI();
  EXPECT_TRUE(contact.GetUser().empty());
  EXPECT_EQ(contact.GetPort(), std::to_string(ua_->Port()));
  EXPECT_FALSE(ok.GetToTag().empty());
  ASSERT_TRUE(WaitUntil([&] { return manager_->GetOkRetransmissionCount() == 0; }, Limit));  // the ACK stopped it
  SessionRef ref;
  CallSession *call = manager_->FindCallSessionById("in-1", ref);
  ASSERT_NE(call, nullptr);
  EXPECT_EQ(call->GetState(), CallSession::Connected);

  // The peer hangs up.
  peer.SendTo(ua_->Port(), Within(peer, "BYE", ok, 2));
  EXPECT_EQ(Final(peer, "in-1", "BYE").GetStatusCode(), 200);
  EXPECT_TRUE(manager_->WaitFor("Disconnected"));
  EXPECT_TRUE(WaitUntil([&] { return call->GetState() == CallSession::Ended; }, Limit));
}

TEST_F(IncomingCallTest, RingingThenAnsweredByTheApplicationKeepsOneToTag) {
  ScriptedPeer peer;
  manager_->answerType = CallSession::AnswerAlerting;
  peer.SendTo(ua_->Port(), Invite(peer, "in-2"));
  const auto ringing = Responses(peer, 180, "INVITE");
  ASSERT_EQ(ringing.size(), 1u);
  SessionRef ref;
  CallSession *call = manager_->FindCallSessionById("in-2", ref);
  ASSERT_NE(call, nullptr);
  EXPECT_TRUE(call->OnSessionEvent(CallSession::AnswerConnect));
  const SIPParser::SIPMessage ok = Final(peer, "in-2");
  ASSERT_EQ(ok.GetStatusCode(), 200);
  EXPECT_EQ(ok.GetToTag(), ringing[0].Message().GetToTag());
  ASSERT_TRUE(WaitUntil([&] { return call->GetState() == CallSession::Connected; }, Limit));
  EXPECT_FALSE(call->OnSessionEvent(CallSession::AnswerReject));  // no second answer
  peer.SendTo(ua_->Port(), Ack(peer, ok));
  call->EndCall();
  EXPECT_FALSE(Nth(peer, "BYE").empty());
}

// Every refusal of an INVITE ends the call and leaves nothing of it in the
// manager, whoever refused it and with whatever code.
TEST_F(IncomingCallTest, RefusalsAnswerWithTheirCodes) {
  struct Case {
    const char *name;
    std::function<void(RecordingCalls &)> set;
    std::string sdp;
    std::uint16_t status;
    std::int32_t state = CallSession::Ended;
  };
  const std::vector<Case> cases = {
      {"not wanted", [](RecordingCalls &m) { m.acceptCalls = false; }, TestSDP(), 404},
      {"media refused", [](RecordingCalls &m) { m.acceptSDP = false; }, TestSDP(), 415},
      {"answer type 6", [](RecordingCalls &m) { m.answerType = CallSession::AnswerReject; }, TestSDP(), 403},
      {"redirect without Contacts", [](RecordingCalls &m) { m.answerType = CallSession::AnswerUARedirect; },
       TestSDP(), 403},
      // An answer whose 200 cannot be built (no SDP answer) is refused.
      {"no answer possible", [](RecordingCalls &m) { m.answerType = CallSession::AnswerConnect; m.answerSDP = false; },
       TestSDP(), 415},
      // The application's own refusals carry its reject code.
      {"busy while another call is up",
       [](RecordingCalls &m) {
         m.acceptCalls = false;
         m.rejectCode = 486;
       },
       TestSDP(), 486},
      {"busy as the connection finds",
       [](RecordingCalls &m) {
         m.acceptConnection = false;
         m.rejectCode = 486;
       },
       TestSDP(), 486},
      {"offer the negotiation cannot use",
       [](RecordingCalls &m) {
         m.answerType = CallSession::AnswerConnect;
         m.answerSDP = false;
         m.rejectCode = 488;
       },
       TestSDP(), 488},
      {"no offer and none of ours",
       [](RecordingCalls &m) {
         m.answerType = CallSession::AnswerConnect;
         m.offerSDP = false;
         m.rejectCode = 488;
       },
       "", 488},
      {"redirected", [](RecordingCalls &m) {
         m.answerType = CallSession::AnswerUARedirect;
         m.redirectTo = "sip:carol@127.0.0.1:5099";
       },
       TestSDP(), 305, CallSession::InviteReceived},
  };
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    manager_->acceptCalls = true;
    manager_->acceptConnection = true;
    manager_->acceptSDP = true;
    manager_->answerSDP = true;
    manager_->offerSDP = true;
    manager_->rejectCode = 0;
    manager_->redirectTo = "";
    manager_->answerType = CallSession::AnswerLater;
    c.set(*manager_);
    ScriptedPeer peer;
    const std::string callId = "refused-" + std::to_string(++n);
    peer.SendTo(ua_->Port(), Invite(peer, callId, 1, c.sdp));
    EXPECT_EQ(Final(peer, callId).GetStatusCode(), c.status);
    EXPECT_TRUE(Responses(peer, 180, "INVITE", 1, milliseconds(0)).empty());
    SessionRef ref;
    CallSession *call = manager_->Seen(ref, callId);
    ASSERT_NE(call, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return call->GetState() == c.state; }, Limit));
    EXPECT_EQ(call->GetEndStatus(), c.status);
    EXPECT_TRUE(WaitUntil([&] { return manager_->Forgot(callId); }, Limit));
    call->Destroy();
  }
  EXPECT_EQ(manager_->GetSessionCount(), 0u);
}

// The same INVITE sent again after its refusal (as a caller retries with
// another offer) is a new call, not a re-INVITE of the refused one.
TEST_F(IncomingCallTest, InviteAfterARefusalOfItsCallIdStartsAfresh) {
  manager_->acceptSDP = false;
  ScriptedPeer peer;
  peer.SendTo(ua_->Port(), Invite(peer, "retried", 1));
  EXPECT_EQ(Final(peer, "retried").GetStatusCode(), 415);
  ASSERT_TRUE(WaitUntil([&] { return manager_->Forgot("retried"); }, Limit));
  manager_->acceptSDP = true;
  manager_->answerType = CallSession::AnswerConnect;
  peer.SendTo(ua_->Port(), Invite(peer, "retried", 2));
  const SIPParser::SIPMessage ok = Final(peer, "retried", "INVITE", 2);
  EXPECT_EQ(ok.GetStatusCode(), 200);
  EXPECT_EQ(manager_->Reports("IncomingCall").size(), 2u);
  peer.SendTo(ua_->Port(), Ack(peer, ok, 2));
  SessionRef ref;
  CallSession *call = manager_->FindCallSessionById("retried", ref);
  ASSERT_NE(call, nullptr);
  EXPECT_TRUE(WaitUntil([&] { return call->GetState() == CallSession::Connected; }, Limit));
  call->EndCall();
}

TEST_F(IncomingCallTest, HangingUpBeforeAnsweringRefuses403AndLeavesNothing) {
  ScriptedPeer peer;
  manager_->answerType = CallSession::AnswerAlerting;
  peer.SendTo(ua_->Port(), Invite(peer, "in-hangup"));
  ASSERT_EQ(Responses(peer, 180, "INVITE").size(), 1u);
  SessionRef ref;
  CallSession *call = manager_->FindCallSessionById("in-hangup", ref);
  ASSERT_NE(call, nullptr);
  EXPECT_TRUE(call->EndCall());
  EXPECT_EQ(Final(peer, "in-hangup").GetStatusCode(), 403);
  EXPECT_EQ(call->GetEndStatus(), 403);
  EXPECT_TRUE(manager_->Forgot("in-hangup"));
}

// Under a flood an INVITE may wait to be handled until its transaction's
// lifespan has run out, and the report of that end reaches its session
// first: the call is over before anyone heard of it. The INVITE handled
// afterwards offers nothing, and nothing of the call stays.
TEST_F(IncomingCallTest, InviteWhoseTransactionEndedBeforeItWasHandledLeavesNothing) {
  ScriptedPeer peer;
  const std::string invite = Invite(peer, "in-late");
  ASSERT_TRUE(manager_->CreateServerSession(SIPParser::SIPMessage(invite)));
  manager_->OnStackEvent(std::make_unique<SIP::SIPTimerExpire>(
      SIPParser::TransactionId("IST|in-late|z9hG4bKin-late1|INVITE"), std::string(),
      SIPTransactions::SIPTimerEvent::LifeSpan));
  ASSERT_TRUE(manager_->WaitFor("Disconnected"));
  EXPECT_EQ(manager_->Reports("Disconnected")[0].detail, "408");
  ASSERT_FALSE(manager_->Forgot("in-late"));

  peer.SendTo(ua_->Port(), invite);
  ASSERT_EQ(Responses(peer, 100, "INVITE").size(), 1u);
  EXPECT_TRUE(WaitUntil([&] { return manager_->Forgot("in-late"); }, Limit));
  EXPECT_TRUE(manager_->Reports("IncomingCall").empty());
}

// While the work queued for the call thread is deeper than the limit, a
// new INVITE is refused on the spot with 503 and a Retry-After, and no
// session is made for it; what belongs to a call already taken (here a
// CANCEL) still reaches it. Once the thread is free again, the INVITEs
// queued before are handled and a new one is taken again.
TEST_F(IncomingCallTest, NewInvitesAreRefused503WhileTheCallThreadIsFarBehind) {
  constexpr std::size_t QueueLimit = 3;
  constexpr std::size_t Count = 12;
  manager_->SetBusyQueueLimit(QueueLimit);
  manager_->answerType = CallSession::AnswerAlerting;
  manager_->Hold();
  struct Releaser {
    RecordingCalls &calls;
    ~Releaser() { calls.Release(); }
  } releaser{*manager_};

  ScriptedPeer peer;
  peer.SendTo(ua_->Port(), Invite(peer, "busy-0"));
  ASSERT_TRUE(manager_->WaitFor("IncomingCall"));  // the call thread is held now
  peer.SendTo(ua_->Port(), stacktest::Request("CANCEL", OurURI(), peer.Port(), "z9hG4bKbusy-01", "busy-0", 1));
  for (std::size_t i = 1; i < Count; ++i) peer.SendTo(ua_->Port(), Invite(peer, "busy-" + std::to_string(i)));

  // Every INVITE is either taken (it has a session) or refused, never both.
  auto refused = [&](const std::string &callId) {
    return !peer
                .Matching([&](SIPParser::SIPMessage &m) {
                  return !m.IsRequest() && m.GetStatusCode() == 503 && m.GetCallIdText() == callId;
                })
                .empty();
  };
  auto taken = [&](const std::string &callId) { return !manager_->Forgot(callId); };
  ASSERT_TRUE(WaitUntil(
      [&] {
        for (std::size_t i = 1; i < Count; ++i) {
          const std::string id = "busy-" + std::to_string(i);
          if (!refused(id) && !taken(id)) return false;
        }
        return true;
      },
      Limit));
  std::vector<std::string> queued;
  std::size_t refusals = 0;
  for (std::size_t i = 1; i < Count; ++i) {
    const std::string id = "busy-" + std::to_string(i);
    SCOPED_TRACE(id);
    if (refused(id)) {
      EXPECT_FALSE(taken(id));
      ++refusals;
    } else {
      queued.push_back(id);
    }
  }
  // Each INVITE taken queues at least one event, so no more than the limit
  // and one are taken before the rest is refused.
  EXPECT_LE(queued.size(), QueueLimit + 1);
  EXPECT_GE(refusals, Count - 1 - (QueueLimit + 1));
  EXPECT_EQ(manager_->GetBusyRefusalCount(), refusals);
  for (const Datagram &d : peer.Matching([](SIPParser::SIPMessage &m) { return m.GetStatusCode() == 503; })) {
    const SIPParser::SIPMessage refusal = d.Message();
    EXPECT_EQ(refusal.GetCSeqMethod(), "INVITE");
    const std::string retry = HeaderOf(refusal, "Retry-After");
    ASSERT_FALSE(retry.empty());
    EXPECT_LE(std::stoi(retry), 10);
  }
  EXPECT_EQ(manager_->Reports("IncomingCall").size(), 1u);  // the application heard of no other

  manager_->Release();
  // The cancelled call ends as a cancelled one does; the queued ones ring.
  EXPECT_EQ(Final(peer, "busy-0", "CANCEL").GetStatusCode(), 200);
  EXPECT_EQ(Final(peer, "busy-0").GetStatusCode(), 487);
  ASSERT_TRUE(manager_->WaitFor("IncomingCall", 1 + queued.size()));
  for (const std::string &id : queued) {
    SCOPED_TRACE(id);
    EXPECT_FALSE(peer
                     .WaitFor(
                         1,
                         [&](SIPParser::SIPMessage &m) {
                           return !m.IsRequest() && m.GetStatusCode() == 180 && m.GetCallIdText() == id;
                         },
                         Limit)
                     .empty());
  }
  for (const CallReport &r : manager_->Reports("IncomingCall"))
    EXPECT_TRUE(r.sessionId == "busy-0" || std::find(queued.begin(), queued.end(), r.sessionId) != queued.end())
        << r.sessionId;

  // The queue has drained: a new call is taken again.
  ASSERT_TRUE(WaitUntil([&] { return manager_->GetSessionQueueSize() <= QueueLimit; }, Limit));
  peer.SendTo(ua_->Port(), Invite(peer, "busy-after"));
  ASSERT_TRUE(manager_->WaitFor("IncomingCall", 2 + queued.size()));
  EXPECT_EQ(manager_->Reports("IncomingCall").back().sessionId, "busy-after");
  EXPECT_FALSE(refused("busy-after"));
}

// The application refuses the offer and releases its side at once, from
// another thread: the INVITE gets the refusal alone, and the hang-up that
// comes while it is being answered adds no 403 and keeps its code.
TEST_F(IncomingCallTest, HangUpCrossingARefusalAddsNothing) {
  manager_->answerType = CallSession::AnswerConnect;
  manager_->answerSDP = false;
  manager_->rejectCode = 488;
  manager_->hangUpWhenRefusing = true;
  ScriptedPeer peer;
  peer.SendTo(ua_->Port(), Invite(peer, "in-crossing"));
  EXPECT_EQ(Final(peer, "in-crossing").GetStatusCode(), 488);
  EXPECT_FALSE(manager_->HangUpResult());
  SessionRef ref;
  CallSession *call = manager_->Seen(ref, "in-crossing");
  ASSERT_NE(call, nullptr);
  EXPECT_EQ(call->GetEndStatus(), 488);
  EXPECT_TRUE(manager_->Forgot("in-crossing"));
  // Nor does a second refusal, whatever its code.
  call->SetRejectCode(480);
  EXPECT_FALSE(call->InternalAnswerCall(CallSession::AnswerReject, call->GetOpeningRequest()));
  EXPECT_EQ(call->GetEndStatus(), 488);
}

TEST_F(IncomingCallTest, AnswerThatCannotBeBuiltByTheApplicationDoesNotConnect) {
  ScriptedPeer peer;
  manager_->answerType = CallSession::AnswerAlerting;
  manager_->answerSDP = false;
  peer.SendTo(ua_->Port(), Invite(peer, "in-nobuild"));
  ASSERT_EQ(Responses(peer, 180, "INVITE").size(), 1u);
  SessionRef ref;
  CallSession *call = manager_->FindCallSessionById("in-nobuild", ref);
  ASSERT_NE(call, nullptr);
  EXPECT_TRUE(call->OnSessionEvent(CallSession::AnswerConnect));
  EXPECT_EQ(Final(peer, "in-nobuild").GetStatusCode(), 415);
  ASSERT_TRUE(WaitUntil([&] { return call->GetState() == CallSession::Ended; }, Limit));
  EXPECT_EQ(manager_->GetOkRetransmissionCount(), 0u);
  EXPECT_TRUE(WaitUntil([&] { return manager_->Forgot("in-nobuild"); }, Limit));
}

TEST_F(IncomingCallTest, MalformedInvitesGetA4xxAndNoCall) {
  struct Case {
    const char *name;
    std::string text;
    std::uint16_t status;
  };
  ScriptedPeer peer;
  std::string noContact = stacktest::Request("INVITE", OurURI(), peer.Port(), "z9hG4bKnc", "bad-1", 1);
  noContact = WithBody(noContact, "application/sdp", TestSDP());
  const std::vector<Case> cases = {
      {"no Contact", noContact, 400},
      {"unreadable SDP", Invite(peer, "bad-2", 1, "this is no session description\r\n"), 488},
      {"SDP without media", Invite(peer, "bad-3", 1, "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\n"), 488},
      // A body that is no SDP at all: 415, with the type that would do.
      {"body other than SDP",
       WithBody(Invite(peer, "bad-4", 1, ""), "text/plain", "call me maybe\r\n"), 415},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string callId = SIPParser::SIPMessage(c.text).GetCallIdText();
    peer.SendTo(ua_->Port(), c.text);
    const SIPParser::SIPMessage answer = Final(peer, callId);
    EXPECT_EQ(answer.GetStatusCode(), c.status);
    if (c.status == 415) EXPECT_EQ(HeaderOf(answer, "Accept"), "application/sdp");
    SessionRef ref;
    EXPECT_TRUE(WaitUntil([&] { return manager_->FindCallSessionById(callId, ref) == nullptr; }, Limit));
  }
  EXPECT_TRUE(manager_->Reports("IncomingCall").empty());
}

TEST_F(IncomingCallTest, CancelOfARingingCallAnswers487) {
  ScriptedPeer peer;
  manager_->answerType = CallSession::AnswerAlerting;
  const std::string invite = Invite(peer, "in-cancel");
  peer.SendTo(ua_->Port(), invite);
  ASSERT_EQ(Responses(peer, 180, "INVITE").size(), 1u);
  std::string cancel = stacktest::Request("CANCEL", OurURI(), peer.Port(), "z9hG4bKin-cancel1", "in-cancel", 1);
  peer.SendTo(ua_->Port(), cancel);
  EXPECT_EQ(Final(peer, "in-cancel", "CANCEL").GetStatusCode(), 200);
  EXPECT_EQ(Final(peer, "in-cancel").GetStatusCode(), 487);
  ASSERT_TRUE(manager_->WaitFor("Disconnected"));
  EXPECT_EQ(manager_->Reports("Disconnected")[0].detail, "CANCEL");
  SessionRef ref;
  CallSession *call = manager_->FindCallSessionById("in-cancel", ref);
  ASSERT_NE(call, nullptr);
  EXPECT_TRUE(WaitUntil([&] { return call->GetState() == CallSession::Ended; }, Limit));
  EXPECT_FALSE(call->OnSessionEvent(CallSession::AnswerConnect));
}

TEST_F(IncomingCallTest, ReinviteIsAnsweredAndARetransmissionIgnored) {
  ScriptedPeer peer;
  const SIPParser::SIPMessage ok = Answered(peer, "in-re");
  ASSERT_EQ(ok.GetStatusCode(), 200);
  std::string reinvite = Within(peer, "INVITE", ok, 2, "Contact: <" + PeerURI(peer) + ">\r\n");
  reinvite = WithBody(reinvite, "application/sdp", TestSDP(5000));
  peer.SendTo(ua_->Port(), reinvite);
  const SIPParser::SIPMessage reOk = FinalFor(peer, "in-re", "INVITE", 2);
  ASSERT_EQ(reOk.GetStatusCode(), 200);
  EXPECT_EQ(reOk.GetCSeqNumber(), 2u);
  EXPECT_EQ(reOk.GetToTag(), ok.GetToTag());
  peer.SendTo(ua_->Port(), Ack(peer, reOk, 2));
  ASSERT_TRUE(manager_->WaitFor("SDP", 2));
  // The same CSeq in a new transaction is not a new re-INVITE.
  peer.SendTo(ua_->Port(), Replaced(reinvite, "branch=z9hG4bK", "branch=z9hG4bKagain"));
  std::string marker = Within(peer, "OPTIONS", ok, 3);
  peer.SendTo(ua_->Port(), marker);
  EXPECT_EQ(Final(peer, "in-re", "OPTIONS").GetStatusCode(), 200);
  EXPECT_EQ(manager_->Reports("SDP").size(), 2u);
  SessionRef ref;
  CallSession *call = manager_->FindCallSessionById("in-re", ref);
  ASSERT_NE(call, nullptr);
  EXPECT_EQ(call->GetState(), CallSession::Connected);
  call->EndCall();
}

// The caller acknowledges the 200 and sends a re-INVITE at once, from the
// moment the 200 reaches it: the call is up from the moment the 200 went
// out, so the re-INVITE is answered as one (200), never refused as a
// second INVITE while the first is unanswered (500), however the handling
// of the two interleaves with the report that the 200 was written.
TEST_F(IncomingCallTest, ReinviteRightAfterTheAckIsAnswered) {
  constexpr int Calls = 5;
  ScriptedPeer peer;
  peer.SetResponder([&](ScriptedPeer &self, const Datagram &d) {
    const SIPParser::SIPMessage m = d.Message();
    if (m.IsRequest() || m.GetStatusCode() != 200 || m.GetCSeqMethod() != "INVITE" || m.GetCSeqNumber() != 1)
      return;
    std::string reinvite = Within(self, "INVITE", m, 2, "Contact: <" + PeerURI(self) + ">\r\n");
    reinvite = WithBody(reinvite, "application/sdp", TestSDP(5000));
    self.SendTo(ua_->Port(), Ack(self, m));
    self.SendTo(ua_->Port(), reinvite);
  });
  manager_->answerType = CallSession::AnswerConnect;
  for (int n = 0; n < Calls; ++n) {
    const std::string callId = "in-quick-" + std::to_string(n);
    SCOPED_TRACE(callId);
    peer.SendTo(ua_->Port(), Invite(peer, callId));
    const SIPParser::SIPMessage answer = FinalFor(peer, callId, "INVITE", 2);
    ASSERT_EQ(answer.GetStatusCode(), 200);
    peer.SendTo(ua_->Port(), Ack(peer, answer, 2));
    SessionRef ref;
    CallSession *call = manager_->FindCallSessionById(callId, ref);
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(call->GetState(), CallSession::Connected);
    call->EndCall();
  }
}

// Requests with the call's Call-ID that name another dialog (a To tag that
// is not ours, or a From tag that is not the caller's) get 481 and leave the
// call as it was.
TEST_F(IncomingCallTest, RequestsNamingAnotherDialogGet481) {
  ScriptedPeer peer;
  const SIPParser::SIPMessage ok = Answered(peer, "in-other");
  ASSERT_EQ(ok.GetStatusCode(), 200);
  const std::string ourTag = "tag=" + ok.GetToTag();
  struct Case {
    const char *name;
    std::string text;
  };
  const std::string contact = "Contact: <" + PeerURI(peer) + ">\r\n";
  const std::vector<Case> cases = {
      {"INVITE to another To tag",
       WithBody(Replaced(Within(peer, "INVITE", ok, 2, contact), ourTag, "tag=notours"), "application/sdp",
                TestSDP(5002))},
      {"BYE to another To tag", Replaced(Within(peer, "BYE", ok, 3), ourTag, "tag=notours")},
      {"INFO from another From tag",
       WithBody(Replaced(Within(peer, "INFO", ok, 4), "tag=from1", "tag=stranger"), "application/dtmf-relay",
                "Signal=5\r\nDuration=100\r\n")},
  };
  std::map<std::string, std::size_t> answered = {{"INVITE", 1}};  // the call's own 200
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const SIPParser::SIPMessage request(c.text);
    peer.SendTo(ua_->Port(), c.text);
    const std::string method = request.GetMethod();
    EXPECT_EQ(Final(peer, "in-other", method, ++answered[method]).GetStatusCode(), 481);
  }
  SessionRef ref;
  CallSession *call = manager_->FindCallSessionById("in-other", ref);
  ASSERT_NE(call, nullptr);
  EXPECT_EQ(call->GetState(), CallSession::Connected);
  EXPECT_EQ(manager_->Reports("SDP").size(), 1u);
  EXPECT_TRUE(manager_->Reports("DTMF").empty());
  EXPECT_TRUE(manager_->Reports("Disconnected").empty());
  // The call's own BYE still ends it.
  peer.SendTo(ua_->Port(), Within(peer, "BYE", ok, 5));
  EXPECT_EQ(Final(peer, "in-other", "BYE", 2).GetStatusCode(), 200);
  EXPECT_TRUE(manager_->WaitFor("Disconnected"));
}

// Requests within the call are matched by the whole dialog and taken in
// the order of their CSeq (RFC 3261 12.2.2): a BYE without a To tag names no
// dialog (481) and one below the latest CSeq is out of order (500); neither
// is acted on and the call stays up. Once the call is over its dialog is
// gone: a BYE or another request then gets 481.
TEST_F(IncomingCallTest, RequestsWithinTheCallFollowItsDialogAndOrder) {
  ScriptedPeer peer;
  const SIPParser::SIPMessage ok = Answered(peer, "in-order");
  ASSERT_EQ(ok.GetStatusCode(), 200);
  auto digit = [&](const char *signal, std::uint32_t cseq) {
    return WithBody(Within(peer, "INFO", ok, cseq), "application/dtmf-relay",
                    std::string("Signal=") + signal + "\r\nDuration=100\r\n");
  };
  struct Step {
    const char *what;
    std::string text;
    std::uint16_t status;
    std::size_t ended;  // ends reported once it is answered
  };
  const std::vector<Step> steps = {
      {"a digit with a CSeq well above the INVITE's", digit("5", 5), 200, 0},
      {"a digit with a CSeq below it", digit("7", 3), 500, 0},
      {"a BYE without a To tag", Replaced(Within(peer, "BYE", ok, 6), ";tag=" + ok.GetToTag(), ""), 481, 0},
      {"a BYE with a CSeq below the latest", Within(peer, "BYE", ok, 4), 500, 0},
      {"the BYE of the call", Within(peer, "BYE", ok, 7), 200, 1},
      {"a BYE after the end", Within(peer, "BYE", ok, 8), 481, 1},
      {"a digit after the end", digit("9", 9), 481, 1},
  };
  std::map<std::string, std::size_t> answered = {{"INVITE", 1}};
  for (const Step &step : steps) {
    SCOPED_TRACE(step.what);
    const std::string method = SIPParser::SIPMessage(step.text).GetMethod();
    peer.SendTo(ua_->Port(), step.text);
    EXPECT_EQ(Final(peer, "in-order", method, ++answered[method]).GetStatusCode(), step.status);
    EXPECT_EQ(manager_->Reports("Disconnected").size(), step.ended);
  }
  const auto digits = manager_->Reports("DTMF");
  ASSERT_EQ(digits.size(), 1u);
  EXPECT_EQ(digits[0].detail, "5");
  const auto ended = manager_->Reports("Disconnected");
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].detail, "BYE");
  SessionRef ref;
  CallSession *call = manager_->FindCallSessionById("in-order", ref);
  ASSERT_NE(call, nullptr);
  EXPECT_EQ(call->GetState(), CallSession::Ended);
  EXPECT_EQ(call->GetEndKind(), UACORE::CallEvent::ByeReceived);
}

// The far end of a call placed here numbers its requests on its own: its
// first sets the CSeq the later ones are held to, however far below the
// INVITE's that is.
TEST_F(CallTest, RequestsOfTheCalledSideAreHeldToItsOwnFirstCSeq) {
  ScriptedPeer peer;
  SessionRef ref;
  CallSession *call = nullptr;
  const std::string inviteText = Connect(peer, ref, call);
  ASSERT_FALSE(inviteText.empty());
  const SIPParser::SIPMessage invite(inviteText);
  struct Step {
    std::uint32_t cseq;
    std::uint16_t status;
  };
  std::size_t n = 0;
  for (const Step step : {Step{1, 200}, Step{3, 200}, Step{2, 500}}) {
    SCOPED_TRACE(step.cseq);
    peer.SendTo(ua_->Port(), WithBody(InDialog(peer, "INFO", invite, step.cseq), "application/dtmf-relay",
                                      "Signal=1\r\nDuration=100\r\n"));
    const auto answers = peer.WaitFor(
        ++n, [](SIPParser::SIPMessage &m) { return !m.IsRequest() && m.GetCSeqMethod() == "INFO"; }, Limit);
    ASSERT_EQ(answers.size(), n);
    EXPECT_EQ(answers[n - 1].Message().GetCSeqNumber(), step.cseq);
    EXPECT_EQ(answers[n - 1].Message().GetStatusCode(), step.status);
  }
  EXPECT_EQ(manager_->Reports("DTMF").size(), 2u);
  EXPECT_EQ(call->GetState(), CallSession::Connected);
  call->EndCall();
}

// The caller ends the early dialog with a BYE while the call rings: the
// BYE gets 200 and the INVITE it leaves unanswered 487 (RFC 3261 15.1.2);
// the call ends as the caller's, and cannot be answered any more.
TEST_F(IncomingCallTest, ByeWhileRingingEndsTheInviteWith487) {
  ScriptedPeer peer;
  manager_->answerType = CallSession::AnswerAlerting;
  peer.SendTo(ua_->Port(), Invite(peer, "in-early-bye"));
  const auto ringing = Responses(peer, 180, "INVITE");
  ASSERT_EQ(ringing.size(), 1u);
  const SIPParser::SIPMessage early = ringing[0].Message();
  // The 180 has no Contact: the BYE goes where the INVITE went.
  const std::string bye = stacktest::Request("BYE", OurURI(), peer.Port(), "z9hG4bKearlybye", "in-early-bye", 2);
  peer.SendTo(ua_->Port(), Replaced(bye, "To: <sip:bob@127.0.0.1>", "To: <sip:bob@127.0.0.1>;tag=" + early.GetToTag()));
  EXPECT_EQ(Final(peer, "in-early-bye", "BYE").GetStatusCode(), 200);
  const SIPParser::SIPMessage terminated = Final(peer, "in-early-bye");
  EXPECT_EQ(terminated.GetStatusCode(), 487);
  EXPECT_EQ(terminated.GetToTag(), early.GetToTag());
  ASSERT_TRUE(manager_->WaitFor("Disconnected"));
  EXPECT_EQ(manager_->Reports("Disconnected")[0].detail, "BYE");
  SessionRef ref;
  CallSession *call = manager_->Seen(ref, "in-early-bye");
  ASSERT_NE(call, nullptr);
  EXPECT_EQ(call->GetState(), CallSession::Ended);
  EXPECT_EQ(call->GetEndKind(), UACORE::CallEvent::ByeReceived);
  EXPECT_FALSE(call->OnSessionEvent(CallSession::AnswerConnect));
  EXPECT_TRUE(manager_->Reports("Connected").empty());
}

// A second INVITE of the dialog while the first is unanswered answers
// nothing for the user: 500 with a Retry-After of at most 10 s, and the call
// rings on until it is answered.
TEST_F(IncomingCallTest, SecondInviteWhileRingingGets500) {
  ScriptedPeer peer;
  SessionRef ref;
  CallSession *call = nullptr;
  const std::string tag = Ring(peer, "in-early", ref, call);
  ASSERT_FALSE(tag.empty());
  ASSERT_NE(call, nullptr);
  const std::int32_t state = call->GetState();
  peer.SendTo(ua_->Port(), Replaced(Invite(peer, "in-early", 2), "To: <sip:bob@127.0.0.1>",
                                    "To: <sip:bob@127.0.0.1>;tag=" + tag));
  const SIPParser::SIPMessage busy = Final(peer, "in-early");
  EXPECT_EQ(busy.GetCSeqNumber(), 2u);
  ExpectRetryLater(busy);
  EXPECT_EQ(call->GetState(), state);
  EXPECT_TRUE(call->OnSessionEvent(CallSession::AnswerConnect));
  const SIPParser::SIPMessage ok = Final(peer, "in-early", "INVITE", 2);
  EXPECT_EQ(ok.GetStatusCode(), 200);
  EXPECT_EQ(ok.GetCSeqNumber(), 1u);
  peer.SendTo(ua_->Port(), Ack(peer, ok));
  call->EndCall();
}

// Within a call, an UPDATE whose body is no offer we can read and an INFO
// whose body is no digit are refused; the call stays as it was.
TEST_F(IncomingCallTest, BodiesThatAreNoOfferOrDigitAreRefused) {
  ScriptedPeer peer;
  const SIPParser::SIPMessage ok = Answered(peer, "in-bodies");
  ASSERT_EQ(ok.GetStatusCode(), 200);
  struct Case {
    const char *method;
    const char *type;  // nullptr: no body
    const char *body;
    std::uint16_t status;
    const char *accept;
  };
  const std::vector<Case> cases = {
      {"UPDATE", "application/sdp", "this is no session description\r\n", 488, ""},
      {"UPDATE", "text/plain", "hello\r\n", 415, "application/sdp"},
      {"INFO", "text/plain", "Signal=5\r\nDuration=100\r\n", 415, "application/dtmf-relay"},
      {"INFO", "application/dtmf", "5", 415, "application/dtmf-relay"},
      // Without a body an INFO is a keep-alive.
      {"INFO", nullptr, "", 200, ""},
  };
  std::uint32_t cseq = 2;
  std::map<std::string, std::size_t> answered;
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + (c.type ? c.type : "without body"));
    std::string text = Within(peer, c.method, ok, cseq++);
    if (c.type != nullptr) text = WithBody(text, c.type, c.body);
    peer.SendTo(ua_->Port(), text);
    const SIPParser::SIPMessage answer = Final(peer, "in-bodies", c.method, ++answered[c.method]);
    EXPECT_EQ(answer.GetStatusCode(), c.status);
    EXPECT_EQ(HeaderOf(answer, "Accept"), c.accept);
  }
  EXPECT_TRUE(manager_->Reports("DTMF").empty());
  SessionRef ref;
  CallSession *call = manager_->FindCallSessionById("in-bodies", ref);
  ASSERT_NE(call, nullptr);
  EXPECT_EQ(call->GetState(), CallSession::Connected);
  call->EndCall();
}

// Within a call, an UPDATE's offer is handed to the application and its
// answer goes in the 200 (RFC 3311 5.2); one the application cannot use
// is refused with 488, and an UPDATE without a body gets a 200 without one.
// The call stays up throughout.
TEST_F(IncomingCallTest, UpdateOfferIsAnsweredInItsOkOrRefused) {
  ScriptedPeer peer;
  const SIPParser::SIPMessage ok = Answered(peer, "in-offer");
  ASSERT_EQ(ok.GetStatusCode(), 200);
  ASSERT_TRUE(manager_->WaitFor("SDP"));  // the INVITE's
  struct Case {
    const char *what;
    bool offer;
    bool usable;
    std::uint16_t status;
  };
  const Case cases[] = {
      {"an offer", true, true, 200},
      {"an offer the application cannot use", true, false, 488},
      {"no body", false, true, 200},
      {"another offer after the refused one", true, true, 200},
  };
  std::uint32_t cseq = 2;
  std::size_t offers = 1;
  std::size_t answered = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    manager_->acceptSDP = c.usable;
    std::string text = Within(peer, "UPDATE", ok, cseq);
    if (c.offer) text = WithBody(text, "application/sdp", TestSDP(static_cast<std::uint16_t>(5000 + 2 * cseq)));
    ++cseq;
    peer.SendTo(ua_->Port(), text);
    const SIPParser::SIPMessage answer = Final(peer, "in-offer", "UPDATE", ++answered);
    EXPECT_EQ(answer.GetStatusCode(), c.status);
    EXPECT_EQ(answer.GetToTag(), ok.GetToTag());
    if (c.offer) ++offers;
    // The application saw every offer, and only the offers.
    const std::vector<CallReport> sdp = manager_->Reports("SDP");
    EXPECT_EQ(sdp.size(), offers);
    if (c.offer) EXPECT_EQ(sdp.back().detail, "UPDATE");
    if (c.offer && c.usable) {
      EXPECT_EQ(answer.GetContentTypeText(), "application/sdp");
      EXPECT_EQ(answer.GetBody(), TestSDP(4002));
    } else {
      EXPECT_TRUE(answer.GetBody().empty()) << answer.GetBody();
    }
  }
  manager_->acceptSDP = true;
  SessionRef ref;
  CallSession *call = manager_->FindCallSessionById("in-offer", ref);
  ASSERT_NE(call, nullptr);
  EXPECT_EQ(call->GetState(), CallSession::Connected);
  EXPECT_TRUE(manager_->Reports("Disconnected").empty());
  EXPECT_TRUE(All(peer, "BYE").empty());
  call->EndCall();
}

// An offer in an UPDATE before the call is answered, while the INVITE's own
// offer and answer are not through, is refused with 500 and a Retry-After of
// at most 10 s (RFC 3311 5.2), without reaching the application; the call
// goes on and is answered as before.
TEST_F(IncomingCallTest, UpdateOfferBeforeTheCallIsUpGets500) {
  ScriptedPeer peer;
  SessionRef ref;
  CallSession *call = nullptr;
  const std::string tag = Ring(peer, "in-early-update", ref, call);
  ASSERT_FALSE(tag.empty());
  ASSERT_NE(call, nullptr);
  ASSERT_TRUE(manager_->WaitFor("SDP"));
  const std::int32_t state = call->GetState();
  const std::string update = stacktest::Request("UPDATE", OurURI(), peer.Port(), "z9hG4bKearly-update",
                                                "in-early-update", 2, "Contact: <" + PeerURI(peer) + ">\r\n");
  peer.SendTo(ua_->Port(), WithBody(Replaced(update, "To: <sip:bob@127.0.0.1>", "To: <sip:bob@127.0.0.1>;tag=" + tag),
                                    "application/sdp", TestSDP(5010)));
  const SIPParser::SIPMessage refused = Final(peer, "in-early-update", "UPDATE");
  ExpectRetryLater(refused);
  EXPECT_TRUE(refused.GetBody().empty());
  EXPECT_EQ(manager_->Reports("SDP").size(), 1u);
  EXPECT_EQ(call->GetState(), state);
  EXPECT_TRUE(call->OnSessionEvent(CallSession::AnswerConnect));
  const SIPParser::SIPMessage ok = Final(peer, "in-early-update");
  EXPECT_EQ(ok.GetStatusCode(), 200);
  EXPECT_EQ(ok.GetBody(), TestSDP(4002));
  peer.SendTo(ua_->Port(), Ack(peer, ok));
  call->EndCall();
}

TEST_F(IncomingCallTest, SessionTimerIsNegotiatedWithinItsLimits) {
  struct Case {
    const char *asked;
    std::uint16_t status;
    std::string granted;
    std::chrono::seconds timer;
  };
  manager_->sessionTimers = true;
  int n = 0;
  for (const Case &c : {Case{"1800", 200, "1800", std::chrono::seconds(1800)},
                       Case{"1800;refresher=uas", 200, "1800;refresher=uac", std::chrono::seconds(1800)},
                       Case{"7200", 200, "3600", std::chrono::seconds(3600)}, Case{"60", 422, "", {}},
                       Case{nullptr, 200, "3600", std::chrono::seconds(3600)}}) {
    SCOPED_TRACE(c.asked ? c.asked : "none");
    ScriptedPeer peer;
    const std::string callId = "timer-" + std::to_string(++n);
    manager_->answerType = CallSession::AnswerConnect;
    std::string extra = "Supported: timer\r\n";
    if (c.asked != nullptr) extra += std::string("Session-Expires: ") + c.asked + "\r\n";
    peer.SendTo(ua_->Port(), Invite(peer, callId, 1, TestSDP(), extra));
    const SIPParser::SIPMessage answer = Final(peer, callId);
    ASSERT_EQ(answer.GetStatusCode(), c.status);
    SessionRef ref;
    CallSession *call = manager_->Seen(ref, callId);
    ASSERT_NE(call, nullptr);
    if (c.status == 422) {
      EXPECT_EQ(HeaderOf(answer, "Min-SE"), "90");
      EXPECT_EQ(call->GetSessionTimerInterval().count(), 0);
      // The 422 refused the call: nothing of it is left.
      EXPECT_TRUE(WaitUntil([&] { return manager_->Forgot(callId); }, Limit));
    } else {
      EXPECT_EQ(HeaderOf(answer, "Session-Expires"), c.granted);
      EXPECT_EQ(call->GetSessionTimerInterval(), std::chrono::milliseconds(c.timer));
      peer.SendTo(ua_->Port(), Ack(peer, answer));
    }
    call->Destroy();
  }
}

TEST_F(IncomingCallTest, UpdateRefreshesTheSessionTimer) {
  manager_->sessionTimers = true;
  ScriptedPeer peer;
  const SIPParser::SIPMessage ok = Answered(peer, "in-update");
  ASSERT_EQ(ok.GetStatusCode(), 200);
  SessionRef ref;
  CallSession *call = manager_->FindCallSessionById("in-update", ref);
  ASSERT_NE(call, nullptr);
  EXPECT_EQ(call->GetSessionTimerInterval().count(), 0);  // its INVITE did not ask for one
  peer.SendTo(ua_->Port(), Within(peer, "UPDATE", ok, 2, "Supported: timer\r\nSession-Expires: 1200\r\n"));
  const SIPParser::SIPMessage answer = Final(peer, "in-update", "UPDATE");
  EXPECT_EQ(answer.GetStatusCode(), 200);
  EXPECT_EQ(HeaderOf(answer, "Session-Expires"), "1200");
  EXPECT_EQ(call->GetSessionTimerInterval(), std::chrono::milliseconds(1200 * 1000));
  // Too brief a refresh is refused and leaves the timer as it was.
  peer.SendTo(ua_->Port(), Within(peer, "UPDATE", ok, 3, "Supported: timer\r\nSession-Expires: 30\r\n"));
  const SIPParser::SIPMessage refused = Final(peer, "in-update", "UPDATE", 2);
  EXPECT_EQ(refused.GetStatusCode(), 422);
  EXPECT_EQ(HeaderOf(refused, "Min-SE"), "90");
  EXPECT_EQ(call->GetSessionTimerInterval(), std::chrono::milliseconds(1200 * 1000));
  call->EndCall();
}

// --- DTMF and REFER -------------------------------------------------------------------------

TEST_F(IncomingCallTest, ReceivedDtmfInfoIsReadAsItsKey) {
  ScriptedPeer peer;
  const SIPParser::SIPMessage ok = Answered(peer, "in-dtmf");
  ASSERT_EQ(ok.GetStatusCode(), 200);
  struct Case {
    const char *body;
    const char *digit;  // nullptr: none reported
    std::uint32_t duration;
  };
  const std::vector<Case> cases = {
      {"Signal=5\r\nDuration=160\r\n", "5", 160},  {"Signal=11\r\nDuration=100\r\n", "#", 100},
      {"Signal=*\r\nDuration=120\r\n", "*", 120},  {"Signal=#\r\nDuration=90\r\n", "#", 90},
      {"Signal=B\r\nDuration=80\r\n", "B", 80},    {"signal= 12\r\nDuration=70\r\n", "A", 70},
      {"Signal=d\r\n", "D", 0},                    {"Signal=16\r\nDuration=50\r\n", "!", 50},
      {"Signal=17\r\nDuration=50\r\n", nullptr, 0}, {"Signal=x\r\n", nullptr, 0},
      {"garbage\r\n=\r\nSignal==3\r\n", nullptr, 0}, {"Signal=0\r\nDuration=40\r\n", "0", 40},
  };
  std::size_t expected = 0;
  std::uint32_t cseq = 2;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.body);
    const std::string info = WithBody(Within(peer, "INFO", ok, cseq), "application/dtmf-relay", c.body);
    peer.SendTo(ua_->Port(), info);
    const auto answers = peer.WaitFor(
        1,
        [&](SIPParser::SIPMessage &m) {
          return !m.IsRequest() && m.GetCSeqMethod() == "INFO" && m.GetCSeqNumber() == cseq;
        },
        Limit);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].Message().GetStatusCode(), 200);
    ++cseq;
    if (c.digit == nullptr) continue;
    ++expected;
    ASSERT_TRUE(manager_->WaitFor("DTMF", expected));
    const CallReport r = manager_->Reports("DTMF")[expected - 1];
    EXPECT_EQ(r.detail, c.digit);
    EXPECT_EQ(r.number, c.duration);
  }
  EXPECT_EQ(manager_->Reports("DTMF").size(), expected);
}

TEST_F(CallTest, SentDtmfInfoCarriesTheSignalNumber) {
  ScriptedPeer peer;
  peer.SetResponder([&](ScriptedPeer &self, const Datagram &d) {
    if (IsRequestOf(*std::make_unique<SIPParser::SIPMessage>(d.text), "INFO"))
      self.SendTo(ua_->Port(), Reply(self, d.text, 200));
  });
  SessionRef ref;
  CallSession *call = nullptr;
  {
    ScriptedPeer silent;
    SessionRef early;
    EXPECT_FALSE(Place(early, silent)->SendDTMF("1", 100));  // not connected yet
    early->Destroy();
  }
  ASSERT_FALSE(Connect(peer, ref, call).empty());
  const std::string digits = CallSession::DTMFDigits;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    SCOPED_TRACE(digits[i]);
    ASSERT_TRUE(call->SendDTMF(std::string(1, digits[i]), 180));
    const SIPParser::SIPMessage info(Nth(peer, "INFO", i + 1));
    EXPECT_EQ(info.GetContentTypeText(), "application/dtmf-relay");
    EXPECT_EQ(info.GetBody(), "Signal=" + std::to_string(i) + "\r\nDuration=180\r\n\r\n");
  }
  EXPECT_FALSE(call->SendDTMF("x", 180));
  EXPECT_FALSE(call->SendDTMF("12", 180));
  call->EndCall();
}

TEST_F(CallTest, TransferIsAcceptedAndItsNotificationsReported) {
  ScriptedPeer peer;
  SessionRef ref;
  CallSession *call = nullptr;
  const std::string inviteText = Connect(peer, ref, call);
  ASSERT_FALSE(inviteText.empty());
  ASSERT_TRUE(manager_->TransferCall(*call, SIPParser::SIPURI("sip:carol@127.0.0.1:5099")));
  EXPECT_EQ(call->GetState(), CallSession::Transferring);
  const std::string refer = Nth(peer, "REFER");
  ASSERT_FALSE(refer.empty());
  EXPECT_EQ(SIPParser::SIPURI(HeaderOf(SIPParser::SIPMessage(refer), "Refer-To")).AsString(),
            "sip:carol@127.0.0.1:5099");
  EXPECT_EQ(SIPParser::SIPMessage(refer).GetCSeqNumber(), 4712u);
  peer.SendTo(ua_->Port(), Reply(peer, refer, 202));
  EXPECT_TRUE(manager_->WaitFor("TransferAccepted"));

  std::string notify = InDialog(peer, "NOTIFY", SIPParser::SIPMessage(inviteText), 1,
                                "Event: refer\r\nSubscription-State: terminated;reason=noresource\r\n");
  notify = WithBody(notify, "message/sipfrag", "SIP/2.0 200 OK");
  peer.SendTo(ua_->Port(), notify);
  EXPECT_FALSE(Responses(peer, 200, "NOTIFY").empty());
  ASSERT_TRUE(manager_->WaitFor("TransferNotification"));
  EXPECT_EQ(manager_->Reports("TransferNotification")[0].detail, "terminated;reason=noresource|SIP/2.0 200 OK");
  EXPECT_EQ(call->GetState(), CallSession::Transferring);
  call->EndCall();  // still ends with BYE
  EXPECT_FALSE(Nth(peer, "BYE").empty());
}

TEST_F(IncomingCallTest, ReceivedReferIsAcceptedOrRefused) {
  for (const bool accept : {true, false}) {
    SCOPED_TRACE(accept);
    manager_->acceptRefer = accept;
    ScriptedPeer peer;
    const std::string callId = accept ? "refer-yes" : "refer-no";
    const SIPParser::SIPMessage ok = Answered(peer, callId);
    ASSERT_EQ(ok.GetStatusCode(), 200);
    peer.SendTo(ua_->Port(), Within(peer, "REFER", ok, 2, "Refer-To: <sip:carol@127.0.0.1>\r\n"));
    EXPECT_EQ(Final(peer, callId, "REFER").GetStatusCode(), accept ? 202 : 406);
    SessionRef ref;
    CallSession *call = manager_->FindCallSessionById(callId, ref);
    ASSERT_NE(call, nullptr);
    if (accept) {
      // No referred call is placed: the referrer hears so at once.
      const std::string notify = Nth(peer, "NOTIFY");
      ASSERT_FALSE(notify.empty());
      const SIPParser::SIPMessage m(notify);
      EXPECT_EQ(HeaderOf(m, "Event"), "refer");
      EXPECT_EQ(HeaderOf(m, "Subscription-State"), "terminated;reason=noresource");
      EXPECT_EQ(m.GetContentTypeText(), "message/sipfrag");
      EXPECT_EQ(m.GetBody(), "SIP/2.0 503 Service Unavailable");
      EXPECT_EQ(call->GetState(), CallSession::Transferring);
    } else {
      EXPECT_EQ(call->GetState(), CallSession::Connected);
    }
    call->EndCall();
  }
}

TEST(CallSessionDigitTest, SignalValuesReadAsKeys) {
  struct Case {
    const char *signal;
    const char *digit;
  };
  for (const Case c : {Case{"0", "0"}, Case{"9", "9"}, Case{"10", "*"}, Case{"11", "#"}, Case{"*", "*"},
                       Case{"#", "#"}, Case{"a", "A"}, Case{"D", "D"}, Case{" 15 ", "D"}, Case{"16", "!"},
                       Case{"!", "!"}, Case{"17", ""}, Case{"-1", ""}, Case{"", ""}, Case{"E", ""},
                       Case{"99999999999999999999", ""}}) {
    EXPECT_EQ(CallSession::DigitOfSignal(c.signal), c.digit) << c.signal;
  }
}

}  // namespace
