#include "engine/ToneLoop.h"

#include "platform/Thread.h"
#include "platform/Trace.h"

namespace Tlx {

// Shared by the owner and the loop thread, whichever lets go last frees it.
struct ToneLoop::State {
  std::shared_ptr<MS::VoiceFile> clip;
  mutable std::mutex mutex;
  mutable std::condition_variable ended;
  bool started = false;  // the tone's flag
  bool running = false;  // a loop runs
};

ToneLoop::ToneLoop(std::shared_ptr<MS::VoiceFile> clip) : clip_(std::move(clip)), state_(std::make_shared<State>()) {
  state_->clip = clip_;
}

ToneLoop::~ToneLoop() {
  Stop();
  if (!WaitForEnd(EndWait))
    PLAT_TRACE(1, "Tone " + clip_->GetName() + " still playing at release; its loop ends on its own");
}

void ToneLoop::Start() {
  std::lock_guard lock(state_->mutex);
  if (state_->started) return;
  state_->started = true;
  if (state_->running) return;  // the loop of the last start picks this one up
  state_->running = true;
  auto state = state_;
  if (!plat::Thread::Spawn([state] { Loop(state); }, "", LoopStackSize)) {
    PLAT_TRACE(1, "Tone " + clip_->GetName() + ": cannot start its thread");
    state_->started = false;
    state_->running = false;
    state_->ended.notify_all();
  }
}

void ToneLoop::Stop() {
  std::lock_guard lock(state_->mutex);
  state_->started = false;
  // Under the lock: a loop that saw the flag set has taken its ticket, so
  // this stop reaches the play it is about to start.
  state_->clip->Stop();
}

void ToneLoop::Run() {
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->started || state_->running) return;
    state_->running = true;
  }
  Loop(state_);
}

void ToneLoop::Loop(const std::shared_ptr<State> &state) {
  for (;;) {
    MS::VoiceFile::Ticket ticket;
    {
      std::lock_guard lock(state->mutex);
      if (!state->started) {
        state->running = false;
        state->ended.notify_all();
        return;
      }
      ticket = state->clip->TakeTicket();
    }
    state->clip->Play(ticket);
  }
}

bool ToneLoop::IsStarted() const {
  std::lock_guard lock(state_->mutex);
  return state_->started;
}

bool ToneLoop::IsRunning() const {
  std::lock_guard lock(state_->mutex);
  return state_->running;
}

bool ToneLoop::WaitForEnd(std::chrono::milliseconds limit) const {
  std::unique_lock lock(state_->mutex);
  return state_->ended.wait_for(lock, limit, [&] { return !state_->running; });
}

}  // namespace Tlx
