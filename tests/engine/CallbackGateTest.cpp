// The handler gate: closing waits for the handler under way on another
// thread, and no pass is handed out after.
#include "engine/CallbackGate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

TEST(CallbackGate, CloseWaitsForTheHandlerUnderWayThenRefuses) {
  OPAL::CallbackGate gate;
  std::atomic<bool> inside{false};
  std::atomic<bool> left{false};
  std::atomic<bool> release{false};
  std::thread handler([&] {
    const OPAL::CallbackGate::Pass pass = gate.Enter();
    ASSERT_TRUE(pass);
    inside = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    left = true;
  });
  while (!inside) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::thread closer([&] { gate.Close(); });
  // Close holds until the pass comes back; from its start no pass is given.
  while (gate.IsOpen()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_FALSE(gate.Enter());
  release = true;
  closer.join();
  EXPECT_TRUE(left);
  handler.join();
  EXPECT_FALSE(gate.Enter());
  gate.Close();  // again: nothing to wait for
}

}  // namespace
