// The transaction base and the stage: one event at a time and in order, the
// end of a transaction, the echo flag, and the stage's threads.
#include "transaction/FakeLayer.h"
#include "transaction/HeapReturn.h"
#include "transaction/SIPEvent.h"
#include "transaction/SIPTransactionStage.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace stacktest {
namespace {

using SIPTransactions::SIPTimerEvent;
using SIPTransactions::SIPTransaction;

const ::testing::Environment *const quiet = ::testing::AddGlobalTestEnvironment(new QuietLogs);

// A transaction that records the messages it handles, and can be held inside
// its first message.
class ProbeTransaction : public SIPTransaction {
 public:
  using SIPTransaction::SIPTransaction;

  void OnMessage(const SIPParser::SIPMessage &message, bool echo) override {
    const int running = ++inside;
    if (running > maxInside) maxInside = running;
    {
      std::unique_lock lock(mutex);
      order.push_back(message.GetInternalHeader("SEQ"));
      echoes.push_back(echo);
      held.wait(lock, [this] { return !hold; });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    --inside;
  }

  void Release() {
    {
      std::lock_guard lock(mutex);
      hold = false;
    }
    held.notify_all();
  }

  std::vector<std::string> Order() {
    std::lock_guard lock(mutex);
    return order;
  }
  std::vector<bool> Echoes() {
    std::lock_guard lock(mutex);
    return echoes;
  }

  std::atomic<int> inside{0};
  std::atomic<int> maxInside{0};
  bool hold = false;

 private:
  std::mutex mutex;
  std::condition_variable held;
  std::vector<std::string> order;
  std::vector<bool> echoes;
};

class ProbeLayer : public FakeLayer {
 public:
  SIPTransaction *CreateTransaction(const SIPParser::SIPMessage &, const SIPParser::TransactionId &id,
                                    std::int32_t type, Tools::Logger *) override {
    auto *t = new ProbeTransaction(id, type, this);
    t->hold = holdFirst;
    last = t;
    return t;
  }
  bool holdFirst = false;
  ProbeTransaction *last = nullptr;
};

const std::string kOptions = Request("OPTIONS", "sip:bob@127.0.0.1", 5080, "z9hG4bKprobe", "probe@test", 1);
const std::string kKey = "NIST|probe@test|z9hG4bKprobe|OPTIONS";

bool WaitFor(const std::function<bool()> &done) {
  const auto deadline = Clock::now() + milliseconds(3000);
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(milliseconds(2));
  }
  return true;
}

TEST(Transaction, ProcessesItsEventsInOrderAndNeverTwoAtOnce) {
  ProbeLayer layer;
  for (int i = 0; i < 40; ++i) {
    SIPParser::SIPMessage m(kOptions);
    m.SetInternalHeader("SEQ", std::to_string(i));
    SIPParser::TransactionId id;
    ASSERT_EQ(layer.ProcessMessage(m, id, true, nullptr), 1);
  }
  auto ref = layer.FindTransaction(kKey);
  ASSERT_TRUE(ref);
  auto *probe = static_cast<ProbeTransaction *>(ref.GetObject());
  ASSERT_TRUE(WaitFor([&] { return probe->Order().size() == 40; }));
  const auto order = probe->Order();
  for (int i = 0; i < 40; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i)], std::to_string(i));
  EXPECT_EQ(probe->maxInside, 1);
}

TEST(Transaction, TakesOnlyTheFinalEventOnceClosing) {
  ProbeLayer layer;
  layer.holdFirst = true;
  SIPParser::TransactionId id;
  ASSERT_EQ(layer.ProcessMessage(SIPParser::SIPMessage(kOptions), id, true, nullptr), 1);
  auto ref = layer.FindTransaction(kKey);
  ASSERT_TRUE(ref);
  auto *probe = static_cast<ProbeTransaction *>(ref.GetObject());
  ASSERT_TRUE(WaitFor([&] { return probe->inside == 1; }));  // a worker is held inside the first message

  probe->Terminate();
  EXPECT_EQ(probe->GetQueuedEventCount(), 1u);  // the final event
  probe->EnqueueEvent(std::make_unique<SIPTransactions::SIPEvent>(SIPTimerEvent(SIPTimerEvent::TimerE, 500)));
  EXPECT_EQ(layer.ProcessMessage(SIPParser::SIPMessage(kOptions), id, true, nullptr), 1);
  EXPECT_EQ(probe->GetQueuedEventCount(), 1u);  // late timer and message dropped on arrival

  probe->Release();
  EXPECT_TRUE(layer.WaitGone(kKey));
  EXPECT_TRUE(WaitFor([&] { return probe->IsFinished(); }));
  EXPECT_EQ(probe->Order().size(), 1u);
}

TEST(Transaction, SetsTheEchoFlagFromTheRetransmissionMark) {
  ProbeLayer layer;
  const struct {
    const char *mark;
    int handled;  // 0 dropped, 1 plain, 2 echo
  } cases[] = {{nullptr, 1}, {"FALSE", 1}, {"false", 1}, {"TRUE", 2}, {"true", 2}, {"MAYBE", 0}};
  for (const auto &c : cases) {
    SIPParser::SIPMessage m(kOptions);
    if (c.mark != nullptr) m.SetInternalHeader("RETRANSMISSION", c.mark);
    m.SetInternalHeader("SEQ", c.mark != nullptr ? c.mark : "none");
    SIPParser::TransactionId id;
    layer.ProcessMessage(m, id, true, nullptr);
  }
  auto ref = layer.FindTransaction(kKey);
  ASSERT_TRUE(ref);
  auto *probe = static_cast<ProbeTransaction *>(ref.GetObject());
  ASSERT_TRUE(WaitFor([&] { return probe->GetQueuedEventCount() == 0 && probe->inside == 0; }));
  const auto order = probe->Order();
  const auto echoes = probe->Echoes();
  ASSERT_EQ(order, (std::vector<std::string>{"none", "FALSE", "false", "TRUE", "true"}));
  EXPECT_EQ(echoes, (std::vector<bool>{false, false, false, true, true}));
}

TEST(TransactionStage, RunsAtLeastOneWorkerAndOneCleanerAndStopsPromptly) {
  const auto start = Clock::now();
  {
    SIPTransactions::SIPTransactionStage stage(0, 0);
    ASSERT_EQ(stage.GetWorkerCount(), 1u);
    ASSERT_EQ(stage.GetCleanerCount(), 1u);
    EXPECT_EQ(stage.GetWorkers()[0]->GetThreadName(), "Transaction");
    EXPECT_EQ(stage.GetCleaners()[0]->GetThreadName(), "Transaction Cleaner");
  }
  EXPECT_LT(Clock::now() - start, milliseconds(1000));
}

// A layer whose transactions form a chain: each, handling its request,
// hands the layer the request of the next one before it is through, so the
// stage never falls idle while the chain runs. The chain starts from a probe
// held inside its message until released; the chain then runs on that
// probe's worker.
class ChainLayer : public FakeLayer {
 public:
  static constexpr const char *HeldCallId = "held@test";

  class Link : public SIPTransaction {
   public:
    Link(const SIPParser::TransactionId &id, std::int32_t type, ChainLayer *layer)
        : SIPTransaction(id, type, layer), layer_(*layer) {}
    void OnMessage(const SIPParser::SIPMessage &, bool) override { layer_.Next(); }

   private:
    ChainLayer &layer_;
  };

  class Start : public ProbeTransaction {
   public:
    Start(const SIPParser::TransactionId &id, std::int32_t type, ChainLayer *layer)
        : ProbeTransaction(id, type, layer), layer_(*layer) {}
    void OnMessage(const SIPParser::SIPMessage &message, bool echo) override {
      ProbeTransaction::OnMessage(message, echo);
      layer_.Next();
    }

   private:
    ChainLayer &layer_;
  };

  ~ChainLayer() override {
    running = false;
    StopTransactionLayer();
  }

  SIPTransaction *CreateTransaction(const SIPParser::SIPMessage &message, const SIPParser::TransactionId &id,
                                    std::int32_t type, Tools::Logger *) override {
    if (message.GetCallIdText() != HeldCallId) return new Link(id, type, this);
    auto *start = new Start(id, type, this);
    start->hold = true;
    held = start;
    return start;
  }
  void Next() {
    if (!running) return;
    const std::string n = std::to_string(++links);
    Receive(Request("OPTIONS", "sip:bob@127.0.0.1", 5080, "z9hG4bKchain" + n, "chain" + n + "@test", 1));
  }

  std::atomic<bool> running{true};
  std::atomic<int> links{0};
  std::atomic<ProbeTransaction *> held{nullptr};
};

// The stage waits for the work queued before the call, and not for what
// keeps arriving after it: a stage that never falls idle still lets the
// wait end once the earlier work is done.
TEST(TransactionStage, WaitsForTheWorkQueuedBeforeAndNotForWhatFollows) {
  ChainLayer layer;
  layer.Receive(Request("OPTIONS", "sip:bob@127.0.0.1", 5080, "z9hG4bKheld", ChainLayer::HeldCallId, 1));
  ASSERT_TRUE(WaitFor([&] { return layer.held.load() != nullptr && layer.held.load()->inside == 1; }));
  ProbeTransaction &held = *layer.held.load();

  std::atomic<bool> returned{false};
  bool drained = false, heldDoneFirst = false;
  std::thread waiter([&] {
    drained = layer.GetStage().WaitForQueuedWork(milliseconds(20000));
    heldDoneFirst = held.inside == 0 && held.Order().size() == 1;
    returned = true;
  });
  held.Release();  // the chain starts, and runs until the end of the test
  const auto deadline = Clock::now() + milliseconds(30000);
  while (!returned && Clock::now() < deadline) std::this_thread::sleep_for(milliseconds(5));
  EXPECT_GT(layer.links, 0);
  layer.running = false;
  waiter.join();
  EXPECT_TRUE(drained);
  EXPECT_TRUE(heldDoneFirst);  // the earlier work was done before the wait ended
}

TEST(TransactionManager, RunsTenTransactionWorkersAndOneCleanerOnFullSizeStacks) {
  FakeLayer layer;
  auto &stage = layer.GetStage();
  ASSERT_EQ(stage.GetWorkerCount(), 10u);
  ASSERT_EQ(stage.GetCleanerCount(), 1u);
  for (auto &t : stage.GetWorkers()) {
    EXPECT_EQ(t->GetThreadName(), "Transaction");
    EXPECT_EQ(t->GetStackSize(), plat::Thread::MinimumStackSize);
  }
  EXPECT_EQ(stage.GetCleaners()[0]->GetStackSize(), plat::Thread::MinimumStackSize);
  EXPECT_EQ(layer.GetTimerThread()->GetThreadName(), "SIP Timer Thread");
}

// When the heap's free pages go back: each time the live transactions have
// fallen to half the most seen since the last time, after a burst of at
// least MinBurst, and once more when the burst has settled; never while
// they rise, never for small numbers.
TEST(HeapReturn, ReturnsFreePagesEachTimeABurstHasHalvedAndWhenItIsOver) {
  constexpr std::size_t burst = SIPTransactions::HeapReturn::MinBurst;
  constexpr std::size_t settled = SIPTransactions::HeapReturn::Settled;
  const struct {
    const char *what;
    std::vector<std::size_t> counts;
    std::vector<std::size_t> returnsAt;  // indexes into counts
  } cases[] = {
      {"small numbers", {0, 10, 500, 999, 400, 0}, {}},
      {"a burst that ends", {burst, burst / 2 + 1, burst / 2, burst / 4, settled + 1, settled, 0}, {2, 5}},
      {"a large burst, halving", {8000, 4001, 4000, 2000, 1999, 1000, 500, 100, 0, 0}, {2, 3, 5, 6, 8}},
      {"a second burst", {2000, 1000, 3000, 1500, 700, 0}, {1, 3, 4, 5}},
      {"a jump to none", {5000, 0, 0, 10}, {1}},
      {"a burst that does not end", {4000, 2000, 1200, 1900, 1500}, {1}},
  };
  for (const auto &c : cases) {
    SIPTransactions::HeapReturn heap;
    std::vector<std::size_t> got;
    for (std::size_t i = 0; i < c.counts.size(); ++i)
      if (heap.Note(c.counts[i])) got.push_back(i);
    EXPECT_EQ(got, c.returnsAt) << c.what;
  }
}

// The cleaner gives the free pages back as a burst of transactions ends,
// and not after a handful.
TEST(TransactionManager, GivesFreePagesBackOnceABurstOfTransactionsHasEnded) {
  FakeLayer layer;
  layer.StopTimerThread();  // the test steps time
  auto &stage = layer.GetStage();
  auto &collector = GC::Collector<SIPTransaction>::GetInstance();
  auto burst = [&](const std::string &label, std::size_t count) {
    const std::size_t sent = layer.Sent().size() + count;
    for (std::size_t i = 0; i < count; ++i) {
      const std::string id = label + std::to_string(i);
      const std::string options = Request("OPTIONS", "sip:bob@127.0.0.1", 5080, "z9hG4bK" + id, id + "@test", 1);
      layer.Receive(options);
      layer.Send(Response(options, 200, "srv"));
    }
    ASSERT_EQ(layer.Sent(sent, milliseconds(20000)).size(), sent) << label;
    StepTime(layer, milliseconds(33000));  // timer J
    ASSERT_TRUE(WaitUntil([&] { return layer.GetTransactionCount() == 0 && collector.GetStaleCount() == 0; },
                          milliseconds(20000)))
        << label;
  };
  burst("few-", 10);
  EXPECT_EQ(stage.GetFreePageReturns(), 0u);
  const auto settled = Clock::now();
  burst("many-", SIPTransactions::HeapReturn::MinBurst + 200);
  // At half the burst, and at its end (the cleaner may still be at the
  // last transactions).
  ASSERT_TRUE(WaitUntil([&] { return stage.GetFreePageReturns() >= 2u; }, milliseconds(20000)));
  // Once more when the collectors' sweeps have let go of what was left.
  ASSERT_TRUE(WaitUntil([&] { return stage.GetFreePageReturns() == 3u; }, milliseconds(30000)));
  EXPECT_GE(Clock::now() - settled, SIPTransactions::SIPTransactionStage::SettleDelay);
}

TEST(TimerEvent, PrintsItsTimerAndInterval) {
  EXPECT_EQ(SIPTimerEvent(SIPTimerEvent::TimerA, 500).AsString(), "Event( Timer-A ) Interval: 500");
  EXPECT_EQ(SIPTimerEvent(SIPTimerEvent::TimerT4, 5000).AsString(), "Event( Timer-T4 ) Interval: 5000");
  EXPECT_EQ(SIPTimerEvent(SIPTimerEvent::LifeSpan, 300000).AsString(), "Event( Timer-Unknown ) Interval: 300000");
  EXPECT_EQ(SIPTimerEvent(99, 1).AsString(), "Event( Timer-Unknown ) Interval: 1");
}

}  // namespace
}  // namespace stacktest
