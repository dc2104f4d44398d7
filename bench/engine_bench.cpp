// What the softphone engine costs the machine it runs on: a headless
// softphone manager (no window, null sound devices) on loopback, measured
// over a window after it has settled:
//   - idle, SIP started but not registered;
//   - idle, registered with Kamailio (skipped when it is not installed),
//     between two refreshes;
//   - in a call of two engines in this process calling each other, one
//     codec a run (G.711 mu-law, GSM), a WAV tone as the caller's
//     microphone and the null device everywhere else.
// Counters:
//   cpu_ms_per_s   CPU time (user and system, every thread) per second
//   wakeups_per_s  context switches of all threads (voluntary and not) per
//                  second: how often the engine wakes the processor
//   rss_kb         resident memory (VmRSS) at the end of the window
// In a call the counters cover both engines together.
// The engine writes its logs as the softphone does ("sip.log" and
// "opal.log"), here into a temporary folder that is removed at exit.
#include "../tests/media/MediaTestSupport.h"
#include "BenchAgent.h"
#include "engine/SoftPhoneInterface.h"
#include "engine/SoftPhoneManager.h"
#include "engine/SoftPhoneSIPEndPoint.h"
#include "media/OpalMediaFormat.h"
#include "platform/Socket.h"
#include "platform/SoundChannel.h"
#include "support/Kamailio.h"
#include "support/Ports.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr auto WarmUp = 1s;
// Registered, the REGISTER's transaction lingers for its timer K (5 s), and
// the timer thread ticks every 100 ms while any timer runs: the window
// starts after that, between two refreshes.
constexpr auto RegisteredWarmUp = 6s;
constexpr int WindowSeconds = 5;

// Runs the benchmarks in a folder of their own, so that the engine's log
// files do not land in the build tree.
class WorkFolder {
 public:
  WorkFolder() {
    char pattern[] = "/tmp/tallix-engine-bench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return;
    path_ = pattern;
    std::error_code ignored;
    previous_ = std::filesystem::current_path(ignored);
    std::filesystem::current_path(path_, ignored);
  }
  ~WorkFolder() {
    if (path_.empty()) return;
    std::error_code ignored;
    std::filesystem::current_path(previous_, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string &Path() const { return path_; }

 private:
  std::string path_;
  std::filesystem::path previous_;
};

WorkFolder &Folder() {
  static WorkFolder folder;
  return folder;
}

// The process's CPU time and context switches so far (getrusage counts the
// threads that have ended too).
struct Usage {
  double cpuMs = 0;
  double switches = 0;

  static Usage Now() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    auto ms = [](const timeval &t) { return double(t.tv_sec) * 1000.0 + double(t.tv_usec) / 1000.0; };
    return {ms(usage.ru_utime) + ms(usage.ru_stime), double(usage.ru_nvcsw + usage.ru_nivcsw)};
  }
  Usage operator-(const Usage &o) const { return {cpuMs - o.cpuMs, switches - o.switches}; }
};

// VmRSS of the process in kB.
double ResidentKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6);
  return 0;
}

bool WaitFor(const std::function<bool()> &done, std::chrono::milliseconds limit = 10000ms) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// A front end that only notes registration.
class HeadlessPhone : public Tlx::SoftPhoneInterface {
 public:
  HeadlessPhone() : SoftPhoneInterface(Options{".", "", false}) {}
  void OnSoundSystemInitialised(const std::string &, const std::string &) override {}
  void OnSIPInitialised(const std::string &) override {}
  void OnSIPInitialiseError(int, const std::string &) override {}
  void OnCallFailed(int, const std::string &) override {}
  void OnCallAnswered(const std::string &) override {}
  void OnCallCleared(const std::string &) override {}
  void OnRegistrationError(int, const std::string &) override {}
  void OnRegistered(const std::string &) override { registered = true; }
  void OnUnregistered(const std::string &) override { registered = false; }
  void OnCallConnected(const std::string &) override {}
  void OnIncomingCall(const std::string &) override {}
  void OnRinging(const std::string &) override {}
  void OnInstantMessage(const std::string &, const std::string &, const std::string &) override {}
  void OnUserAgentEventA(const std::string &, const std::string &) override {}
  void OnUserAgentEventB(const std::string &, const std::string &) override {}
  void OnLogOutgoing(const std::string &) override {}
  void OnLogIncoming(const std::string &) override {}

  std::atomic<bool> registered{false};
};

// One engine on loopback: SIP on a free port, the control server on any.
struct Engine {
  explicit Engine(const std::string &microphone = plat::PSoundChannel::NullAudioDevice) {
    manager = std::make_unique<Tlx::SoftPhoneManager>(&phone);
    manager->SetRtpIpPorts(0, 0);
    manager->SetPlayDevice(plat::PSoundChannel::NullAudioDevice);
    manager->SetRecordDevice(microphone);
    manager->SetUserName("alice");
    const std::uint16_t first = testsupport::FreeUdpPort();
    manager->SetSIPListener(plat::Address::Loopback(), first, static_cast<std::uint16_t>(first + 50), 0);
    manager->SetControlServerPort(0);
  }
  ~Engine() { manager->ClearAllCalls(OpalConnection::EndedByLocalUser, true); }
  bool Start() { return manager->Initialise() && manager->StartSIPStack(); }
  std::string URI() const { return "sip:bob@127.0.0.1:" + std::to_string(manager->GetSIPPort()); }
  // Only this codec is offered and accepted.
  void UseOnly(const std::string &codec) {
    std::vector<std::string> mask;
    for (const std::string &name : manager->GetCodecNames())
      if (name != codec && name != OPAL_RFC2833) mask.push_back(name);
    manager->SetMediaFormatOrder({codec});
    manager->SetMediaFormatMask(mask);
  }
  std::int32_t State() const { return manager->GetCallState(); }

  HeadlessPhone phone;
  std::unique_ptr<Tlx::SoftPhoneManager> manager;
};

// Measures the window after the warm-up and sets the counters.
void Measure(benchmark::State &state, std::chrono::seconds warmUp = WarmUp) {
  std::this_thread::sleep_for(warmUp);
  const Usage before = Usage::Now();
  std::this_thread::sleep_for(std::chrono::seconds(WindowSeconds));
  const Usage used = Usage::Now() - before;
  state.counters["cpu_ms_per_s"] = used.cpuMs / WindowSeconds;
  state.counters["wakeups_per_s"] = used.switches / WindowSeconds;
  state.counters["rss_kb"] = ResidentKb();
}

void BM_IdleUnregistered(benchmark::State &state) {
  Folder();
  for (auto _ : state) {
    Engine engine;
    if (!engine.Start()) {
      state.SkipWithError("the engine did not start");
      break;
    }
    Measure(state);
  }
  bench::WaitForCollectors(true);
}
BENCHMARK(BM_IdleUnregistered)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_IdleRegistered(benchmark::State &state) {
  Folder();
  if (!testsupport::Kamailio::IsInstalled()) {
    state.SkipWithError("kamailio is not installed");
    return;
  }
  for (auto _ : state) {
    testsupport::Kamailio kamailio;
    if (!kamailio.Start()) {
      state.SkipWithError("kamailio did not start");
      break;
    }
    Engine engine;
    engine.manager->SetAuthUser("alice");
    engine.manager->SetAuthPassword("secret");
    engine.manager->SetDomain("127.0.0.1");
    engine.manager->SetServerAddress(kamailio.URI());
    engine.manager->SetRegistrationTTL(60);
    if (!engine.Start() || !engine.manager->Register() || !WaitFor([&] { return engine.phone.registered.load(); })) {
      state.SkipWithError("the engine did not register");
      break;
    }
    Measure(state, RegisteredWarmUp);
    engine.manager->Unregister();
  }
  bench::WaitForCollectors(true);
}
BENCHMARK(BM_IdleRegistered)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// A 1 kHz tone, long enough for the warm-up and the window.
std::string ToneFile() {
  const std::string path = Folder().Path() + "/tone.wav";
  if (!std::filesystem::exists(path))
    mediatest::WriteWav(path, mediatest::Tone(1000, WindowSeconds + 4, 8000, 8000), 8000);
  return path;
}

const char *const Codecs[] = {OPAL_G711_ULAW_64K, OPAL_GSM0610};

void BM_Call(benchmark::State &state) {
  const std::string codec = Codecs[state.range(0)];
  state.SetLabel(codec);
  const std::string tone = ToneFile();
  for (auto _ : state) {
    Engine a(tone), b;
    if (!a.Start() || !b.Start()) {
      state.SkipWithError("an engine did not start");
      break;
    }
    a.UseOnly(codec);
    b.UseOnly(codec);
    a.manager->MakeCall(b.URI());
    if (!WaitFor([&] { return b.State() == Tlx::SoftPhoneManager::Offered; })) {
      state.SkipWithError("the call did not arrive");
      break;
    }
    b.manager->AnswerCall();
    if (!WaitFor([&] {
          return a.State() == Tlx::SoftPhoneManager::Established && b.State() == Tlx::SoftPhoneManager::Established;
        })) {
      state.SkipWithError("the call was not established");
      break;
    }
    Measure(state);
    a.manager->HangUp();
    WaitFor([&] { return b.State() == Tlx::SoftPhoneManager::Idle; });
  }
  bench::WaitForCollectors(true);
}
BENCHMARK(BM_Call)->DenseRange(0, 1)->ArgName("codec")->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
