// Calls between two stacks on loopback: INVITE to 180 and INVITE to 200
// (the answering side rings, or answers at once), calls per second set up
// and torn down (INVITE, 200, ACK, BYE, 200), and the heap each live call
// takes on both sides.
#include "BenchAgent.h"
#include "platform/Heap.h"
#include "tools/GCObject.h"
#include "tools/Logger.h"
#include "uacore/CallSession.h"
#include "uacore/CallSessionManager.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using UACORE::CallSession;

const std::string Offer =
    "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio 4000 RTP/AVP 0\r\n";

// Counts the callbacks of one side; the answering side answers as told.
class Calls : public UACORE::CallSessionManager {
 public:
  explicit Calls(SIP::SIPUserAgent &ua, std::int32_t answer = CallSession::AnswerLater)
      : CallSessionManager(ua), answer_(answer) {}
  ~Calls() override {
    StopManagerQueue();
    DestroyAllSessions();
  }

  std::int32_t OnIncomingCallAnswerType(const SIPParser::SIPMessage &, CallSession &) override { return answer_; }
  bool OnCreateSDPAnswer(const SIPParser::SIPMessage &, SIPParser::SIPMessage &answer, CallSession &) override {
    answer.SetSDP(Offer);
    return true;
  }
  bool OnCreateSDPOffer(SIPParser::SIPMessage &message, CallSession &) override {
    message.SetSDP(Offer);
    return true;
  }
  void OnAlerting(CallSession &, const SIPParser::SIPMessage &) override { Count(alerted_); }
  void OnConnected(CallSession &, const SIPParser::SIPMessage &) override { Count(connected_); }
  void OnDisconnected(CallSession &session, const SIPParser::SIPMessage &message) override {
    // The answering side lets a call go once the far end hung up.
    if (session.GetRole() == UACORE::SIPSession::ServerRole && message.IsRequest()) {
      session.Destroy();
      Count(ended_);
    }
  }

  bool WaitAlerted(long n) { return Wait(alerted_, n); }
  bool WaitConnected(long n) { return Wait(connected_, n); }
  bool WaitEnded(long n) { return Wait(ended_, n); }

 private:
  void Count(long &counter) {
    {
      std::lock_guard lock(mutex_);
      ++counter;
    }
    changed_.notify_all();
  }
  bool Wait(long &counter, long n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return counter >= n; });
  }

  std::int32_t answer_;
  std::mutex mutex_;
  std::condition_variable changed_;
  long alerted_ = 0;
  long connected_ = 0;
  long ended_ = 0;
};

// Quiet before the stacks' loggers are built.
struct QuietLogs {
  QuietLogs() { Tools::Logger::SetDefaultLevel(0); }
};

// Two stacks on loopback, the second answering every call with the type.
struct Pair {
  explicit Pair(std::int32_t answer) {
    ok = caller.Start() && callee.Start();
    callerCalls = std::make_unique<Calls>(caller);
    calleeCalls = std::make_unique<Calls>(callee, answer);
    caller.manager = callerCalls.get();
    callee.manager = calleeCalls.get();
    profile = caller.GetProfile();
    profile.SetUser("bench");
    profile.GetMedia().AddMediaFormat(SDP::SDPMediaFmt::FromFormatName("G.711-uLaw-64k"));
    target = SIPParser::SIPURI("sip:callee@127.0.0.1:" + std::to_string(callee.Port()));
  }
  ~Pair() {
    caller.Shutdown();
    callee.Shutdown();
    caller.manager = nullptr;
    callee.manager = nullptr;
    callerCalls.reset();
    calleeCalls.reset();
    auto &collector = GC::Collector<UACORE::SIPSession>::GetInstance();
    const auto deadline = Clock::now() + std::chrono::seconds(12);
    while (collector.GetStaleCount() > 0 && Clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  // False, with the benchmark skipped, when a stack could not listen.
  bool Ready(benchmark::State &state) {
    if (!ok) state.SkipWithError("no listener on loopback");
    return ok;
  }

  CallSession *Call(UACORE::SessionRef &ref) {
    callerCalls->MakeCall(ref, target, &profile);
    return dynamic_cast<CallSession *>(ref.GetObject());
  }

  QuietLogs quiet;
  bool ok = false;
  bench::Agent caller;
  bench::Agent callee;
  std::unique_ptr<Calls> callerCalls;
  std::unique_ptr<Calls> calleeCalls;
  Profiles::ProfileUA profile;
  SIPParser::SIPURI target;
};

// Time from MakeCall to the report of the first answer (180 or 200); the
// hang-up that follows is not timed.
void TimeToAnswer(benchmark::State &state, std::int32_t answer) {
  Pair pair(answer);
  if (!pair.Ready(state)) return;
  long n = 0;
  for (auto _ : state) {
    UACORE::SessionRef ref;
    const auto start = Clock::now();
    CallSession *call = pair.Call(ref);
    ++n;
    const bool answered = call != nullptr && (answer == CallSession::AnswerAlerting ? pair.callerCalls->WaitAlerted(n)
                                                                                    : pair.callerCalls->WaitConnected(n));
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    if (!answered) {
      state.SkipWithError("no answer");
      break;
    }
    // CANCEL and 487, or BYE and 200.
    call->EndCall();
    if (answer != CallSession::AnswerAlerting && !pair.calleeCalls->WaitEnded(n)) {
      state.SkipWithError("no BYE");
      break;
    }
    call->Destroy();
  }
}

void BM_InviteTo180(benchmark::State &state) { TimeToAnswer(state, CallSession::AnswerAlerting); }
void BM_InviteTo200(benchmark::State &state) { TimeToAnswer(state, CallSession::AnswerConnect); }

// Whole calls, one after the other: INVITE, 200, ACK, BYE, 200.
void BM_CallsSetUpAndTornDown(benchmark::State &state) {
  Pair pair(CallSession::AnswerConnect);
  if (!pair.Ready(state)) return;
  long n = 0;
  for (auto _ : state) {
    UACORE::SessionRef ref;
    CallSession *call = pair.Call(ref);
    ++n;
    if (call == nullptr || !pair.callerCalls->WaitConnected(n) || !call->EndCall() ||
        !pair.calleeCalls->WaitEnded(n)) {
      state.SkipWithError("call failed");
      break;
    }
    call->Destroy();
  }
  state.counters["calls/s"] = benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsRate);
}

// The heap that a connected call holds on both sides (sessions, dialogs,
// their transactions while alive), from 100 calls up at once.
void BM_HeapPerLiveCall(benchmark::State &state) {
  constexpr long Calls = 100;
  Pair pair(CallSession::AnswerConnect);
  if (!pair.Ready(state)) return;
  long n = 0;
  for (auto _ : state) {
    std::vector<UACORE::SessionRef> refs(Calls);
    const std::size_t before = plat::HeapInUse();
    for (auto &ref : refs) {
      if (pair.Call(ref) == nullptr) break;
      ++n;
    }
    if (!pair.callerCalls->WaitConnected(n)) {
      state.SkipWithError("calls failed");
      break;
    }
    const std::size_t after = plat::HeapInUse();
    state.counters["heap_bytes/call"] =
        static_cast<double>(after > before ? after - before : 0) / static_cast<double>(Calls);
    state.PauseTiming();
    for (auto &ref : refs) {
      auto *call = dynamic_cast<CallSession *>(ref.GetObject());
      if (call != nullptr) {
        call->EndCall();
        call->Destroy();
      }
    }
    pair.calleeCalls->WaitEnded(n);
    state.ResumeTiming();
  }
}

BENCHMARK(BM_InviteTo180)->Unit(benchmark::kMicrosecond)->UseManualTime()->MinTime(1.0);
BENCHMARK(BM_InviteTo200)->Unit(benchmark::kMicrosecond)->UseManualTime()->MinTime(1.0);
BENCHMARK(BM_CallsSetUpAndTornDown)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_HeapPerLiveCall)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
