// Non-INVITE transactions per second between two stacks on loopback (a
// client and a server user agent), and the heap held by each live
// transaction.
#include "FreePortAgent.h"
#include "OptionsRequest.h"
#include "parser/SIPMessage.h"
#include "platform/Heap.h"
#include "platform/Socket.h"
#include "stack/SIPUserAgent.h"
#include "tools/Logger.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace {

// Answers every request with 200, or counts the final responses it receives.
class BenchAgent : public SIP::SIPUserAgent {
 public:
  // With answer true the agent acts as the server; with false it acts as the client that counts
  // responses.
  explicit BenchAgent(bool answer) : answer_(answer) {}
  ~BenchAgent() override { StopWorkers(); }

  bool Start() {
    port_ = bench::InitializeOnFreePort(*this);
    return port_ != 0;
  }

  // Only message arrivals matter. The server answers each request with 200; the client counts
  // final responses (status 200 or more) and ignores provisional ones.
  void ProcessStackEvent(std::unique_ptr<SIP::SIPStackEvent> event) override {
    auto *arrival = dynamic_cast<SIP::SIPMessageArrival *>(event.get());
    if (arrival == nullptr) return;
    SIPParser::SIPMessage &m = arrival->GetMessage();
    if (answer_ && m.IsRequest()) {
      SIPParser::SIPMessage ok;
      m.CreateResponse(ok, 200);
      SIPParser::TransactionId id;
      // The transaction id filled in here is not used afterwards.
      SendMessage(ok, id);
    } else if (!m.IsRequest() && m.GetStatusCode() >= 200) {
      ++finals;
    }
  }

  std::uint16_t Port() const { return port_; }
  // The benchmark thread polls this counter while the stack's events change it, hence an atomic.
  std::atomic<long> finals{0};

 private:
  bool answer_;
  std::uint16_t port_ = 0;
};

std::string Options(std::uint16_t to, std::uint16_t from, long n) { return OptionsRequest(to, from, "bench", n); }

void BM_NonInviteTransactionsPerSecond(benchmark::State &state) {
  Tools::Logger::SetDefaultLevel(1);
  BenchAgent server(true);
  BenchAgent client(false);
  if (!server.Start() || !client.Start()) {
    state.SkipWithError("no loopback listener");
    return;
  }
  const long batch = state.range(0);
  long sent = 0;
  for (auto _ : state) {
    // The target is relative to the current count, so each iteration waits for its own batch of
    // 100 final responses.
    const long target = client.finals + batch;
    for (long i = 0; i < batch; ++i) {
      SIPParser::TransactionId id;
      client.SendMessage(SIPParser::SIPMessage(Options(server.Port(), client.Port(), sent++)), id);
    }
    // The wait lasts at most 30 s, polling every 200 µs.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (client.finals < target && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  // Items are iterations × batch, so the reported rate is transactions per second.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * batch);
}
BENCHMARK(BM_NonInviteTransactionsPerSecond)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();

// Heap held per live client transaction: requests to a port where nobody
// listens, so each transaction stays alive retransmitting.
void BM_MemoryPerLiveTransaction(benchmark::State &state) {
  Tools::Logger::SetDefaultLevel(1);
  const long count = state.range(0);
  double perTransaction = 0;
  for (auto _ : state) {
    BenchAgent client(false);
    if (!client.Start()) {
      state.SkipWithError("no loopback listener");
      return;
    }
    // A free port with nobody listening means no response ever arrives, and every transaction
    // stays alive.
    const std::uint16_t nobody = testsupport::FreeUdpPort();
    const std::size_t before = plat::HeapInUse();
    for (long i = 0; i < count; ++i) {
      SIPParser::TransactionId id;
      client.SendMessage(SIPParser::SIPMessage(Options(nobody, client.Port(), i)), id);
    }
    // The heap is only read once the stack holds all count transactions.
    while (client.GetStack().GetTransactionCount() < static_cast<std::size_t>(count))
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // echoes processed, timers running
    const std::size_t after = plat::HeapInUse();
    // The growth is divided over count transactions. For example, 3,000,000 bytes over 1000
    // transactions is 3000 bytes each.
    perTransaction = static_cast<double>(after - before) / static_cast<double>(count);
  }
  state.counters["bytes_per_transaction"] = perTransaction;
}
BENCHMARK(BM_MemoryPerLiveTransaction)->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
