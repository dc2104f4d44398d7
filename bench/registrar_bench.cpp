// The registrar side on loopback: REGISTERs with digest answered per second
// (REGISTER, 401, REGISTER with Authorization, 200) and the heap each
// binding holds; and a flood of REGISTERs from many addresses-of-record
// that never answer their challenge, with the process's memory and this
// user agent's own registration (with a second registrar on loopback)
// watched meanwhile. The flood's argument is its duration in seconds.
#include "BenchAgent.h"
#include "../tests/uacore/RegistrarClient.h"
#include "md5/MD5.h"
#include "platform/Heap.h"
#include "stack/SIPUserAgent.h"
#include "platform/Socket.h"
#include "tools/GCObject.h"
#include "tools/Logger.h"
#include "uacore/RegisterSessionManager.h"

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using registrartest::RegisterRequest;
using registrartest::RegistrarClient;

using bench::Agent;

// Challenges every REGISTER; every user's password is "secret". Counts the
// bindings granted and this user agent's own registrations accepted.
class BenchRegistrar : public UACORE::RegisterSessionManager {
 public:
  // The database argument is the path of the file the binding store is kept in; the processor
  // count and stack size are the base class's defaults.
  BenchRegistrar(SIP::SIPUserAgent &ua, const std::string &database)
      : UACORE::RegisterSessionManager(ua, DefaultProcessorCount, DefaultStackSize, database) {}
  // Shutdown runs here, while this object and its counters still exist, before the base class
  // destructor takes over.
  ~BenchRegistrar() override { Shutdown(); }
  // Every REGISTER is challenged, so a binding is only granted after the digest round trip, and a
  // sender that never answers leaves its session waiting.
  std::int32_t OnAcceptRegistration(UACORE::RegisterSession &, const SIPParser::SIPMessage &) override {
    return UACORE::RegisterSession::Challenge;
  }
  // Any address-of-record gets a password, so no user is refused. The hash is built from the URI's
  // user and host with the fixed password, and the client must compute the same value to pass the
  // challenge.
  bool OnGetUserPassword(const SIPParser::SIPURI &aor, std::string &ha1, UACORE::RegisterSession &) override {
    ha1 = MD5::A1Hash(aor.GetUser(), aor.GetHost(), "secret").AsString();
    return true;
  }
  // The role separates this user agent's own registration, made as a client, from the bindings it
  // grants to others as a registrar.
  void OnRegistrationAccepted(UACORE::RegisterSession &session, const SIPParser::SIPMessage &) override {
    if (session.GetRole() == UACORE::SIPSession::ClientRole)
      ++ownAccepted;
    else
      ++bindings;
  }
  // A timeout counts as a lost own registration whatever the session's role.
  void OnRegistrationTimeout(UACORE::RegisterSession &) override { ++ownLost; }
  // Only an unregistration of the agent's own client session counts as lost; unregistrations of
  // granted bindings are ignored.
  void OnUnregistration(UACORE::RegisterSession &session, const SIPParser::SIPMessage &) override {
    if (session.GetRole() == UACORE::SIPSession::ClientRole) ++ownLost;
  }
  // The benchmark thread reads these counters while the manager's callbacks change them, hence
  // atomics.
  std::atomic<long> bindings{0};
  std::atomic<long> ownAccepted{0};
  std::atomic<long> ownLost{0};
};

// When mkdtemp fails, path stays empty: the destructor then removes nothing, and File() yields a
// name directly under the root.
struct TempDir {
  TempDir() {
    // mkdtemp replaces the trailing XXXXXX in place, which is why the pattern is a writable
    // string.
    std::string pattern = (std::filesystem::temp_directory_path() / "tallix-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path = pattern;
  }
  ~TempDir() {
    // The error_code overload of remove_all keeps the destructor from throwing.
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
  std::string File() const { return path + "/ContactRecovery.sqlite"; }
  std::string path;
};

// The second field of statm is the resident page count. For example, 25600 pages of 4096 bytes
// give 100 MB. If the file cannot be read, resident stays 0 and so does the result.
double ResidentMB() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

void BM_RegisterWithDigest(benchmark::State &state) {
  Tools::Logger::SetDefaultLevel(0);
  TempDir dir;
  Agent agent;
  if (!agent.Start()) {
    state.SkipWithError("no listener on loopback");
    return;
  }
  {
    // The inner block destroys the registrar before WaitForCollectors runs.
    BenchRegistrar registrar(agent, dir.File());
    agent.manager = &registrar;
    RegistrarClient client(agent.Port());
    long done = 0;
    const std::size_t heapStart = plat::HeapInUse();
    const double rssStart = ResidentMB();
    for (auto _ : state) {
      RegisterRequest r;
      // A new user and Call-ID on each iteration ("user0", "user1", ...) make every registration a
      // fresh binding rather than a refresh.
      r.user = r.authUser = "user" + std::to_string(done);
      r.callId = "bench-" + std::to_string(done);
      r.expires = 3600;
      // Any final status other than 200 ends the run, so done counts successful registrations
      // only.
      if (client.RegisterWithDigest(r).GetStatusCode() != 200) {
        state.SkipWithError("registration refused");
        break;
      }
      ++done;
    }
    const std::size_t heapEnd = plat::HeapInUse();
    const double rssEnd = ResidentMB();
    state.counters["registrations/s"] = benchmark::Counter(static_cast<double>(done), benchmark::Counter::kIsRate);
    // The heap figures are unsigned, so growth is only divided out when the heap grew. For
    // example, 2 MB over 1000 bindings gives about 2097 bytes each.
    if (done > 0 && heapEnd > heapStart)
      state.counters["heap_bytes/binding"] = static_cast<double>(heapEnd - heapStart) / static_cast<double>(done);
    // Under a sanitizer the heap counts are not kept: the resident growth
    // stands in for them.
    if (done > 0 && rssEnd > rssStart)
      state.counters["rss_bytes/binding"] = (rssEnd - rssStart) * 1024 * 1024 / static_cast<double>(done);
    state.counters["bindings"] = static_cast<double>(registrar.GetBindingCount());
    // The agent stops while the registrar it was serving is still alive.
    agent.Shutdown();
  }
  bench::WaitForCollectors();
}

BENCHMARK(BM_RegisterWithDigest)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(3.0);

constexpr int FloodRate = 2000;  // REGISTERs per second
constexpr int FloodSockets = 16;

void BM_RegisterFlood(benchmark::State &state) {
  Tools::Logger::SetDefaultLevel(0);
  // The argument is the flood's length in seconds, 60 or 3 as registered below.
  const auto duration = std::chrono::seconds(state.range(0));
  // Each registrar gets its own folder, so the two never share a store file.
  TempDir phoneDir, remoteDir;
  Agent phone, remote;
  if (!phone.Start() || !remote.Start()) {
    state.SkipWithError("no listener on loopback");
    return;
  }
  {
    // The phone registrar takes the flood and also owns the phone's own client registration to the
    // remote registrar.
    BenchRegistrar phoneManager(phone, phoneDir.File());
    BenchRegistrar remoteRegistrar(remote, remoteDir.File());
    phone.manager = &phoneManager;
    remote.manager = &remoteRegistrar;

    // The phone's own registration: granted 10 s, refreshed every 8 s.
    Profiles::ProfileUA profile(phone.GetProfile());
    profile.SetUser("phone");
    profile.GetRegistration().SetServerURI("sip:127.0.0.1:" + std::to_string(remote.Port()));
    profile.GetRegistration().SetAuthUser("phone");
    profile.GetRegistration().SetPassword("secret");
    profile.GetRegistration().SetExpires(UACORE::RegisterSession::MinimumExpires);
    profile.GetRegistration().GetContacts() = {"contact"};
    UACORE::SessionRef own;
    // The returned pointer is kept so the final counters can ask whether the own registration
    // still holds.
    UACORE::RegisterSession *session = phoneManager.CreateRegisterSession(profile, "REGISTER-phone@127.0.0.1", own);
    if (session == nullptr || !session->SendRegister()) {
      state.SkipWithError("own registration not sent");
      return;
    }

    std::vector<std::unique_ptr<RegistrarClient>> senders;
    // Sixteen client sockets give the flood sixteen source addresses. The sender is picked by sent
    // % 16, so consecutive requests rotate through them.
    for (int i = 0; i < FloodSockets; ++i) senders.push_back(std::make_unique<RegistrarClient>(phone.Port()));
    const double rssStart = ResidentMB();
    double rssPeak = rssStart;
    long sent = 0;
    for (auto _ : state) {
      const auto start = std::chrono::steady_clock::now();
      auto next = start;
      // Each pass sends 20 requests and then sleeps to the next 10 ms mark, giving 20 × 100 = 2000
      // per second.
      while (std::chrono::steady_clock::now() - start < duration) {
        // 20 REGISTERs every 10 ms.
        for (int k = 0; k < FloodRate / 100; ++k, ++sent) {
          RegisterRequest r;
          // Every flood request names a new address-of-record ("flood0", "flood1", ...). Only the
          // request is sent; nothing here reads the 401 that comes back.
          r.user = r.authUser = "flood" + std::to_string(sent);
          r.callId = "flood-" + std::to_string(sent);
          auto &sender = *senders[static_cast<std::size_t>(sent % FloodSockets)];
          sender.Send(sender.Build(r));
        }
        // sent grows by 20 per pass, so this test holds every 100 passes, about once a second. The
        // trace's t value is sent / FloodRate, seconds at the nominal rate.
        if (sent % 2000 == 0) {
          rssPeak = std::max(rssPeak, ResidentMB());
          if (std::getenv("REGISTRAR_BENCH_TRACE") != nullptr)
            std::fprintf(stderr, "t=%lds rss=%.0fMB sessions=%zu pending=%zu transactions=%zu stack_events=%zu own=%ld\n",
                         static_cast<long>(sent / FloodRate), ResidentMB(), phoneManager.GetSessionCount(),
                         phoneManager.GetPendingCount(),
                         phone.GetStack().GetTransactionCount(),
                         phone.GetStack().GetQueuedStackEventCount(), phoneManager.ownAccepted.load());
        }
        // next advances from the start by fixed 10 ms steps, so time spent sending does not add
        // up. When sending falls behind, sleep_until returns at once and the passes catch up.
        next += std::chrono::milliseconds(10);
        std::this_thread::sleep_until(next);
      }
    }
    state.counters["sent/s"] = benchmark::Counter(static_cast<double>(sent), benchmark::Counter::kIsRate);
    state.counters["rss_start_MB"] = rssStart;
    state.counters["rss_peak_MB"] = rssPeak;
    // The number still pending at the end reflects the challenges that were never answered.
    state.counters["pending_sessions"] = static_cast<double>(phoneManager.GetPendingCount());
    state.counters["own_accepted"] = static_cast<double>(phoneManager.ownAccepted.load());
    state.counters["own_lost"] = static_cast<double>(phoneManager.ownLost.load());
    state.counters["own_registered"] = session->IsRegistered() ? 1 : 0;
    phone.Shutdown();
    remote.Shutdown();
  }
  bench::WaitForCollectors();
}

// Iterations(1) makes the timed loop run once, so each argument is a single flood of that many
// seconds.
BENCHMARK(BM_RegisterFlood)->Arg(60)->Arg(3)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace
