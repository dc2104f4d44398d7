// Name look-ups off the stack's threads: a few "Resolver" threads, started
// when there is work, run look-ups that may wait on a name server and then
// hand the result on, on the same thread.
//
// A look-up holds only values of its own: the resolver never waits for one
// under way, so a look-up that outlives the resolver finishes on its own and
// touches nothing else. What is to be done with its result is kept here and
// dropped, on the closing thread, once the resolver is closed.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace SIPTransports {

class SIPResolver {
 public:
  using Lookup = std::function<void()>;
  using Done = std::function<void()>;

  static constexpr std::size_t MaxThreads = 4;
  static constexpr const char *ThreadName = "Resolver";

  SIPResolver();
  ~SIPResolver();
  SIPResolver(const SIPResolver &) = delete;
  SIPResolver &operator=(const SIPResolver &) = delete;

  // Runs lookup on a resolver thread, then done there. False (and nothing
  // runs) once closed, or when no thread could be started.
  bool Submit(Lookup lookup, Done done);
  // From now on nothing is handed on: what is queued or still looking is
  // dropped, and a result being handed on right now finishes first (unless
  // the caller is that very thread). Closing twice is harmless.
  void Close();

  // Look-ups queued or under way.
  std::size_t GetPendingCount() const;

 private:
  struct State;
  static void Serve(const std::shared_ptr<State> &state);

  std::shared_ptr<State> state_;
};

}  // namespace SIPTransports
