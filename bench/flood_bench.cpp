// The memory a softphone engine holds through a flood of strangers' traffic
// on loopback, and what it gives back once the flood's transactions have
// timed out. A headless engine (no window, null sound devices) gets
// ordinary requests (OPTIONS, INVITE with SDP, MESSAGE, REGISTER removing a
// binding, SUBSCRIBE, BYE, CANCEL, INFO, stray responses and ACKs) mixed
// with hostile datagrams (RFC 4475 torture messages, random bytes,
// scrambled and truncated requests, requests of 20 to 26 KB and requests
// with hundreds of Via hops), 1,000 a second; a call that rings is refused,
// as a user pressing END would.
// Counters of BM_FloodResidentMemory:
//   rss_start_mb      resident memory (VmRSS) before the flood, warmed up
//   rss_peak_mb       the highest resident memory seen until the end
//   rss_after_mb      ten seconds after the last transaction ended (and the
//                     collectors let go of everything)
//   rss_trimmed_mb    the same after the heap's free pages were given back
//   heap_start_mb     the heap in use before the flood
//   heap_after_mb     the same at the end
//   live_peak         the most transactions alive at once
//   settle_s          seconds from the flood's end until nothing was left
//   answered          requests (Call-IDs) the flooding peer got a final answer to
//   sessions_after    call sessions still alive at the end (none should be)
//   refused_busy      INVITEs refused 503 because the call work was too far behind
// BM_InviteFloodResidentMemory: the same for a flood of INVITEs (with SDP)
// that are never acknowledged, 1,000 a second: the phone refuses each (486,
// the one that rings 403), and each refusal is resent until timer H ends its
// transaction 32 s later. Its counters are those above and:
//   rss_h_mb          resident memory when timer H has ended the last
//                     transaction of the flood (HAfter past the last INVITE)
//   live_h            transactions still alive then
//   sessions_h        call sessions still alive then
// BM_HeapPerAnsweredRequest: the heap that an answered OPTIONS keeps while
// its transaction waits out timer J (bytes_per_transaction), and the
// resident memory it adds (rss_bytes_per_transaction).
#include "BenchAgent.h"
#include "HeadlessEngine.h"
#include "engine/OpalKVXCore.h"
#include "engine/OpalKVXEndPoint.h"
#include "engine/OpalKVXUserAgent.h"
#include "parser/Scramble.h"
#include "platform/Heap.h"
#include "support/Torture.h"
#include "transport/Scrambler.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr double KbPerMb = 1024.0;
constexpr auto SettleLimit = 420s;  // past the five-minute lifespan of a transaction
// The "after" figure is taken this long after the last transaction ended:
// the phone idle again, the collectors' sweeps done.
constexpr auto IdleAfter = 10s;
// The flood's pace: as fast as the engine reads them on a loaded machine,
// so that a run loses few datagrams in the socket's buffer and two runs
// create about as many transactions.
constexpr long DatagramsPerSecond = 1000;
constexpr long DatagramsPerStep = 20;
constexpr long AnswerWindow = 100;
// An unacknowledged INVITE's transaction ends 32 s (timer H) after its
// refusal; this long after the last one every transaction of an INVITE
// flood should be gone.
constexpr auto HAfter = 40s;

// The Call-ID of flood request n is this and n.
constexpr const char *FloodCallId = "flood-";

double HeapMb() { return static_cast<double>(plat::HeapInUse()) / (1024.0 * 1024.0); }

SIP::SIPStack &StackOf(bench::Engine &engine) { return engine.manager->GetSIPEndPoint().GetUserAgent().GetStack(); }

std::size_t SessionsOf(bench::Engine &engine) {
  return engine.manager->GetSIPEndPoint().GetUserAgent().GetCore().GetSessionCount();
}

std::uint64_t BusyRefusalsOf(bench::Engine &engine) {
  return engine.manager->GetSIPEndPoint().GetUserAgent().GetCore().GetBusyRefusalCount();
}

// A socket on loopback that sends datagrams to the engine and counts the
// requests that got a final answer. What it notes is sized before the
// first figure is taken, so that it does not count as the engine's.
class Peer {
 public:
  // Requests of the flood are numbered below numbers.
  explicit Peer(std::size_t numbers) : flood_(numbers, 0) {
    socket_.Listen(plat::Address::Loopback(), 0);
    socket_.SetReadTimeout(200);
    reader_ = std::thread([this] {
      std::vector<char> buffer(65536);
      while (!stop_) {
        std::size_t got = 0;
        plat::Address from;
        std::uint16_t port = 0;
        if (!socket_.ReadFrom(buffer.data(), buffer.size(), got, from, port)) continue;
        Note(std::string(buffer.data(), std::min(got, buffer.size())));
      }
    });
  }
  ~Peer() {
    stop_ = true;
    reader_.join();
  }
  void Send(const std::string &bytes, std::uint16_t to) {
    socket_.WriteTo(bytes.data(), bytes.size(), plat::Address::Loopback(), to);
  }
  std::uint16_t Port() const { return socket_.GetPort(); }

  // Requests with a final answer.
  std::atomic<long> finals{0};

 private:
  void Note(const std::string &text) {
    // Scrambled answers are counted too: unscrambled, they start alike.
    std::string plain = text;
    if (text.rfind("SIP/2.0 ", 0) != 0) {
      std::vector<std::uint8_t> bytes;
      SIPParser::ScrambleBytes(std::vector<std::uint8_t>(text.begin(), text.end()), bytes,
                               SIPTransports::GetScrambleKey(), SIPTransports::GetScrambleTailKey(), true);
      plain.assign(bytes.begin(), bytes.end());
    }
    if (plain.rfind("SIP/2.0 ", 0) != 0 || plain.size() <= 9 || plain[8] == '1') return;
    // Retransmissions of a final answer (timer G) count once.
    const std::string mark = "\r\nCall-ID: ";
    const std::size_t at = plain.find(mark);
    if (at == std::string::npos) return;
    const std::string callId = plain.substr(at + mark.size(), plain.find('\r', at + 2) - at - mark.size());
    if (callId.rfind(FloodCallId, 0) == 0) {
      const std::size_t n = std::strtoul(callId.c_str() + std::strlen(FloodCallId), nullptr, 10);
      if (n < flood_.size()) {
        if (flood_[n] == 0) ++finals;
        flood_[n] = 1;
        return;
      }
    }
    if (others_.insert(callId).second) ++finals;  // torture messages, the warm-up
  }

  std::vector<std::uint8_t> flood_;
  std::set<std::string> others_;
  plat::UdpSocket socket_;
  std::atomic<bool> stop_{false};
  std::thread reader_;
};

// The requests and datagrams of the flood, number n of a run.
class Traffic {
 public:
  Traffic(std::uint16_t phone, std::uint16_t peer) : phone_(std::to_string(phone)), peer_(std::to_string(peer)) {
    for (const auto &t : testsupport::LoadTortures()) tortures_.push_back(t.bytes);
  }

  static constexpr int Kinds = 16;

  // An INVITE with SDP and a Contact that opens a call of its own.
  std::string Invite(long n) {
    const std::string id = std::to_string(n);
    return Request("INVITE", id,
                   "Contact: <sip:f" + id + "@127.0.0.1:" + peer_ + ">\r\nContent-Type: application/sdp\r\n", Sdp(id));
  }

  std::string Datagram(long n) {
    const std::string id = std::to_string(n);
    switch (n % Kinds) {
      case 0:
        return Request("OPTIONS", id);
      case 1:
        return Request("INVITE", id, "Content-Type: application/sdp\r\n", Sdp(id));
      case 2:
        return Request("MESSAGE", id, "Content-Type: text/plain\r\n", "hello " + id);
      case 3:
        return Request("REGISTER", id, "Contact: <sip:u" + id + "@127.0.0.1:" + peer_ + ">\r\nExpires: 0\r\n");
      case 4:
        return Request("SUBSCRIBE", id, "Event: presence\r\nExpires: 60\r\n");
      case 5:
        return Request("BYE", id);
      case 6:
        return Request("CANCEL", id);
      case 7:
        return Request("INFO", id, "Content-Type: application/dtmf-relay\r\n", "Signal=5\r\nDuration=160\r\n");
      case 8:
        return Response(id);
      case 9:
        return Request("ACK", id);
      case 10:
        return tortures_.empty() ? Request("OPTIONS", id) : tortures_[(n / Kinds) % tortures_.size()];
      case 11:
        return Noise();
      case 12:
        return Scrambled(Request("OPTIONS", id));
      case 13:
        return Request("OPTIONS", id, "X-Pad: " + std::string(20000 + (n % 7) * 1000, 'p') + "\r\n");
      case 14: {
        const std::string invite = Request("INVITE", id, "Content-Type: application/sdp\r\n", Sdp(id));
        return invite.substr(0, 20 + random_() % (invite.size() - 20));
      }
      default: {
        std::string vias;
        for (int i = 0; i < 300; ++i)
          vias += "Via: SIP/2.0/UDP 10.0.0." + std::to_string(i % 250) + ":5060;branch=z9hG4bKv" + std::to_string(i) +
                  "\r\n";
        return Request("OPTIONS", id, vias);
      }
    }
  }

 private:
  std::string Request(const std::string &method, const std::string &id, const std::string &extra = "",
                      const std::string &body = "") {
    return method + " sip:alice@127.0.0.1:" + phone_ + " SIP/2.0\r\n" + "Via: SIP/2.0/UDP 127.0.0.1:" + peer_ +
           ";branch=z9hG4bKfl" + id + "\r\n" + extra + "From: <sip:f" + id + "@127.0.0.1>;tag=t" + id + "\r\n" +
           "To: <sip:alice@127.0.0.1>\r\n" + "Call-ID: " + FloodCallId + id + "@127.0.0.1\r\n" + "CSeq: 1 " + method +
           "\r\n" + "Max-Forwards: 70\r\n" + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  }
  std::string Response(const std::string &id) {
    return "SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP 127.0.0.1:" + phone_ + ";branch=z9hG4bKnone" + id +
           "\r\nFrom: <sip:alice@127.0.0.1>;tag=a" + id + "\r\nTo: <sip:f" + id + "@127.0.0.1>;tag=b" + id +
           "\r\nCall-ID: stray-" + id + "@127.0.0.1\r\nCSeq: 7 OPTIONS\r\nContent-Length: 0\r\n\r\n";
  }
  static std::string Sdp(const std::string &id) {
    std::string sdp = "v=0\r\no=- " + id + " 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n" +
                      "m=audio 40000 RTP/AVP 0 8 3 101\r\na=rtpmap:0 PCMU/8000\r\na=rtpmap:8 PCMA/8000\r\n" +
                      "a=rtpmap:3 GSM/8000\r\na=rtpmap:101 telephone-event/8000\r\na=fmtp:101 0-15\r\n";
    for (int i = 0; i < 8; ++i) sdp += "a=x-attribute-" + std::to_string(i) + ":" + std::string(40, 'a') + "\r\n";
    return sdp;
  }
  std::string Noise() {
    std::string bytes(20 + random_() % 1400, '\0');
    for (char &c : bytes) c = static_cast<char>(random_());
    return bytes;
  }
  static std::string Scrambled(const std::string &text) {
    std::vector<std::uint8_t> out;
    SIPParser::ScrambleBytes(std::vector<std::uint8_t>(text.begin(), text.end()), out, SIPTransports::GetScrambleKey(),
                             SIPTransports::GetScrambleTailKey(), true);
    return std::string(out.begin(), out.end());
  }

  std::string phone_;
  std::string peer_;
  std::vector<std::string> tortures_;
  std::mt19937 random_{4475};
};

// Samples the resident memory in the background and keeps the highest.
class PeakSampler {
 public:
  explicit PeakSampler(std::function<std::size_t()> live) : live_(std::move(live)) {
    thread_ = std::thread([this] {
      while (!stop_) {
        Sample();
        std::this_thread::sleep_for(50ms);
      }
    });
  }
  ~PeakSampler() { Stop(); }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    Sample();
  }
  double PeakKb() const { return peakKb_; }
  std::size_t LivePeak() const { return livePeak_; }

 private:
  void Sample() {
    peakKb_ = std::max(peakKb_.load(), bench::ResidentKb());
    livePeak_ = std::max(livePeak_.load(), live_());
  }
  std::function<std::size_t()> live_;
  std::atomic<double> peakKb_{0};
  std::atomic<std::size_t> livePeak_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The engine writes a line to standard output for each call it clears;
// while one runs here they go nowhere, so that the benchmark's own output
// (JSON for scripts/bench_compare.py) stays readable.
class QuietStdout {
 public:
  QuietStdout() : saved_(std::cout.rdbuf(&null_)) {}
  ~QuietStdout() { std::cout.rdbuf(saved_); }

 private:
  struct NullBuffer : std::streambuf {
    int overflow(int c) override { return traits_type::not_eof(c); }
  } null_;
  std::streambuf *saved_;
};

// True once the engine holds no transaction, no ended transaction and no
// ended session; a call that rings meanwhile is refused.
bool Settled(bench::Engine &engine) {
  if (engine.State() == Tlx::SoftPhoneManager::Offered) engine.manager->HangUp();
  return StackOf(engine).GetTransactionCount() == 0 &&
         GC::Collector<SIPTransactions::SIPTransaction>::GetInstance().GetStaleCount() == 0 &&
         GC::Collector<UACORE::SIPSession>::GetInstance().GetStaleCount() == 0;
}

// A few ordinary requests, answered and timed out, so that what the engine
// builds once is there before the first figure.
bool WarmUp(bench::Engine &engine, Peer &peer, Traffic &traffic) {
  constexpr long Base = 1000000000;  // numbers no flood reaches
  for (long n = 0; n < 5; ++n) peer.Send(traffic.Datagram(Base + n * Traffic::Kinds), engine.manager->GetSIPPort());
  if (!bench::WaitFor([&] { return peer.finals >= 5; }, 10000ms)) return false;
  return bench::WaitFor([&] { return Settled(engine); },
                        std::chrono::duration_cast<std::chrono::milliseconds>(SettleLimit));
}

// One run: an engine started and warmed up, and a peer with its traffic.
struct Run {
  // False, and the benchmark told why, when the engine did not start or settle.
  bool Start(benchmark::State &state, std::size_t numbers) {
    if (!engine.Start()) {
      state.SkipWithError("the engine did not start");
      return false;
    }
    peer = std::make_unique<Peer>(numbers);
    traffic = std::make_unique<Traffic>(engine.manager->GetSIPPort(), peer->Port());
    if (!WarmUp(engine, *peer, *traffic)) {
      state.SkipWithError("the engine did not answer or settle");
      return false;
    }
    return true;
  }

  QuietStdout quiet;  // first in, last out: the engine writes as it goes
  bench::Engine engine;
  std::unique_ptr<Peer> peer;
  std::unique_ptr<Traffic> traffic;
};

// Sends datagram(n) for n below count to the engine at the flood's pace and
// reports the memory through it and after it (the counters at the top).
// With timerH, also the figures when timer H has ended the last transaction.
void FloodResidentMemory(benchmark::State &state, const std::function<std::string(Traffic &, long)> &datagram,
                         bool timerH) {
  bench::Folder();
  const long count = state.range(0);
  for (auto _ : state) {
    Run run;
    if (!run.Start(state, static_cast<std::size_t>(count))) break;
    bench::Engine &engine = run.engine;
    Peer &peer = *run.peer;
    Traffic &traffic = *run.traffic;
    const std::uint16_t phone = engine.manager->GetSIPPort();
    const long warmAnswers = peer.finals;
    const double rssStart = bench::ResidentKb();
    const double heapStart = HeapMb();
    PeakSampler sampler([&] { return StackOf(engine).GetTransactionCount(); });

    const auto floodStart = Clock::now();
    for (long n = 0; n < count; ++n) {
      peer.Send(datagram(traffic, n), phone);
      if (n % DatagramsPerStep == DatagramsPerStep - 1) {
        if (engine.State() == Tlx::SoftPhoneManager::Offered) engine.manager->HangUp();
        std::this_thread::sleep_until(floodStart + (n + 1) * std::chrono::microseconds(1000000 / DatagramsPerSecond));
      }
    }
    const auto floodEnd = Clock::now();
    if (timerH) {
      while (Clock::now() < floodEnd + HAfter) {
        if (engine.State() == Tlx::SoftPhoneManager::Offered) engine.manager->HangUp();
        std::this_thread::sleep_for(100ms);
      }
      state.counters["rss_h_mb"] = bench::ResidentKb() / KbPerMb;
      state.counters["live_h"] = static_cast<double>(StackOf(engine).GetTransactionCount());
      state.counters["sessions_h"] = static_cast<double>(SessionsOf(engine));
    }
    const bool settled = bench::WaitFor([&] { return Settled(engine); },
                                        std::chrono::duration_cast<std::chrono::milliseconds>(SettleLimit));
    const double settleSeconds = std::chrono::duration<double>(Clock::now() - floodEnd).count();
    std::this_thread::sleep_for(IdleAfter);
    sampler.Stop();
    const double rssAfter = bench::ResidentKb();
    const double heapAfter = HeapMb();
    plat::ReturnFreeHeapPages();
    const double rssTrimmed = bench::ResidentKb();
    if (!settled) state.SkipWithError("transactions were still alive at the end");

    state.counters["rss_start_mb"] = rssStart / KbPerMb;
    state.counters["rss_peak_mb"] = sampler.PeakKb() / KbPerMb;
    state.counters["rss_after_mb"] = rssAfter / KbPerMb;
    state.counters["rss_trimmed_mb"] = rssTrimmed / KbPerMb;
    state.counters["heap_start_mb"] = heapStart;
    state.counters["heap_after_mb"] = heapAfter;
    state.counters["live_peak"] = static_cast<double>(sampler.LivePeak());
    state.counters["settle_s"] = settleSeconds;
    state.counters["answered"] = static_cast<double>(peer.finals - warmAnswers);
    state.counters["sessions_after"] = static_cast<double>(SessionsOf(engine));
    state.counters["refused_busy"] = static_cast<double>(BusyRefusalsOf(engine));
  }
  bench::WaitForCollectors(true);
}

void BM_FloodResidentMemory(benchmark::State &state) {
  FloodResidentMemory(state, [](Traffic &traffic, long n) { return traffic.Datagram(n); }, false);
}
BENCHMARK(BM_FloodResidentMemory)->Arg(56000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_InviteFloodResidentMemory(benchmark::State &state) {
  FloodResidentMemory(state, [](Traffic &traffic, long n) { return traffic.Invite(n); }, true);
}
BENCHMARK(BM_InviteFloodResidentMemory)->Arg(100000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_HeapPerAnsweredRequest(benchmark::State &state) {
  bench::Folder();
  const long count = state.range(0);
  for (auto _ : state) {
    Run run;
    if (!run.Start(state, static_cast<std::size_t>(count * Traffic::Kinds))) break;
    bench::Engine &engine = run.engine;
    Peer &peer = *run.peer;
    Traffic &traffic = *run.traffic;
    const std::uint16_t phone = engine.manager->GetSIPPort();
    const long target = peer.finals + count;
    const double rssBefore = bench::ResidentKb();
    const double heapBefore = HeapMb();
    // OPTIONS only, at most a window of them unanswered, so that none is
    // lost in a full socket buffer.
    const long first = peer.finals;
    const auto start = Clock::now();
    for (long n = 0; n < count; ++n) {
      while (n - (peer.finals - first) >= AnswerWindow) std::this_thread::sleep_for(1ms);
      peer.Send(traffic.Datagram(n * Traffic::Kinds), phone);
    }
    // Every request answered: each transaction now waits out timer J.
    if (!bench::WaitFor([&] { return peer.finals >= target; }, 30000ms)) {
      state.SkipWithError("requests went unanswered");
      break;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::this_thread::sleep_for(500ms);  // the echoes of the answers processed
    const double live = static_cast<double>(StackOf(engine).GetTransactionCount());
    state.counters["bytes_per_transaction"] = (HeapMb() - heapBefore) * 1024 * 1024 / static_cast<double>(count);
    state.counters["rss_bytes_per_transaction"] = (bench::ResidentKb() - rssBefore) * 1024 / static_cast<double>(count);
    state.counters["live"] = live;
    state.counters["answered_per_s"] = static_cast<double>(count) / seconds;
    bench::WaitFor([&] { return Settled(engine); }, std::chrono::duration_cast<std::chrono::milliseconds>(SettleLimit));
  }
  bench::WaitForCollectors(true);
}
BENCHMARK(BM_HeapPerAnsweredRequest)->Arg(5000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
