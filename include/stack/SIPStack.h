// The stack object: joins the transaction layer to the transports and to the
// user agent. It sends what transactions hand it, feeds every transport event
// (read, written, not written) into the transaction layer on the transport's
// own thread, and turns what the transactions report into stack events on
// one queue. Through its bases it is also the timer thread and owns the ten
// transaction workers.
#pragma once

#include "platform/Sync.h"
#include "stack/SIPMessageCheck.h"
#include "stack/SIPStackEvent.h"
#include "tools/HandOffQueue.h"
#include "transaction/SIPFiniteStateMachine.h"
#include "transport/SIPTransportEvent.h"
#include "transport/SIPTransportManager.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>

namespace SIP {

class SIPStack : public SIPFSM::SIPFiniteStateMachine {
 public:
  // Transport selectors of outgoing events.
  static constexpr std::int32_t SelectAny = 0;
  static constexpr std::int32_t SelectUDP = 3;
  static constexpr std::int32_t SelectTCP = 9;
  static constexpr std::int32_t SelectTLS = 14;

  // Starts the timer thread, the transaction workers and the cleaner; builds
  // the transport manager. No socket is opened.
  SIPStack();
  ~SIPStack() override;

  void OnUnknownTransaction(const SIPParser::SIPMessage &message, std::int32_t direction) override;
  void OnMessageArrival(const SIPParser::SIPMessage &message, SIPTransactions::SIPTransaction &transaction) override;
  void SendToTransport(const SIPParser::SIPMessage &message, SIPTransactions::SIPTransaction &transaction) override;
  void OnTimerExpire(const SIPTransactions::SIPTimerEvent &timer,
                     SIPTransactions::SIPTransaction &transaction) override;

  // Queues a copy, stamped with its own transaction id, on a transport; for
  // messages sent outside any transaction.
  virtual bool TransportWrite(const SIPParser::SIPMessage &message, std::int32_t selector);
  // The receive path: a transport read, wrote or failed to write a message.
  virtual void OnTransportEvent(std::unique_ptr<SIPTransports::SIPTransportEvent> event);

  // A thread that takes stack events for as long as it runs (a user-agent
  // worker) holds one of these meanwhile: events posted while it works wait
  // for it instead of waking another worker.
  class EventTaker {
   public:
    explicit EventTaker(SIPStack &stack) : taker_(stack.eventQueue_) {}

   private:
    Tools::HandOffQueue<std::unique_ptr<SIPStackEvent>>::Taker taker_;
  };

  // Waits for the next stack event; null after a wake-up without one.
  std::unique_ptr<SIPStackEvent> DequeueStackEvent();
  // The same with a time limit; null also when nothing came in time.
  std::unique_ptr<SIPStackEvent> DequeueStackEvent(std::chrono::milliseconds limit);

  // The longest Terminate waits for the transactions to pass on what they
  // were handed before it: only a transaction worker that hangs makes it
  // wait that long, since work arriving meanwhile is not waited for.
  static constexpr std::chrono::milliseconds QueuedWorkLimit{5000};

  // Posts one exit event per worker behind the events already queued, lets
  // the transactions pass on to the transports what they were handed before
  // the call (not what arrives meanwhile; QueuedWorkLimit at most), then
  // closes the transports, which send what they hold first.
  void Terminate(std::int32_t workerCount);

  SIPTransports::SIPTransportManager &GetTransportManager() { return *transportManager_; }
  std::size_t GetQueuedStackEventCount();

  // The transport selector of a message's SENDPROTO: "UDP" 3, "TCP" 9, "TLS" 14, else 0.
  static std::int32_t SelectorFor(const SIPParser::SIPMessage &message);
  // The selector of the transport a message came in on (its RCVTRAN).
  static std::int32_t SelectorOfSource(const SIPParser::SIPMessage &message);

 private:
  // Queues the event; a sleeping worker wakes only when no awake one will take it.
  void PostEvent(std::unique_ptr<SIPStackEvent> event);
  bool WillLog();
  // A received message the check refused: answered with its status when an
  // answer can be built, otherwise dropped; logged either way.
  void Refuse(SIPParser::SIPMessage &message, const SIPMessageCheck &check);

  std::unique_ptr<SIPTransports::SIPTransportManager> transportManager_;
  plat::Mutex stackMutex_;
  Tools::HandOffQueue<std::unique_ptr<SIPStackEvent>> eventQueue_;
};

}  // namespace SIP
