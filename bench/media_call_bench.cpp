// The cost of a running call, measured on the whole media path: two phones
// in this process whose RTP sessions point at each other on loopback, each
// with a WAV file as microphone and another as speaker, so both sides code,
// send, receive, buffer, decode and record. After a second of warming up a
// window of the call is measured:
//   cpu_ms_per_call_second  CPU time of the process (every thread) per second
//   wakeups_per_20ms_per_side  times a thread slept and woke, per packet time
//                           and side
//   allocs_per_packet       heap allocations (malloc and friends, which
//                           operator new uses too) per RTP packet sent
//   packets                 RTP packets sent by both sides in the window
// System calls are counted from outside: bench/compare_media.sh runs this
// under `strace -c -f` with windows of 1 and 5 seconds and divides the
// difference by the 200 packet times and the two sides.
#include "../tests/media/MediaTestSupport.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

// ---------------------------------------------------------------- allocation count
// glibc's allocator under its own names; the ones below count and forward.
extern "C" {
void *__libc_malloc(std::size_t);
void *__libc_calloc(std::size_t, std::size_t);
void *__libc_realloc(void *, std::size_t);
void *__libc_memalign(std::size_t, std::size_t);
}

namespace {
std::atomic<std::uint64_t> allocations{0};
}  // namespace

extern "C" {
void *malloc(std::size_t n) noexcept {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(n);
}
void *calloc(std::size_t count, std::size_t n) noexcept {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(count, n);
}
void *realloc(void *p, std::size_t n) noexcept {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(p, n);
}
void *memalign(std::size_t align, std::size_t n) noexcept {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_memalign(align, n);
}
void *aligned_alloc(std::size_t align, std::size_t n) noexcept { return memalign(align, n); }
int posix_memalign(void **out, std::size_t align, std::size_t n) noexcept {
  void *p = memalign(align, n);
  if (p == nullptr) return ENOMEM;
  *out = p;
  return 0;
}
}

using namespace mediatest;

namespace {

// CPU time of every thread of the process (user and kernel mode together:
// the kernel samples the split) and the times its threads went to sleep
// (each wakes again: a wake-up).
struct Usage {
  double cpuMs = 0, sleeps = 0;

  static Usage Now() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto ms = [](const timeval &t) { return double(t.tv_sec) * 1000.0 + double(t.tv_usec) / 1000.0; };
    return {ms(usage.ru_utime) + ms(usage.ru_stime), double(usage.ru_nvcsw)};
  }
  Usage operator-(const Usage &o) const { return {cpuMs - o.cpuMs, sleeps - o.sleeps}; }
  Usage &operator+=(const Usage &o) {
    cpuMs += o.cpuMs;
    sleeps += o.sleeps;
    return *this;
  }
};

const char *const kCodecs[] = {OPAL_G711_ULAW_64K, OPAL_SPEEX_NB_8K, OPAL_GSM0610};

void BM_CallCost(benchmark::State &state) {
  const OpalMediaFormat codec(kCodecs[state.range(0)]);
  const int windowSeconds = int(state.range(1));
  state.SetLabel(codec.GetName());
  constexpr int kWarmUpMs = 1000;
  Usage used;
  double allocs = 0, packets = 0;
  for (auto _ : state) {
    const std::string micA = TempPath("cost-mic-a.wav"), micB = TempPath("cost-mic-b.wav");
    const std::string speakerA = TempPath("cost-speaker-a.wav"), speakerB = TempPath("cost-speaker-b.wav");
    const double toneSeconds = windowSeconds + 3;
    WriteWav(micA, Tone(1000, toneSeconds, 8000, 8000), 8000);
    WriteWav(micB, Tone(700, toneSeconds, 8000, 8000), 8000);
    {
      Phone a(codec, micA, speakerA);
      Phone b(codec, micB, speakerB);
      auto connB = b.net->Incoming();
      std::string tokenA;
      if (!connB || !a.SetUpCall("pc:*", "net:B", tokenA)) {
        state.SkipWithError("call set-up failed");
        break;
      }
      auto connA = a.net->Last();
      connA->Rtp().SetRemoteSocketInfo(plat::Address::Loopback(), connB->Rtp().GetLocalDataPort(), true);
      std::string incoming;
      {
        std::lock_guard<std::mutex> lock(b.pcss->mutex);
        incoming = b.pcss->incomingToken;
      }
      b.pcss->AcceptIncomingConnection(incoming);
      connA->SetConnected();
      if (!WaitUntil([&] { return a.established == 1 && b.established == 1; }, std::chrono::seconds(5))) {
        state.SkipWithError("call not established");
        break;
      }
      auto sent = [&] { return double(connA->Rtp().GetPacketsSent() + connB->Rtp().GetPacketsSent()); };
      std::this_thread::sleep_for(std::chrono::milliseconds(kWarmUpMs));
      const Usage used0 = Usage::Now();
      const double packets0 = sent();
      const auto allocs0 = allocations.load();
      std::this_thread::sleep_for(std::chrono::seconds(windowSeconds));
      used += Usage::Now() - used0;
      allocs += double(allocations.load() - allocs0);
      packets += sent() - packets0;
      const std::string tokenB = connB->GetCall().GetToken();
      connA.reset();
      connB.reset();
      a.ClearCallSynchronous(tokenA);
      b.ClearCallSynchronous(tokenB);
    }
    for (const auto &path : {micA, micB, speakerA, speakerB}) std::remove(path.c_str());
  }
  const double seconds = double(windowSeconds) * double(state.iterations());
  state.counters["cpu_ms_per_call_second"] = used.cpuMs / seconds;
  state.counters["wakeups_per_20ms_per_side"] = used.sleeps / (seconds * 50) / 2;
  state.counters["allocs_per_packet"] = packets > 0 ? allocs / packets : 0;
  state.counters["packets"] = packets / double(state.iterations());
}
BENCHMARK(BM_CallCost)
    ->ArgsProduct({{0, 1, 2}, {1, 5}})
    ->ArgNames({"codec", "seconds"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The floor of a call's cost in this design, with none of the media work:
// per side a sender thread that wakes every 20 ms and sends a G.711-sized
// datagram, a receiver thread that it wakes, and a player thread that wakes
// every 20 ms: the three wake-ups, one send and one receive per packet time
// that a side of a call has.
void BM_WakeUpFloor(benchmark::State &state) {
  const int windowSeconds = int(state.range(0));
  constexpr auto kPacketTime = std::chrono::milliseconds(20);
  Usage used;
  for (auto _ : state) {
    std::atomic<bool> stop{false};
    // Plain sockets: the floor stands on no layer of ours.
    int fds[2];
    sockaddr_in addresses[2];
    for (int side = 0; side < 2; ++side) {
      fds[side] = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      addresses[side] = {};
      addresses[side].sin_family = AF_INET;
      addresses[side].sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      socklen_t length = sizeof addresses[side];
      ::bind(fds[side], reinterpret_cast<sockaddr *>(&addresses[side]), length);
      ::getsockname(fds[side], reinterpret_cast<sockaddr *>(&addresses[side]), &length);
    }
    std::vector<std::thread> threads;
    for (int side = 0; side < 2; ++side) {
      threads.emplace_back([&, side] {
        std::uint8_t packet[172] = {0x80};
        auto next = std::chrono::steady_clock::now();
        while (!stop) {
          next += kPacketTime;
          std::this_thread::sleep_until(next);
          ::sendto(fds[side], packet, sizeof packet, 0, reinterpret_cast<const sockaddr *>(&addresses[1 - side]),
                   sizeof addresses[1 - side]);
        }
      });
      threads.emplace_back([&, side] {
        std::uint8_t buffer[2048];
        pollfd wait{fds[side], POLLIN, 0};
        while (!stop) {
          if (::poll(&wait, 1, 100) > 0) ::recv(fds[side], buffer, sizeof buffer, MSG_DONTWAIT);
        }
      });
      threads.emplace_back([&] {
        auto next = std::chrono::steady_clock::now();
        while (!stop) {
          next += kPacketTime;
          std::this_thread::sleep_until(next);
        }
      });
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const Usage used0 = Usage::Now();
    std::this_thread::sleep_for(std::chrono::seconds(windowSeconds));
    used += Usage::Now() - used0;
    stop = true;
    for (auto &t : threads) t.join();
    for (int fd : fds) ::close(fd);
  }
  const double seconds = double(windowSeconds) * double(state.iterations());
  state.counters["cpu_ms_per_call_second"] = used.cpuMs / seconds;
  state.counters["wakeups_per_20ms_per_side"] = used.sleeps / (seconds * 50) / 2;
}
BENCHMARK(BM_WakeUpFloor)->Arg(5)->ArgName("seconds")->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
