// Test helpers for the user-agent core: a user agent on loopback that hands
// every stack event to one session manager, a registrations manager that
// records its four client callbacks, and profiles for a registrar on
// loopback.
#pragma once

#include "stack/StackTestSupport.h"
#include "uacore/CallSessionManager.h"
#include "uacore/RegisterSessionManager.h"
#include "uacore/SIPSession.h"
#include "uacore/SIPSessionManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace uacoretest {

using stacktest::Clock;
using stacktest::Datagram;
using stacktest::ScriptedPeer;
using stacktest::WaitUntil;
using std::chrono::milliseconds;

// Keeps logs quiet and waits for the collectors, so nothing is left at exit.
class Environment : public ::testing::Environment {
 public:
  void SetUp() override { Tools::Logger::SetDefaultLevel(1); }
  void TearDown() override {
    auto &sessions = GC::Collector<UACORE::SIPSession>::GetInstance();
    WaitUntil([&] { return sessions.GetStaleCount() == 0; }, milliseconds(12000));
    auto &transactions = GC::Collector<SIPTransactions::SIPTransaction>::GetInstance();
    WaitUntil([&] { return transactions.GetStaleCount() == 0; }, milliseconds(12000));
  }
};

// A user agent that routes every stack event to its manager.
class RoutingUserAgent : public SIP::SIPUserAgent {
 public:
  ~RoutingUserAgent() override { StopWorkers(); }

  bool Start() {
    for (int attempt = 0; attempt < 20; ++attempt) {
      const std::uint16_t port = stacktest::RecordingUserAgent::FreePort();
      GetProfile().GetTransport().SetUDPListener(plat::Address::Loopback(), port);
      if (Initialize(1)) {
        port_ = port;
        return true;
      }
    }
    return false;
  }
  std::uint16_t Port() const { return port_; }

  // Waits for the event the worker is handing to the old manager, so that
  // the old one can go as soon as this returns.
  void SetManager(UACORE::SIPSessionManager *manager) {
    std::lock_guard lock(mutex_);
    manager_ = manager;
  }

  void ProcessStackEvent(std::unique_ptr<SIP::SIPStackEvent> event) override {
    std::lock_guard lock(mutex_);
    if (manager_ != nullptr) manager_->OnStackEvent(std::move(event));
  }

  // Ends the workers before the manager goes.
  void Shutdown() { StopWorkers(); }

 private:
  std::mutex mutex_;
  UACORE::SIPSessionManager *manager_ = nullptr;
  std::uint16_t port_ = 0;
};

// The four client outcomes of registrations, in order.
struct Outcome {
  enum Kind { Accepted, Rejected, Timeout, Unregistered } kind;
  std::uint16_t status = 0;  // of a rejection
  std::string sessionId;
};

class RecordingRegistrar : public UACORE::RegisterSessionManager {
 public:
  using UACORE::RegisterSessionManager::RegisterSessionManager;
  // The registrar side's work may still be reporting to the outcomes.
  ~RecordingRegistrar() override { Shutdown(); }

  void OnRegistrationAccepted(UACORE::RegisterSession &s, const SIPParser::SIPMessage &) override {
    Add({Outcome::Accepted, 0, s.GetSessionId()});
  }
  void OnRegistrationRejected(UACORE::RegisterSession &s, const SIPParser::SIPMessage &response) override {
    Add({Outcome::Rejected, response.GetStatusCode(), s.GetSessionId()});
  }
  void OnRegistrationTimeout(UACORE::RegisterSession &s) override { Add({Outcome::Timeout, 0, s.GetSessionId()}); }
  void OnUnregistration(UACORE::RegisterSession &s, const SIPParser::SIPMessage &) override {
    Add({Outcome::Unregistered, 0, s.GetSessionId()});
  }

  std::vector<Outcome> Outcomes() {
    std::lock_guard lock(mutex_);
    return outcomes_;
  }
  // Waits for the count-th outcome of a kind (from 1); false at the limit.
  bool WaitFor(Outcome::Kind kind, std::size_t count, milliseconds limit, const std::string &sessionId = "") {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] {
      std::size_t n = 0;
      for (const Outcome &o : outcomes_)
        if (o.kind == kind && (sessionId.empty() || o.sessionId == sessionId)) ++n;
      return n >= count;
    });
  }

 private:
  void Add(Outcome o) {
    {
      std::lock_guard lock(mutex_);
      outcomes_.push_back(std::move(o));
    }
    changed_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Outcome> outcomes_;
};

// A profile for the account alice at a registrar on loopback.
inline Profiles::ProfileUA RegistrarProfile(const Profiles::ProfileUA &base, std::uint16_t registrarPort,
                                            std::int32_t expires, const std::string &password = "secret") {
  Profiles::ProfileUA profile(base);
  profile.SetUser("alice");
  profile.SetDisplayName("Alice");
  Profiles::ProfileRegister &reg = profile.GetRegistration();
  reg.SetServerURI("sip:127.0.0.1:" + std::to_string(registrarPort));
  reg.SetAuthUser("alice");
  reg.SetPassword(password);
  reg.SetExpires(expires);
  reg.GetContacts() = {"contact"};
  return profile;
}

// A user agent on loopback with one manager of type M routed to it.
template <class M>
class ManagerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ua_ = std::make_unique<RoutingUserAgent>();
    ASSERT_TRUE(ua_->Start());
    manager_ = std::make_unique<M>(*ua_);
    ua_->SetManager(manager_.get());
  }
  void TearDown() override {
    ua_->Shutdown();
    manager_.reset();
    ua_.reset();
  }

  std::unique_ptr<RoutingUserAgent> ua_;
  std::unique_ptr<M> manager_;
};

// A header value of a received message, or empty.
inline std::string HeaderOf(const SIPParser::SIPMessage &m, const std::string &name) {
  std::string value;
  m.GetHeaderValue(name, value);
  return value;
}

inline std::string BranchOf(const SIPParser::SIPMessage &m) {
  SIPParser::Via via;
  return m.GetViaAt(0, via) ? via.GetBranch() : std::string();
}

inline bool IsRegister(SIPParser::SIPMessage &m) { return m.IsRequest() && m.IsRegister(); }

}  // namespace uacoretest
