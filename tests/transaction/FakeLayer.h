// A transaction layer without transports: every message a transaction sends,
// passes up or reports is recorded, and the test plays the transport (the
// echo of a written message, received messages).
#pragma once

#include "stack/StackTestSupport.h"
#include "transaction/SIPFiniteStateMachine.h"
#include "transaction/SIPTransaction.h"

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace stacktest {

class FakeLayer : public SIPFSM::SIPFiniteStateMachine {
 public:
  struct Record {
    SIPParser::SIPMessage message;
    std::string key;
    std::int32_t kind = 0;  // timer kind for reports, direction for unknown transactions
  };

  ~FakeLayer() override { StopTransactionLayer(); }

  void SendToTransport(const SIPParser::SIPMessage &message, SIPTransactions::SIPTransaction &t) override {
    Add(sent_, Record{message, t.GetKey(), 0});
  }
  void OnMessageArrival(const SIPParser::SIPMessage &message, SIPTransactions::SIPTransaction &t) override {
    Add(up_, Record{message, t.GetKey(), 0});
  }
  void OnTimerExpire(const SIPTransactions::SIPTimerEvent &timer, SIPTransactions::SIPTransaction &t) override {
    Add(reports_, Record{SIPParser::SIPMessage(), t.GetKey(), timer.GetKind()});
  }
  void OnUnknownTransaction(const SIPParser::SIPMessage &message, std::int32_t direction) override {
    Add(unknown_, Record{message, std::string(), direction});
  }

  // The user agent sends a message.
  int Send(const std::string &text) {
    SIPParser::TransactionId id;
    return ProcessMessage(SIPParser::SIPMessage(text), id, false, nullptr);
  }
  // The network delivers a message.
  int Receive(const std::string &text) {
    SIPParser::TransactionId id;
    return ProcessMessage(SIPParser::SIPMessage(text), id, true, nullptr);
  }
  // The transport reports a message written.
  int Echo(const SIPParser::SIPMessage &message) {
    SIPParser::SIPMessage copy(message);
    copy.SetInternalHeader("RETRANSMISSION", "TRUE");
    SIPParser::TransactionId id;
    return ProcessMessage(copy, id, false, nullptr);
  }

  std::vector<Record> Sent(std::size_t atLeast = 0, milliseconds limit = milliseconds(2000)) {
    return Wait(sent_, atLeast, limit);
  }
  std::vector<Record> Up(std::size_t atLeast = 0, milliseconds limit = milliseconds(2000)) {
    return Wait(up_, atLeast, limit);
  }
  std::vector<Record> Reports(std::size_t atLeast = 0, milliseconds limit = milliseconds(2000)) {
    return Wait(reports_, atLeast, limit);
  }
  std::vector<Record> Unknown(std::size_t atLeast = 0, milliseconds limit = milliseconds(2000)) {
    return Wait(unknown_, atLeast, limit);
  }

  // Waits until the transaction under the key has processed everything
  // queued so far and is in the state.
  bool WaitState(const std::string &key, std::int32_t state, milliseconds limit = milliseconds(2000)) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
      auto ref = FindTransaction(key);
      if (ref && ref->GetState() == state && ref->GetQueuedEventCount() == 0) return true;
      std::this_thread::sleep_for(milliseconds(5));
    }
    return false;
  }
  bool WaitGone(const std::string &key, milliseconds limit = milliseconds(2000)) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
      if (!HasTransaction(key)) return true;
      std::this_thread::sleep_for(milliseconds(5));
    }
    return false;
  }

 private:
  void Add(std::vector<Record> &list, Record record) {
    {
      std::lock_guard lock(mutex_);
      list.push_back(std::move(record));
    }
    changed_.notify_all();
  }
  std::vector<Record> Wait(std::vector<Record> &list, std::size_t atLeast, milliseconds limit) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [&] { return list.size() >= atLeast; });
    return list;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Record> sent_, up_, reports_, unknown_;
};

}  // namespace stacktest
