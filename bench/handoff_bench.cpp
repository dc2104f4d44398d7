// What one OPTIONS answered 200 by a user agent on loopback costs the
// answering process: CPU time, context switches and heap allocations per
// answered request, the round trip of a lone request, and the rate with
// several requests in flight. The asking side is a plain UDP socket on the
// benchmark's own thread, whose share is left out of every figure. Also what
// a listening user agent with nothing to do costs per second. Where the
// kernel lets the benchmark count them, also the system calls (all, futex,
// mprotect) per answered request.
#include "AllocationCounter.h"
#include "FreePortAgent.h"
#include "OptionsRequest.h"
#include "SyscallCounter.h"
#include "parser/SIPMessage.h"
#include "platform/Socket.h"
#include "stack/SIPUserAgent.h"
#include "tools/Logger.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace {

// The stack's threads allocate too: every thread is counted from the start.
[[maybe_unused]] const bool countingEveryThread = (bench::countEveryThread = true);

using Clock = std::chrono::steady_clock;

class AnsweringAgent : public SIP::SIPUserAgent {
 public:
  ~AnsweringAgent() override { StopWorkers(); }

  bool Start() {
    port_ = bench::InitializeOnFreePort(*this);
    return port_ != 0;
  }

  void ProcessStackEvent(std::unique_ptr<SIP::SIPStackEvent> event) override {
    auto *arrival = dynamic_cast<SIP::SIPMessageArrival *>(event.get());
    if (arrival == nullptr || !arrival->GetMessage().IsRequest()) return;
    SIPParser::SIPMessage ok;
    arrival->GetMessage().CreateResponse(ok, 200);
    SIPParser::TransactionId id;
    SendMessage(ok, id);
  }

  std::uint16_t Port() const { return port_; }

 private:
  std::uint16_t port_ = 0;
};

std::string Options(std::uint16_t to, std::uint16_t from, long n) { return OptionsRequest(to, from, "ho", n); }

// The request number in the branch of an answer; -1 when none.
long AnsweredNumber(const char *data, std::size_t size) {
  const std::string text(data, size);
  if (text.rfind("SIP/2.0 200", 0) != 0) return -1;
  const std::size_t at = text.find("z9hG4bKho");
  if (at == std::string::npos) return -1;
  return std::strtol(text.c_str() + at + 9, nullptr, 10);
}

struct Usage {
  double cpuUs = 0;
  long switches = 0;
};

Usage UsageOf(int who) {
  rusage u{};
  getrusage(who, &u);
  Usage result;
  result.cpuUs = static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e6 +
                 static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
  result.switches = u.ru_nvcsw + u.ru_nivcsw;
  return result;
}

// The process's usage without the benchmark thread's own (read a moment
// later, so it may run ahead of the total by a tick).
Usage ServerUsage() {
  const Usage all = UsageOf(RUSAGE_SELF);
  const Usage mine = UsageOf(RUSAGE_THREAD);
  return Usage{std::max(0.0, all.cpuUs - mine.cpuUs), std::max(0L, all.switches - mine.switches)};
}

// Keeps `window` requests in flight (1: one by one) and records per answered
// request the stack's CPU, context switches and allocations, and the mean
// round trip.
void AnsweredOptions(benchmark::State &state) {
  Tools::Logger::SetDefaultLevel(1);
  AnsweringAgent server;
  plat::UdpSocket client;
  if (!server.Start() || !client.Listen(plat::Address::Loopback(), 0)) {
    state.SkipWithError("no loopback listener");
    return;
  }
  client.SetReadTimeout(2000);
  const std::uint16_t from = client.GetPort();
  const long window = state.range(0);
  const long perIteration = 200;
  static std::atomic<long> serial{0};

  std::vector<Clock::time_point> sentAt;
  double roundTripUs = 0;
  long answered = 0;
  long lost = 0;
  char buffer[4096];

  const Usage before = ServerUsage();
  const long allocBefore = bench::AllAllocations() - bench::threadAllocations;
  const auto callsBefore = bench::SyscallCounter::Process().Others();
  for (auto _ : state) {
    const long first = serial.load();
    sentAt.assign(static_cast<std::size_t>(perIteration), Clock::time_point());
    long sent = 0;
    long done = 0;
    auto send = [&] {
      const long n = serial++;
      const std::string request = Options(server.Port(), from, n);
      sentAt[static_cast<std::size_t>(n - first)] = Clock::now();
      client.WriteTo(request.data(), request.size(), plat::Address::Loopback(), server.Port());
      ++sent;
    };
    while (sent < window && sent < perIteration) send();
    while (done < perIteration) {
      std::size_t received = 0;
      plat::Address address;
      std::uint16_t port = 0;
      if (!client.ReadFrom(buffer, sizeof buffer, received, address, port)) {
        // A lost answer: count it and keep the window full.
        ++lost;
        ++done;
        if (sent < perIteration) send();
        continue;
      }
      const long n = AnsweredNumber(buffer, received);
      if (n < first || n >= first + perIteration) continue;
      roundTripUs += std::chrono::duration<double, std::micro>(Clock::now() - sentAt[static_cast<std::size_t>(n - first)])
                         .count();
      ++answered;
      ++done;
      if (sent < perIteration) send();
    }
  }
  const Usage after = ServerUsage();
  const long allocAfter = bench::AllAllocations() - bench::threadAllocations;
  const auto callsAfter = bench::SyscallCounter::Process().Others();

  const double n = answered > 0 ? static_cast<double>(answered) : 1.0;
  state.counters["cpu_us_per_req"] = (after.cpuUs - before.cpuUs) / n;
  state.counters["switches_per_req"] = static_cast<double>(after.switches - before.switches) / n;
  state.counters["allocs_per_req"] = static_cast<double>(allocAfter - allocBefore) / n;
  state.counters["round_trip_us"] = roundTripUs / n;
  if (bench::SyscallCounter::Process().IsAvailable()) {
    using Kind = bench::SyscallCounter;
    state.counters["syscalls_per_req"] = (callsAfter[Kind::All] - callsBefore[Kind::All]) / n;
    state.counters["futex_per_req"] = (callsAfter[Kind::Futex] - callsBefore[Kind::Futex]) / n;
    state.counters["mprotect_per_req"] = (callsAfter[Kind::Mprotect] - callsBefore[Kind::Mprotect]) / n;
  }
  state.counters["lost"] = static_cast<double>(lost);
  state.counters["answered_per_s"] = benchmark::Counter(static_cast<double>(answered), benchmark::Counter::kIsRate);
}
BENCHMARK(AnsweredOptions)->Arg(1)->Arg(16)->Arg(32)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// A listening user agent without traffic and without running transactions:
// context switches and CPU per second of its threads.
void IdleAgent(benchmark::State &state) {
  Tools::Logger::SetDefaultLevel(1);
  AnsweringAgent server;
  if (!server.Start()) {
    state.SkipWithError("no loopback listener");
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // threads settled
  const Usage before = ServerUsage();
  const auto start = Clock::now();
  for (auto _ : state) std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const Usage after = ServerUsage();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  state.counters["idle_switches_per_s"] = static_cast<double>(after.switches - before.switches) / seconds;
  state.counters["idle_cpu_us_per_s"] = std::max(0.0, after.cpuUs - before.cpuUs) / seconds;
}
BENCHMARK(IdleAgent)->Iterations(4)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
