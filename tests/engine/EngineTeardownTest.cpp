// Engines destroyed while SIP traffic still arrives: requests, registrar
// answers and a far end's BYE reach a manager and an endpoint that are
// going, and no handler of either runs on a half-destroyed object; what was
// queued to send before (the un-REGISTER, the BYE of the call cleared at
// shutdown) still leaves.
#include "SoftPhoneInterfaceSupport.h"
#include "SoftPhoneTestSupport.h"
#include "stack/StackTestSupport.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using phonetest::Softphone;
using phonetest::WaitFor;

// Answers every REGISTER it receives with 200 OK, the un-REGISTERs after a
// delay, and counts them; a retransmission (the same Call-ID and CSeq) is
// answered again but not counted again. Other datagrams (answers to a
// flood) are passed over.
class Registrar {
 public:
  Registrar() {
    peer.SetKeep(false);
    peer.SetResponder([this](stacktest::ScriptedPeer &self, const stacktest::Datagram &d) {
      // Only requests are parsed: the reader keeps up with a flood's answers.
      if (d.text.rfind("REGISTER ", 0) != 0) return;
      SIPParser::SIPMessage m = d.Message();
      const std::string request = m.GetCallIdText() + " " + std::to_string(m.GetCSeqNumber());
      if (m.IsUnregister()) {
        if (Count(unregistered_, request)) ++unregisters;
        std::this_thread::sleep_for(std::chrono::milliseconds(unregisterDelayMs.load()));
      } else {
        if (Count(registered_, request)) ++registers;
      }
      self.SendTo(d.fromPort, stacktest::Response(d.text, 200));
    });
  }
  std::string URI() const { return "sip:127.0.0.1:" + std::to_string(peer.Port()); }

  std::atomic<int> registers{0};
  std::atomic<int> unregisters{0};
  std::atomic<int> unregisterDelayMs{0};
  stacktest::ScriptedPeer peer;

 private:
  // True the first time the request is seen (on the peer's reader thread).
  static bool Count(std::set<std::string> &seen, const std::string &request) {
    return seen.insert(request).second;
  }
  std::set<std::string> registered_, unregistered_;
};

// The softphone registered at the registrar.
void Register(Softphone &phone, Registrar &registrar) {
  phone.manager->SetAuthUser("alice");
  phone.manager->SetAuthPassword("secret");
  phone.manager->SetDomain("127.0.0.1");
  phone.manager->SetServerAddress(registrar.URI());
  ASSERT_TRUE(phone.Start());
  ASSERT_TRUE(phone.manager->Register());
  ASSERT_TRUE(WaitFor([&] { return phone.phone.Has("registered"); }));
}

// Sends requests of every kind the engine hands to its handlers at the
// port, from the registrar's socket, until stopped: instant messages (the
// manager's override), INVITEs (the phone rings for the first and is busy
// for the rest), REGISTERs (the registrar side asks the endpoint),
// OPTIONS, and a BYE and a NOTIFY of no dialog.
class Flood {
 public:
  Flood(stacktest::ScriptedPeer &peer, std::uint16_t port)
      : thread_([this, &peer, port] {
          const std::string target = "sip:bob@127.0.0.1:" + std::to_string(port);
          const std::string contact = "Contact: <sip:carol@127.0.0.1:" + std::to_string(peer.Port()) + ">\r\n";
          for (int n = 0; !stop_ && n < MaxRounds; ++n) {
            const std::string id = std::to_string(n);
            auto request = [&](const char *method, const std::string &extra) {
              return stacktest::Request(method, target, peer.Port(), "z9hG4bK-fl" + std::string(method) + id,
                                        "flood-" + std::string(method) + id, 1, extra);
            };
            peer.SendTo(port, phonetest::InstantMessage(port, peer.Port(), n, "text/plain", "hello " + id));
            peer.SendTo(port, request("INVITE", contact));
            peer.SendTo(port, request("REGISTER", contact + "Expires: 60\r\n"));
            peer.SendTo(port, request("OPTIONS", ""));
            peer.SendTo(port, request("BYE", ""));
            peer.SendTo(port, request("NOTIFY", "Event: reg\r\nSubscription-State: active\r\n"));
            ++sent_;
            std::this_thread::sleep_for(1ms);
          }
        }) {}
  ~Flood() {
    stop_ = true;
    thread_.join();
  }
  int Sent() const { return sent_; }

 private:
  // A bound on the datagrams of one test round.
  static constexpr int MaxRounds = 5000;
  std::atomic<bool> stop_{false};
  std::atomic<int> sent_{0};
  std::thread thread_;
};

// The manager goes while requests of every kind keep arriving and right
// after an un-REGISTER, whose answer comes during the teardown; the
// un-REGISTER itself still reaches the registrar. The flood comes from a
// socket of its own, so its answers never crowd the registrar's out.
TEST(EngineTeardown, ManagerDestroyedWhileRequestsArrive) {
  constexpr int Rounds = 8;
  for (int round = 0; round < Rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Registrar registrar;
    registrar.unregisterDelayMs = round % 4;
    Softphone phone;
    Register(phone, registrar);
    stacktest::ScriptedPeer stranger;
    stranger.SetKeep(false);
    {
      Flood flood(stranger, phone.manager->GetSIPPort());
      ASSERT_TRUE(WaitFor([&] { return phone.phone.Count("message ") >= 3; }));
      ASSERT_TRUE(phone.manager->Unregister());
      phone.manager.reset();
      EXPECT_GT(flood.Sent(), 0);
    }
    EXPECT_TRUE(WaitFor([&] { return registrar.unregisters.load() == 1; }));
  }
}

// The registrar's answer to the un-REGISTER comes at every moment of the
// teardown, from at once to a while into it.
TEST(EngineTeardown, UnregisterAnsweredWhileTheManagerGoes) {
  constexpr int Rounds = 12;
  for (int round = 0; round < Rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Registrar registrar;
    registrar.unregisterDelayMs = round;
    Softphone phone;
    Register(phone, registrar);
    ASSERT_TRUE(phone.manager->Unregister());
    phone.manager.reset();
    EXPECT_TRUE(WaitFor([&] { return registrar.unregisters.load() == 1; }));
  }
}

// A call is up when one side's engine goes while requests keep its stack
// busy: the BYE of the call it clears at shutdown reaches the far end, also
// while the far end hangs up at the same moment (the two BYEs cross).
TEST(EngineTeardown, CallClearedAtShutdownEndsAtTheFarEnd) {
  constexpr int Rounds = 6;
  for (int round = 0; round < Rounds; ++round) {
    const bool farEndHangsUp = round % 2 == 1;
    SCOPED_TRACE("round " + std::to_string(round) + (farEndHangsUp ? ", far end hangs up" : ""));
    Softphone a, b;
    ASSERT_TRUE(a.Start());
    ASSERT_TRUE(b.Start());
    phonetest::Connect(a, b);
    stacktest::ScriptedPeer peer;
    peer.SetKeep(false);
    {
      Flood flood(peer, a.manager->GetSIPPort());
      ASSERT_TRUE(WaitFor([&] { return a.phone.Count("message ") >= 3; }));
      if (farEndHangsUp) {
        std::thread hangUp([&] { b.manager->HangUp(); });
        a.manager.reset();
        hangUp.join();
      } else {
        a.manager.reset();
      }
    }
    if (!farEndHangsUp) ASSERT_TRUE(WaitFor([&] { return b.phone.Has("cleared Normal Disconnect"); }));
    ASSERT_TRUE(WaitFor([&] { return b.State() == Tlx::SoftPhoneManager::Idle && b.manager->GetCallCount() == 0; }));
    EXPECT_EQ(1u, b.phone.Count("cleared "));
  }
}

// Once the handlers are closed an INVITE is turned away with 480 and the
// front end never hears of it.
TEST(EngineTeardown, InviteAfterTheHandlersCloseIsTurnedAway) {
  Softphone phone;
  ASSERT_TRUE(phone.Start());
  phone.manager->CloseSIPHandlers();
  stacktest::ScriptedPeer peer;
  const std::uint16_t port = phone.manager->GetSIPPort();
  ASSERT_TRUE(peer.SendTo(port, stacktest::Request("INVITE", "sip:bob@127.0.0.1:" + std::to_string(port), peer.Port(),
                                                   "z9hG4bK-late", "late-invite", 1,
                                                   "Contact: <sip:carol@127.0.0.1:" + std::to_string(peer.Port()) +
                                                       ">\r\n")));
  const auto refused = peer.WaitFor(
      1, [](SIPParser::SIPMessage &m) { return !m.IsRequest() && m.GetStatusCode() >= 300; }, 10000ms);
  ASSERT_EQ(1u, refused.size());
  EXPECT_EQ(480, refused[0].Message().GetStatusCode());
  EXPECT_EQ(0u, phone.phone.Count("incoming "));
  EXPECT_EQ(Tlx::SoftPhoneManager::Idle, phone.State());
}

// Shutdown after an Unregister still waits for the registrar's answer, which
// the front end hears before the engine goes.
TEST(EngineTeardown, ShutdownHearsTheLateAnswerToTheUnregister) {
  TestSupport::TempDir dir("tallix-teardown");
  Registrar registrar;
  ifacetest::TestPhone phone(dir.Path());
  phone.UseLoopback();
  phone.SetAccountName("alice");
  phone.SetServerAddress(registrar.URI());
  phone.SetAuthenticationUser("alice");
  phone.SetAuthenticationPassword("secret");
  ASSERT_TRUE(phone.Initialise());
  ASSERT_TRUE(phone.Register());
  ASSERT_TRUE(WaitFor([&] { return phone.events.Has("registered"); }));
  registrar.unregisterDelayMs = 300;
  ASSERT_TRUE(phone.Unregister());
  phone.Shutdown();
  EXPECT_EQ(1, registrar.unregisters.load());
  EXPECT_TRUE(phone.events.Has("unregistered"));
}

}  // namespace
