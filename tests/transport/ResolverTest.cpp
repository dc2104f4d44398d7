// Name look-ups off the sending threads: the resolver's threads, and the
// transport manager handing a message whose target is a name not known yet
// to them, so that whoever sends never waits for a name server.
#include "transport/SIPResolver.h"
#include "transport/SIPTransportManager.h"

#include "parser/SIPMessage.h"
#include "platform/Dns.h"
#include "platform/Socket.h"
#include "support/DnsServer.h"
#include "support/Ports.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

using namespace SIPTransports;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

constexpr milliseconds Limit(10000);

// A flag that one thread raises and another waits for. Raised and told
// under its lock, so the waiter may destroy it as soon as it sees it.
class Latch {
 public:
  void Open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  bool Wait(milliseconds limit = Limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

TEST(Resolver, EachResultIsHandedOnByTheThreadThatLookedItUp) {
  constexpr int Count = 12;  // more than there are threads
  std::mutex mutex;
  int matched = 0;
  Latch all;
  // Goes first, waiting for a result still being handed on to what is above.
  SIPResolver resolver;
  for (int i = 0; i < Count; ++i) {
    auto lookedUpOn = std::make_shared<std::thread::id>();
    ASSERT_TRUE(resolver.Submit([lookedUpOn] { *lookedUpOn = std::this_thread::get_id(); },
                                [&, lookedUpOn] {
                                  std::lock_guard lock(mutex);
                                  if (*lookedUpOn == std::this_thread::get_id() &&
                                      *lookedUpOn != std::thread::id())
                                    ++matched;
                                  if (matched == Count) all.Open();
                                }));
  }
  ASSERT_TRUE(all.Wait());
}

// Closing drops what waits and what is still being looked up, without
// waiting for a look-up; the look-up ends on its own and nothing is handed on.
TEST(Resolver, CloseDropsPendingWorkWithoutWaitingForALookup) {
  SIPResolver resolver;
  Latch started, release;
  std::atomic<int> handedOn{0};
  // Every thread busy with a look-up that waits, and one more queued.
  for (std::size_t i = 0; i <= SIPResolver::MaxThreads; ++i)
    ASSERT_TRUE(resolver.Submit(
        [&] {
          started.Open();
          release.Wait();
        },
        [&] { ++handedOn; }));
  ASSERT_TRUE(started.Wait());
  resolver.Close();  // returns while the look-ups still wait
  EXPECT_FALSE(resolver.Submit([] {}, [&] { ++handedOn; }));
  release.Open();
  ASSERT_TRUE([&] {
    const auto until = Clock::now() + Limit;
    while (resolver.GetPendingCount() != 0 && Clock::now() < until) std::this_thread::sleep_for(milliseconds(10));
    return resolver.GetPendingCount() == 0;
  }());
  EXPECT_EQ(handedOn.load(), 0);
}

// What the manager's notifier hears.
struct Events {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::int32_t> types;
  SIPTransportManager::StackNotifier Notifier() {
    return [this](SIPTransportManager &, std::unique_ptr<SIPTransportEvent> e) {
      {
        std::lock_guard lock(mutex);
        types.push_back(e->GetType());
      }
      changed.notify_all();
    };
  }
  bool WaitFor(std::int32_t type) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, Limit, [&] { return std::find(types.begin(), types.end(), type) != types.end(); });
  }
};

std::unique_ptr<SIPTransportEvent> Options(const std::string &target) {
  return std::make_unique<SIPTransportEvent>(
      SIPTransportEvent::Send,
      std::make_unique<SIPParser::SIPMessage>("OPTIONS " + target +
                                              " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bKr1\r\n"
                                              "Call-ID: r1\r\nCSeq: 1 OPTIONS\r\nFrom: <sip:a@x>;tag=1\r\n"
                                              "To: <sip:b@y>\r\nContent-Length: 0\r\n\r\n"));
}

// A name the server knows: the message leaves for its address.
TEST(ResolverSend, AMessageToANameLeavesOnceTheNameIsKnown) {
  plat::UdpSocket peer;
  ASSERT_TRUE(peer.Listen(plat::Address::Loopback(), 0));
  testsupport::DnsServer names({"--host-record=peer.example.test,127.0.0.1"});
  ASSERT_TRUE(names.Running());
  Events events;
  SIPTransportManager manager(events.Notifier());
  ASSERT_TRUE(manager.ListenOn(SIPTransport::UDP, plat::Address::Loopback(), testsupport::FreeUdpPort(), false));
  EXPECT_TRUE(manager.EnqueueWrite(Options("sip:bob@peer.example.test:" + std::to_string(peer.GetPort()))));
  peer.SetReadTimeout(int(Limit.count()));
  char buffer[2048];
  std::size_t received = 0;
  plat::Address from;
  std::uint16_t port = 0;
  ASSERT_TRUE(peer.ReadFrom(buffer, sizeof buffer, received, from, port));
  EXPECT_EQ(std::string(buffer, 7), "OPTIONS");
  EXPECT_TRUE(events.WaitFor(SIPTransportEvent::UDPWritten));
  manager.Terminate();
}

// A name server that does not answer: the sender goes on at once, and the
// message ends as a write error once the look-up gives up.
TEST(ResolverSend, ASilentNameServerNeverHoldsTheSender) {
  constexpr int LookupSeconds = 3;
  testsupport::SilentDnsServer silent(LookupSeconds, 1);
  ASSERT_TRUE(silent.Running());
  Events events;
  SIPTransportManager manager(events.Notifier());
  ASSERT_TRUE(manager.ListenOn(SIPTransport::UDP, plat::Address::Loopback(), testsupport::FreeUdpPort(), false));
  const auto started = Clock::now();
  EXPECT_TRUE(manager.EnqueueWrite(Options("sip:bob@silent.example.test")));
  EXPECT_LT(Clock::now() - started, std::chrono::seconds(LookupSeconds));
  ASSERT_TRUE(silent.WaitForQuery());
  EXPECT_TRUE(events.WaitFor(SIPTransportEvent::UDPWriteError));
  manager.Terminate();
}

}  // namespace
