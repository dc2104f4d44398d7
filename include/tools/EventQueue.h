// A bounded work queue served by a fixed set of processor threads, each
// handing one event at a time to the queue's notifier. The queue does not
// own the events: what they point to, and who frees them, is agreed between
// the poster and the notifier.
#pragma once

#include "platform/Thread.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace EQ {

class EventQueue {
 public:
  // Called on a processor thread with the queue and the event as posted.
  using Notifier = std::function<void(EventQueue &queue, void *event)>;

  // One queued cell.
  struct QueueObject {
    void *event;
  };

  class QueueProcessor;

  // Starts processorCount threads, all named threadName with the given
  // stack size; at most maximum events wait at any time.
  EventQueue(Notifier notifier, unsigned processorCount, std::size_t stackSize, std::int32_t maximum,
             const std::string &threadName);
  // Delivers every event still queued, then ends the processors. May run on
  // one of the queue's own processor threads.
  ~EventQueue();

  EventQueue(const EventQueue &) = delete;
  EventQueue &operator=(const EventQueue &) = delete;

  // False when the queue already holds its maximum (the caller keeps the
  // event), or once the queue is being destroyed.
  bool PostEvent(void *event);

  // Waits for a count, then takes the head cell; none when the queue is
  // empty (a stop signal).
  std::optional<QueueObject> WaitForEvent();

  std::size_t GetSize() const;

  struct Core;

 private:
  std::shared_ptr<Core> core_;
  std::vector<std::unique_ptr<QueueProcessor>> processors_;
};

}  // namespace EQ
