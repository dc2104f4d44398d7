// A running stack on loopback fed with what a hostile or broken peer writes:
// RFC 4475 torture messages, keys bent with "|", requests nobody can answer
// or whose answers would be refused. The stack answers or drops them, keeps
// no state for them, and keeps serving valid requests.
#include "platform/Heap.h"
#include "stack/StackTestSupport.h"
#include "support/Torture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>

namespace stacktest {
namespace {

const ::testing::Environment *const quiet = ::testing::AddGlobalTestEnvironment(new QuietLogs);

std::string CallIdOf(const std::string &text) { return SIPParser::SIPMessage(text).GetCallIdText(); }

auto WithCallId(const std::string &callId) {
  return [callId](SIPParser::SIPMessage &m) { return m.GetCallIdText() == callId; };
}

template <class E>
std::function<bool(E &)> EventWithCallId(const std::string &callId) {
  return [callId](E &e) { return e.GetMessage().GetCallIdText() == callId; };
}

// A valid OPTIONS from the peer to the user agent.
std::string Probe(const ScriptedPeer &peer, std::uint16_t uaPort, const std::string &callId) {
  return Request("OPTIONS", "sip:bob@127.0.0.1:" + std::to_string(uaPort), peer.Port(), "z9hG4bK" + callId, callId,
                 1);
}

TEST(HostileInput, TortureMessagesAreAnsweredOrDroppedAndNeverReachTheUserAgent) {
  ScriptedPeer peer;
  RecordingUserAgent ua;
  ASSERT_TRUE(ua.Start());
  const struct {
    const char *name;
    int code;  // 0: dropped without an answer
  } cases[] = {
      {"badvers", 505}, {"scalar02", 400}, {"mismatch01", 400}, {"badinv01", 400}, {"lwsruri", 400},
      {"scalarlg", 0},  {"bigcode", 0},    {"insuf", 0},
  };
  std::size_t probes = 0;
  for (const auto &c : cases) {
    const std::string bytes = testsupport::TortureBytes(c.name);
    ASSERT_FALSE(bytes.empty()) << c.name;
    const std::string callId = CallIdOf(bytes);
    peer.SendTo(ua.Port(), bytes);
    // A later request from the same peer: the stack has handled the torture
    // message by the time this one reaches the user agent.
    const std::string probeId = std::string("after-") + c.name + "@t";
    peer.SendTo(ua.Port(), Probe(peer, ua.Port(), probeId));
    ++probes;
    ASSERT_EQ(ua.WaitFor<SIP::SIPMessageArrival>(1, EventWithCallId<SIP::SIPMessageArrival>(probeId),
                                                 milliseconds(5000))
                  .size(),
              1u)
        << c.name;
    if (c.code != 0) {
      auto answers = peer.WaitFor(
          1, [&](SIPParser::SIPMessage &m) { return !m.IsRequest() && m.GetCallIdText() == callId; },
          milliseconds(5000));
      ASSERT_EQ(answers.size(), 1u) << c.name;
      EXPECT_EQ(answers[0].Message().GetStatusCode(), c.code) << c.name;
    }
    // Only the probes' own server transactions exist.
    EXPECT_EQ(ua.GetStack().GetTransactionCount(), probes) << c.name;
    if (!callId.empty()) {
      EXPECT_TRUE(ua.Events<SIP::SIPMessageArrival>(EventWithCallId<SIP::SIPMessageArrival>(callId)).empty())
          << c.name;
      EXPECT_TRUE(ua.Events<SIP::SIPUnknownTransaction>([&](SIP::SIPUnknownTransaction &e) {
                      return e.GetDirection() == 1 && e.GetMessage().GetCallIdText() == callId;
                    }).empty())
          << c.name;
    }
  }
  // Nothing but the answers went back to the peer.
  ASSERT_TRUE(FlushTransport(ua, peer));
  EXPECT_EQ(peer.Matching([](SIPParser::SIPMessage &m) { return !m.IsRequest(); }).size(), 5u);
}

// A request whose To cannot be printed so that it reads back as written is
// answered 400 with that To as it came (no tag), and never reaches the user
// agent.
TEST(HostileInput, AnUnreadableAddressIsAnswered400AsItCame) {
  ScriptedPeer peer;
  RecordingUserAgent ua;
  ASSERT_TRUE(ua.Start());
  const std::string callId = "unreadable-to@t";
  const std::string options =
      Replaced(Probe(peer, ua.Port(), callId), "To: <sip:bob@127.0.0.1>\r\n", "To: \"Bob\" <?subject=x>\r\n");
  peer.SendTo(ua.Port(), options);
  auto answers = peer.WaitFor(1, WithCallId(callId), milliseconds(5000));
  ASSERT_EQ(answers.size(), 1u);
  SIPParser::SIPMessage answer = answers[0].Message();
  EXPECT_EQ(answer.GetStatusCode(), 400);
  EXPECT_NE(answer.AsString().find("\r\nTo: \"Bob\" <?subject=x>\r\n"), std::string::npos) << answer.AsString();
  // The next request from the peer arrives; the refused one never did.
  const std::string probeId = "after-unreadable-to@t";
  peer.SendTo(ua.Port(), Probe(peer, ua.Port(), probeId));
  ASSERT_EQ(ua.WaitFor<SIP::SIPMessageArrival>(1, EventWithCallId<SIP::SIPMessageArrival>(probeId),
                                               milliseconds(5000))
                .size(),
            1u);
  EXPECT_TRUE(ua.Events<SIP::SIPMessageArrival>(EventWithCallId<SIP::SIPMessageArrival>(callId)).empty());
}

// The stack reads the key of each written message back for its write
// event: a Call-ID, branch or From tag holding "|" keeps its fields.
TEST(HostileInput, WriteEventsNameTheTransactionWhateverItsCallIdHolds) {
  ScriptedPeer peer;
  RecordingUserAgent ua;
  ua.SetHandler(AnswerRequests(200));
  ASSERT_TRUE(ua.Start());
  const struct {
    const char *callId;
    const char *branch;
  } cases[] = {{"a|b", "z9hG4bKw1"}, {"a|b|c|d|e", "z9hG4bKw2"}, {"a|b|c|d@127.0.0.1", "z9hG4bKw|3"},
               {"old|style", "w4"}, {"back\\slash", "z9hG4bKw5"}};
  for (const auto &c : cases) {
    const std::string options =
        Request("OPTIONS", "sip:bob@127.0.0.1:" + std::to_string(ua.Port()), peer.Port(), c.branch, c.callId, 1);
    peer.SendTo(ua.Port(), options);
    ASSERT_EQ(peer.WaitFor(1, WithCallId(c.callId), milliseconds(5000)).size(), 1u) << c.callId;
    auto writes = ua.WaitFor<SIP::SIPTransportWrite>(1, EventWithCallId<SIP::SIPTransportWrite>(c.callId),
                                                     milliseconds(5000));
    ASSERT_EQ(writes.size(), 1u) << c.callId;
    const SIPParser::TransactionId &id = writes[0]->GetTransactionId();
    EXPECT_EQ(id.GetPrefix(), "NIST") << c.callId;
    EXPECT_EQ(id.GetCallId(), c.callId);
    EXPECT_EQ(id.GetBranch(), c.branch) << c.callId;
    EXPECT_EQ(id.GetMethod(), "OPTIONS") << c.callId;
    auto arrivals = ua.Events<SIP::SIPMessageArrival>(EventWithCallId<SIP::SIPMessageArrival>(c.callId));
    ASSERT_EQ(arrivals.size(), 1u) << c.callId;
    EXPECT_EQ(arrivals[0]->GetTransactionId().AsString(), id.AsString());
  }
}

// Counts the 200s a peer receives, by Call-ID; the peer reads no more once
// this is gone (its responder would count into a destroyed object).
class Answers {
 public:
  explicit Answers(ScriptedPeer &peer) : peer_(peer) {
    peer.SetKeep(false);
    peer.SetResponder([this](ScriptedPeer &, const Datagram &d) {
      SIPParser::SIPMessage m = d.Message();
      if (m.IsRequest() || m.GetStatusCode() != 200) return;
      {
        std::lock_guard lock(mutex_);
        ++counts_[m.GetCallIdText()];
      }
      changed_.notify_all();
    });
  }
  std::size_t Count(const std::string &callId) {
    std::lock_guard lock(mutex_);
    auto it = counts_.find(callId);
    return it == counts_.end() ? 0 : it->second;
  }
  // Sends the request until its count reaches at least n, resending every
  // half second as a client transaction would; false after the limit.
  bool SendUntilAnswered(ScriptedPeer &peer, std::uint16_t port, const std::string &text, std::size_t n,
                         milliseconds limit = milliseconds(30000)) {
    const std::string callId = CallIdOf(text);
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
      peer.SendTo(port, text);
      std::unique_lock lock(mutex_);
      if (changed_.wait_for(lock, milliseconds(500), [&] { return counts_[callId] >= n; })) return true;
    }
    return false;
  }
  ~Answers() { peer_.Stop(); }

 private:
  ScriptedPeer &peer_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, std::size_t> counts_;
};

// Valid requests keep being answered while hostile datagrams pour in; once
// the transactions' time-outs have passed (time stepped by hand), no
// transaction is left and the heap is back where it started.
TEST(HostileInput, AStackUnderHostileDatagramsKeepsAnsweringAndReturnsToItsStartingState) {
  ScriptedPeer prober;
  ScriptedPeer attacker;
  Answers proberAnswers(prober);
  Answers attackerAnswers(attacker);

  RecordingUserAgent ua;
  ua.SetKeepEvents(false);
  ua.SetHandler(AnswerRequests(200));
  ASSERT_TRUE(ua.Start(2));
  SIP::SIPStack &stack = ua.GetStack();
  stack.StopTimerThread();  // the test steps time
  auto &collector = GC::Collector<SIPTransactions::SIPTransaction>::GetInstance();
  auto settled = [&] {
    return WaitUntil([&] { return stack.GetTransactionCount() == 0 && collector.GetStaleCount() == 0; },
                     milliseconds(15000));
  };

  // Warm up: requests answered and ended, so that everything the stack
  // builds once is there before the heap is measured.
  const std::uint16_t port = ua.Port();
  for (int i = 0; i < 5; ++i)
    ASSERT_TRUE(
        proberAnswers.SendUntilAnswered(prober, port, Probe(prober, port, "warm-" + std::to_string(i) + "@t"), 1));
  StepTime(stack, milliseconds(40000));
  ASSERT_TRUE(settled());
  const std::size_t heapBefore = plat::HeapInUse();

  // A valid request every 200 ms, each answered.
  std::atomic<bool> stop{false};
  std::atomic<int> probes{0};
  std::atomic<int> unanswered{0};
  std::thread probing([&] {
    for (int i = 0; !stop; ++i) {
      if (!proberAnswers.SendUntilAnswered(prober, port, Probe(prober, port, "probe-" + std::to_string(i) + "@t"), 1))
        ++unanswered;
      ++probes;
      std::this_thread::sleep_for(milliseconds(200));
    }
  });

  // The hostile datagrams: torture messages, requests no answer can be built
  // for or whose answers would be refused, and keys bent with "|".
  std::vector<std::string> hostile;
  for (const char *name : {"badvers", "scalar02", "scalarlg", "mismatch01", "badinv01", "lwsruri", "bigcode", "insuf"})
    hostile.push_back(testsupport::TortureBytes(name));
  auto attack = [&](int from, int to) {
    for (int round = from; round < to; ++round) {
      for (const std::string &bytes : hostile) attacker.SendTo(port, bytes);
      const std::string options = Probe(attacker, port, "hostile-" + std::to_string(round) + "@t");
      attacker.SendTo(port, Replaced(options, "From: <sip:alice@127.0.0.1>;tag=from1\r\n", ""));
      attacker.SendTo(port, Replaced(options, "To: <sip:bob@127.0.0.1>\r\n", ""));
      attacker.SendTo(port, Replaced(options, "CSeq: 1 OPTIONS", "CSeq: 1 INVITE"));
      attacker.SendTo(port, Replaced(options, "Call-ID: hostile-", "Call-ID: x|y|z|hostile-"));
      std::this_thread::sleep_for(milliseconds(2));
    }
  };

  // The request whose key once outlived its transaction: answered, its
  // transaction ended by timer J, then the same request again.
  const std::string bent = Probe(attacker, port, "a|b|c|d@127.0.0.1");
  attack(0, 300);
  ASSERT_TRUE(attackerAnswers.SendUntilAnswered(attacker, port, bent, 1));
  StepTime(stack, milliseconds(40000));
  attack(300, 600);
  ASSERT_TRUE(attackerAnswers.SendUntilAnswered(attacker, port, bent, 2));

  // The stack still answers valid requests.
  const int before = probes;
  ASSERT_TRUE(WaitUntil([&] { return probes >= before + 3; }, milliseconds(20000)));
  stop = true;
  probing.join();
  EXPECT_EQ(unanswered, 0) << "of " << probes << " valid requests";

  // Past every time-out: nothing is left of the traffic.
  StepTime(stack, milliseconds(40000));
  ASSERT_TRUE(settled()) << stack.GetTransactionCount() << " transactions left";
  EXPECT_EQ(stack.GetAckEntryCount(), 0u);
  EXPECT_EQ(stack.GetTimerCount(), 0u);
  EXPECT_TRUE(WaitUntil([&] { return stack.GetQueuedStackEventCount() == 0; }, milliseconds(5000)));
  const std::size_t heapAfter = plat::HeapInUse();
  EXPECT_LT(heapAfter, heapBefore + 1024 * 1024) << "heap grew from " << heapBefore << " to " << heapAfter;
}

}  // namespace
}  // namespace stacktest
