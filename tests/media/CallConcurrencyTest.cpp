// A call driven from several threads at once: both parties connecting (and
// so opening media toward each other) at the same moment, and calls cleared
// synchronously one after another while their release threads still run.
#include "MediaTestSupport.h"

#include <gtest/gtest.h>

using namespace mediatest;

namespace {

constexpr unsigned Audio = OpalMediaFormat::DefaultAudioSessionID;

// Runs each action on a thread of its own, all let go together. False when
// they have not all returned within the limit: the threads are then left
// where they are stuck.
bool RunTogether(const std::vector<std::function<void()>> &actions, std::chrono::seconds limit) {
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t waiting = 0, finished = 0;
    bool go = false;
  };
  auto state = std::make_shared<State>();
  std::vector<std::thread> threads;
  for (auto &action : actions) {
    threads.emplace_back([state, action, count = actions.size()] {
      {
        std::unique_lock<std::mutex> lock(state->mutex);
        if (++state->waiting == count) state->go = true;
        state->changed.notify_all();
        state->changed.wait(lock, [&] { return state->go; });
      }
      action();
      std::lock_guard<std::mutex> lock(state->mutex);
      ++state->finished;
      state->changed.notify_all();
    });
  }
  bool all;
  {
    std::unique_lock<std::mutex> lock(state->mutex);
    all = state->changed.wait_for(lock, limit, [&] { return state->finished == actions.size(); });
  }
  for (auto &t : threads) {
    if (all) t.join();
    else t.detach();
  }
  return all;
}

// The user answers on the PC side just as the far end's connection
// completes: each party opens its source toward the other and the other's
// sink, from opposite ends. Each direction opens once, and neither side
// waits on a lock the other holds.
TEST(CallConcurrency, BothPartiesConnectingAtOnceOpenEachDirectionOnce) {
  auto phone = std::make_unique<Phone>(OpalMediaFormat(OPAL_G711_ULAW_64K), plat::PSoundChannel::NullAudioDevice,
                                       plat::PSoundChannel::NullAudioDevice);
  constexpr int Rounds = 20;
  for (int round = 0; round < Rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::shared_ptr<NetConnection> net = phone->net->Incoming();
    ASSERT_TRUE(net);
    std::string pcToken;
    {
      std::lock_guard<std::mutex> lock(phone->pcss->mutex);
      pcToken = phone->pcss->incomingToken;
    }
    std::shared_ptr<OpalConnection> pc = phone->pcss->GetConnectionWithLock(pcToken);
    ASSERT_TRUE(pc);
    TestPCSSEndPoint *pcss = phone->pcss;
    const bool finished = RunTogether({[pcss, pcToken] { pcss->AcceptIncomingConnection(pcToken); },
                                       [net] { net->SetConnected(); }},
                                      std::chrono::seconds(30));
    if (!finished) {
      ADD_FAILURE() << "connecting both parties at once deadlocked";
      (void)phone.release();  // its locks are held by the stuck threads
      return;
    }
    EXPECT_EQ(round + 1, phone->established.load());
    for (OpalConnection *c : {pc.get(), static_cast<OpalConnection *>(net.get())}) {
      EXPECT_EQ(2u, c->GetMediaStreams().size()) << *c;
      OpalMediaStream *source = c->GetMediaStream(Audio, true);
      ASSERT_TRUE(source) << *c;
      EXPECT_TRUE(source->GetPatch()) << *c;
      EXPECT_TRUE(c->GetMediaStream(Audio, false)) << *c;
    }
    const std::string token = net->GetCall().GetToken();
    net.reset();
    pc.reset();
    EXPECT_TRUE(phone->ClearCallSynchronous(token));
  }
}

// The waiter's sync point lives on its stack and goes the moment the wait
// returns, while the release thread that signalled it may still be inside
// the signal. Calls with and without media running.
TEST(CallConcurrency, ManyCallsClearedSynchronouslyOneAfterAnother) {
  Phone phone(OpalMediaFormat(OPAL_G711_ULAW_64K), plat::PSoundChannel::NullAudioDevice,
              plat::PSoundChannel::NullAudioDevice);
  constexpr std::size_t Rounds = 40;
  for (std::size_t round = 0; round < Rounds; ++round) {
    std::string token;
    ASSERT_TRUE(phone.SetUpCall("pc:*", "net:B", token));
    if (round % 2) {
      // The far end answers: the media opens and runs until the clearing.
      auto net = phone.net->Last();
      ASSERT_TRUE(net);
      net->SetConnected();
    }
    EXPECT_TRUE(phone.ClearCallSynchronous(token, OpalConnection::EndedByLocalUser)) << round;
    EXPECT_FALSE(phone.HasCall(token)) << round;
  }
  EXPECT_EQ(int(Rounds / 2), phone.established.load());
  std::lock_guard<std::mutex> lock(phone.mutex);
  ASSERT_EQ(Rounds, phone.clearedReasons.size());
  for (auto reason : phone.clearedReasons) EXPECT_EQ(OpalConnection::EndedByLocalUser, reason);
}

}  // namespace
