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
#include "HeadlessEngine.h"
#include "support/Kamailio.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using bench::Engine;
using bench::Folder;
using bench::ResidentKb;
using bench::WaitFor;

constexpr auto WarmUp = 1s;
// Registered, the REGISTER's transaction lingers for its timer K (5 s), and
// the timer thread ticks every 100 ms while any timer runs: the window
// starts after that, between two refreshes.
constexpr auto RegisteredWarmUp = 6s;
constexpr int WindowSeconds = 5;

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
