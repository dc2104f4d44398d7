// One looping call-progress tone: while started, a clip is played again and
// again on a short-lived thread of its own.
//
// There is never more than one loop: a start while the loop of an earlier
// start is still finishing its frame lets that loop carry on. A stop always
// ends the loop within a frame, whenever it comes. The loop holds the clip
// and its own state, so neither is freed while a thread still plays them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "engine/VoiceFile.h"

namespace Tlx {

class ToneLoop {
 public:
  // The limit a destructor waits for a loop to end.
  static constexpr std::chrono::milliseconds EndWait{2000};
  // Stack size asked for the loop thread.
  static constexpr std::size_t LoopStackSize = 10000;

  explicit ToneLoop(std::shared_ptr<MS::VoiceFile> clip);
  // Stops the tone and waits a while for its loop to end.
  ~ToneLoop();
  ToneLoop(const ToneLoop &) = delete;
  ToneLoop &operator=(const ToneLoop &) = delete;

  // Nothing when already started; else starts the tone on a new thread
  // (or lets a loop still running carry on).
  void Start();
  // Ends the tone: the clip stops after the frame being written and the
  // loop ends.
  void Stop();
  // The loop itself, on the calling thread: plays the clip again and again
  // while the tone is started. Returns at once when it is not started or
  // another loop runs.
  void Run();

  bool IsStarted() const;
  // True while a loop runs.
  bool IsRunning() const;
  // Waits until no loop runs; false at the limit.
  bool WaitForEnd(std::chrono::milliseconds limit) const;

  const std::shared_ptr<MS::VoiceFile> &GetClip() const { return clip_; }

 private:
  struct State;
  static void Loop(const std::shared_ptr<State> &state);

  std::shared_ptr<MS::VoiceFile> clip_;
  std::shared_ptr<State> state_;
};

}  // namespace Tlx
