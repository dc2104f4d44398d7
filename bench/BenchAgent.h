// A user agent for benchmarks: listens on a free loopback port with one
// worker and hands every stack event to one session manager.
#pragma once

#include "FreePortAgent.h"
#include "stack/SIPUserAgent.h"
#include "tools/GCObject.h"
#include "transaction/SIPTransaction.h"
#include "uacore/SIPSession.h"
#include "uacore/SIPSessionManager.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace bench {

class Agent : public SIP::SIPUserAgent {
 public:
  ~Agent() override { StopWorkers(); }
  bool Start() {
    port_ = InitializeOnFreePort(*this);
    return port_ != 0;
  }
  void ProcessStackEvent(std::unique_ptr<SIP::SIPStackEvent> event) override {
    UACORE::SIPSessionManager *m = manager.load();
    if (m != nullptr) m->OnStackEvent(std::move(event));
  }
  // No event reaches the manager once this returns.
  void Shutdown() {
    manager = nullptr;
    StopWorkers();
  }
  std::uint16_t Port() const { return port_; }
  std::atomic<UACORE::SIPSessionManager *> manager{nullptr};

 private:
  std::uint16_t port_ = 0;
};

// Waits (up to 12 s each) until the collectors hold no ended session and,
// when asked, no ended transaction, so that none is left at exit.
inline void WaitForCollectors(bool transactions = false) {
  auto waitFor = [](auto &collector) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(12);
    while (collector.GetStaleCount() > 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  };
  waitFor(GC::Collector<UACORE::SIPSession>::GetInstance());
  if (transactions) waitFor(GC::Collector<SIPTransactions::SIPTransaction>::GetInstance());
}

}  // namespace bench
