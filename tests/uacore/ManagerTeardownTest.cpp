// Tearing a session manager down while its queues still hold work: the work
// runs to its end while the whole manager (subclass included) still exists,
// no session is created once the shutdown has begun, and a shutdown may be
// repeated. Meant to be run under the sanitizers (a callback reaching a
// half-destroyed manager is a use of a destroyed object).
#include "uacore/CallSessionManager.h"
#include "uacore/RFC3680Client.h"
#include "uacore/RegisterSessionManager.h"
#include "uacore/UACoreTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace uacoretest;
using UACORE::SessionRef;
using UACORE::SIPSession;
using UACORE::SIPSessionEvent;
using UACORE::SIPSessionManager;

namespace {

::testing::Environment *const environment = ::testing::AddGlobalTestEnvironment(new Environment);

// What the queued work saw of its manager.
struct Sightings {
  std::atomic<int> started{0};
  std::atomic<int> whole{0};   // the manager was still of its full type
  std::atomic<int> broken{0};  // it was already partly destroyed
};

// A session of no manager's own kind: its events only look at the manager.
// The first one lingers long enough for the manager's destructor to get
// under way; every event then asks whether the manager is still whole.
template <class M>
class ProbeSession : public SIPSession {
 public:
  ProbeSession(SIPSessionManager &manager, const std::string &id, Sightings &seen)
      : SIPSession(manager, id), seen_(seen) {}
  void OnSessionEvent(std::int32_t kind, SIPParser::SIPMessage &) override {
    ++seen_.started;
    if (kind == Lingering) std::this_thread::sleep_for(milliseconds(300));
    if (dynamic_cast<M *>(&GetManager()) != nullptr)
      ++seen_.whole;
    else
      ++seen_.broken;
  }
  static constexpr std::int32_t Lingering = 1;
  static constexpr std::int32_t Plain = 2;

 private:
  Sightings &seen_;
};

template <class M>
class TeardownTest : public ManagerFixture<M> {};

using Managers =
    ::testing::Types<UACORE::CallSessionManager, UACORE::RegisterSessionManager, RFC3680::RFC3680Client>;
TYPED_TEST_SUITE(TeardownTest, Managers);

TYPED_TEST(TeardownTest, WorkQueuedAtTeardownRunsWhileTheManagerIsWhole) {
  Sightings seen;
  std::unique_ptr<TypeParam> &manager = this->manager_;
  // Not filed with the manager, so that the shutdown leaves it alive and
  // its queued work runs.
  auto *probe = new ProbeSession<TypeParam>(*manager, "probe", seen);
  SessionRef ref = probe->CreateGCReference("test");
  constexpr int Queued = 4;
  probe->EnqueueSessionEvent(new SIPSessionEvent(*probe, ProbeSession<TypeParam>::Lingering));
  for (int i = 1; i < Queued; ++i)
    probe->EnqueueSessionEvent(new SIPSessionEvent(*probe, ProbeSession<TypeParam>::Plain));
  ASSERT_TRUE(WaitUntil([&] { return seen.started.load() >= 1; }, milliseconds(5000)));
  this->ua_->SetManager(nullptr);
  manager.reset();  // while the first event lingers and the others wait
  EXPECT_EQ(seen.whole.load(), Queued);
  EXPECT_EQ(seen.broken.load(), 0);
  ref = SessionRef();
  GC::Collector<SIPSession>::GetInstance().DestroyObject(probe);
}

// An application's manager whose callback writes to its own members: it
// shuts the manager down first in its destructor.
class SlowCalls : public UACORE::CallSessionManager {
 public:
  SlowCalls(SIP::SIPUserAgent &ua, std::atomic<int> &handled) : CallSessionManager(ua), handled_(handled) {}
  ~SlowCalls() override { Shutdown(); }
  void OnReceivedInstantMessage(const SIPParser::SIPMessage &message) override {
    std::this_thread::sleep_for(milliseconds(50));
    bodies_.push_back(message.GetBody());
    handled_ = static_cast<int>(bodies_.size());
  }

 private:
  std::atomic<int> &handled_;
  std::vector<std::string> bodies_;
};

TEST(ManagerTeardown, SubclassShuttingDownFirstRunsItsQueuedCallbacks) {
  RoutingUserAgent ua;
  ASSERT_TRUE(ua.Start());
  std::atomic<int> handled{0};
  auto manager = std::make_unique<SlowCalls>(ua, handled);
  constexpr int Posted = 5;
  for (int i = 0; i < Posted; ++i) {
    auto message = std::make_unique<SIPParser::SIPMessage>();
    message->SetBody("message " + std::to_string(i));
    manager->PostSessionManagerEvent(std::move(message));
  }
  manager.reset();
  EXPECT_EQ(handled.load(), Posted);
  ua.Shutdown();
}

TEST(ManagerTeardown, ShutdownEndsTheSessionsRefusesNewOnesAndMayBeRepeated) {
  RoutingUserAgent ua;
  ASSERT_TRUE(ua.Start());
  UACORE::CallSessionManager manager(ua);
  ua.SetManager(&manager);
  Profiles::ProfileUA profile(ua.GetProfile());
  ASSERT_NE(manager.CreateClientSession(profile, "before"), nullptr);
  manager.Shutdown();
  EXPECT_EQ(manager.GetSessionCount(), 0u);
  EXPECT_FALSE(manager.FindGCRefBySessionId("before"));
  EXPECT_EQ(manager.CreateClientSession(profile, "after"), nullptr);
  SIPParser::SIPMessage invite(
      "INVITE sip:bob@127.0.0.1 SIP/2.0\r\n"
      "Via: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bKlate\r\n"
      "From: <sip:alice@127.0.0.1>;tag=a1\r\nTo: <sip:bob@127.0.0.1>\r\n"
      "Call-ID: late-call\r\nCSeq: 1 INVITE\r\nContent-Length: 0\r\n\r\n");
  EXPECT_FALSE(manager.CreateServerSession(invite));
  manager.Shutdown();  // returns at once
  EXPECT_EQ(manager.GetSessionCount(), 0u);
  ua.Shutdown();
  ua.SetManager(nullptr);
}

}  // namespace
