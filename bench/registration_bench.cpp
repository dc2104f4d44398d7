// Registrations per second, REGISTER to 200, against a scripted registrar
// on loopback that challenges every first REGISTER once; and the stack's
// CPU time per registration (the process's CPU less the registrar thread's).
#include "BenchAgent.h"
#include "parser/SIPMessage.h"
#include "platform/Socket.h"
#include "stack/SIPUserAgent.h"
#include "tools/GCObject.h"
#include "tools/Logger.h"
#include "uacore/RegisterSessionManager.h"

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// The clock's reading becomes seconds as a double. For example, tv_sec 2 and tv_nsec 500000000
// give 2.5.
double CpuSeconds(clockid_t clock) {
  timespec ts{};
  ::clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// 401 to a REGISTER without Authorization, 200 to one with it.
class Registrar {
 public:
  // Binding to port 0 lets the kernel pick the port, and getsockname reads it back. The thread
  // starts last, once fd_ and port_ are set.
  Registrar() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr *>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { Run(); });
  }
  // Run checks stop_ at least every 50 ms. The join comes before close, so the thread never polls
  // a closed descriptor.
  ~Registrar() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  std::uint16_t Port() const { return port_; }
  // cpu_ is refreshed on every pass of Run, idle passes included, and is read from the benchmark
  // thread.
  double CpuSeconds() const { return cpu_.load(); }

 private:
  void Run() {
    std::vector<char> buffer(65536);
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // A 50 ms poll timeout keeps the loop returning to check stop_ even when no datagram
      // arrives.
      if (::poll(&p, 1, 50) > 0) {
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n = ::recvfrom(fd_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr *>(&from), &len);
        if (n > 0) Answer(std::string(buffer.data(), static_cast<std::size_t>(n)), from);
      }
      cpu_ = ::CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    }
  }
  void Answer(const std::string &text, const sockaddr_in &to) {
    SIPParser::SIPMessage request(text);
    if (!request.IsRequest()) return;
    SIPParser::SIPMessage response;
    const bool authorized = request.HasAuthorization();
    // The choice of 200 or 401 depends only on whether an Authorization header is present; the
    // credentials themselves are never checked.
    if (!request.CreateResponse(response, authorized ? 200 : 401)) return;
    std::string out = response.AsString();
    const std::string extra = authorized ? "Expires: 3600\r\n"
                                         : "WWW-Authenticate: Digest realm=\"bench\", nonce=\"abcdef\"\r\n";
    // Adding 2 to the position of the blank line puts the extra header right after the last
    // header's CRLF, ahead of the empty line that ends the headers.
    out.insert(out.find("\r\n\r\n") + 2, extra);
    ::sendto(fd_, out.data(), out.size(), 0, reinterpret_cast<const sockaddr *>(&to), sizeof to);
  }

  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<double> cpu_{0};
  std::thread thread_;
};

using bench::Agent;

// The accepted count is guarded by the mutex, and changed wakes whoever waits in WaitFor.
class CountingManager : public UACORE::RegisterSessionManager {
 public:
  using UACORE::RegisterSessionManager::RegisterSessionManager;
  void OnRegistrationAccepted(UACORE::RegisterSession &, const SIPParser::SIPMessage &) override {
    {
      std::lock_guard lock(mutex);
      ++accepted;
    }
    changed.notify_all();
  }
  bool WaitFor(long count) {
    std::unique_lock lock(mutex);
    // The wait returns false after 10 s if the count has not been reached.
    return changed.wait_for(lock, std::chrono::seconds(10), [&] { return accepted >= count; });
  }
  std::mutex mutex;
  std::condition_variable changed;
  long accepted = 0;
};

void BM_RegisterWithOneChallenge(benchmark::State &state) {
  Tools::Logger::SetDefaultLevel(0);
  Registrar registrar;
  Agent agent;
  if (!agent.Start()) {
    state.SkipWithError("no listener on loopback");
    return;
  }
  CountingManager manager(agent);
  agent.manager = &manager;

  Profiles::ProfileUA profile(agent.GetProfile());
  profile.SetUser("bench");
  profile.GetRegistration().SetServerURI("sip:127.0.0.1:" + std::to_string(registrar.Port()));
  profile.GetRegistration().SetAuthUser("bench");
  profile.GetRegistration().SetPassword("secret");
  profile.GetRegistration().SetExpires(3600);
  profile.GetRegistration().GetContacts() = {"contact"};

  // The session references are held until after the timing, so their un-REGISTERs fall outside it.
  std::vector<UACORE::SessionRef> sessions;
  long done = 0;
  const double cpuStart = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
  const double registrarStart = registrar.CpuSeconds();
  for (auto _ : state) {
    UACORE::SessionRef ref;
    UACORE::RegisterSession *session =
        manager.CreateRegisterSession(profile, "REGISTER-" + std::to_string(done), ref);
    // accepted is cumulative, so iteration n waits for a total of n + 1 acceptances.
    if (session == nullptr || !session->SendRegister() || !manager.WaitFor(done + 1)) {
      state.SkipWithError("registration failed");
      break;
    }
    ++done;
    sessions.push_back(std::move(ref));
  }
  // The scripted registrar's own thread time is subtracted from the process CPU. For example, 1.2
  // s for the process less 0.3 s for the registrar, over 1000 registrations, gives 900 µs each.
  const double cpu = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpuStart - (registrar.CpuSeconds() - registrarStart);
  state.counters["registrations/s"] = benchmark::Counter(static_cast<double>(done), benchmark::Counter::kIsRate);
  if (done > 0) state.counters["stack_cpu_us/registration"] = cpu * 1e6 / static_cast<double>(done);

  // Ending the sessions sends their un-REGISTERs: not part of the measure.
  for (auto &ref : sessions) ref->Destroy();
  sessions.clear();
  agent.Shutdown();
  // The collector deletes the sessions at its next sweep.
  auto &collector = GC::Collector<UACORE::SIPSession>::GetInstance();
  // The wait polls every 50 ms for at most 12 s for the collector to clear the stale sessions.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(12);
  while (collector.GetStaleCount() > 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

BENCHMARK(BM_RegisterWithOneChallenge)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(2.0);

}  // namespace
