// The registrar's binding store: bindings added per second (each written to
// the SQLite file in its own transaction, or kept in memory only), and the
// heap that each binding held in memory costs.
#include "parser/SIPMessage.h"
#include "parser/SIPURI.h"
#include "platform/Heap.h"
#include "uacore/RegistrationDatabase.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace {

std::string RegisterText(const std::string &aor, long cseq) {
  return "REGISTER sip:example.com SIP/2.0\r\n"
         "Via: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bKbench" + std::to_string(cseq) + "\r\n" +
         "From: <" + aor + ">;tag=bench\r\n" + "To: <" + aor + ">\r\n" + "Call-ID: bench-reg@127.0.0.1\r\n" +
         "CSeq: " + std::to_string(cseq) + " REGISTER\r\n" + "Contact: <sip:bench@127.0.0.1:5070>\r\n" +
         "Expires: 3600\r\n" + "Content-Length: 0\r\n\r\n";
}

SIPParser::SIPURI Aor(long i) { return SIPParser::SIPURI("sip:user" + std::to_string(i) + "@example.com"); }

// A directory of the run's own, removed at the end.
struct BenchDir {
  std::string path;
  BenchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tallix-store-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data())) path = pattern;
  }
  ~BenchDir() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
};

// range(0): 1 with the file, 0 in memory only (a file that cannot be made).
void BM_BindingsAddedPerSecond(benchmark::State &state) {
  BenchDir dir;
  const bool withFile = state.range(0) != 0;
  UACORE::RegistrationDatabase db(dir.path + (withFile ? "/ContactRecovery.sqlite" : "/missing/ContactRecovery.sqlite"));
  if (db.IsDatabaseOpen() != withFile) {
    state.SkipWithError("database file not as asked");
    return;
  }
  long n = 0;
  for (auto _ : state) {
    SIPParser::SIPURI aor = Aor(n % 1000);
    SIPParser::SIPMessage reg(RegisterText(aor.AsString(), n));
    reg.ParseAllHeaders();
    benchmark::DoNotOptimize(db.AddRegistration(aor, reg, 3600));
    ++n;
  }
  state.SetItemsProcessed(state.iterations());
}
// Each write with the file waits for the disk: a fixed, small number of them.
BENCHMARK(BM_BindingsAddedPerSecond)->Arg(1)->Iterations(200)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BindingsAddedPerSecond)->Arg(0)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Heap held per binding in the cache (memory only, so SQLite's page cache
// does not count).
void BM_HeapPerBinding(benchmark::State &state) {
  const long count = state.range(0);
  double perBinding = 0;
  for (auto _ : state) {
    BenchDir dir;
    UACORE::RegistrationDatabase db(dir.path + "/missing/ContactRecovery.sqlite");
    const std::size_t before = plat::HeapInUse();
    std::vector<SIPParser::SIPMessage> messages;
    messages.reserve(static_cast<std::size_t>(count));
    for (long i = 0; i < count; ++i) {
      messages.emplace_back(RegisterText(Aor(i).AsString(), i));
      messages.back().ParseAllHeaders();
    }
    for (long i = 0; i < count; ++i) db.AddRegistration(Aor(i), messages[static_cast<std::size_t>(i)], 3600);
    // The messages given are dropped: what is left is what the cache holds.
    messages.clear();
    messages.shrink_to_fit();
    const std::size_t after = plat::HeapInUse();
    perBinding = (static_cast<double>(after) - static_cast<double>(before)) / static_cast<double>(count);
  }
  state.counters["bytes_per_binding"] = perBinding;
}
BENCHMARK(BM_HeapPerBinding)->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
