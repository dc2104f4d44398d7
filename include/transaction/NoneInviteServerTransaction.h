// The non-INVITE server transaction of RFC 3261 section 17.2.2 over UDP.
#pragma once

#include "transaction/SIPTransaction.h"

namespace SIPFSM {

class NoneInviteServerTransaction : public SIPTransactions::SIPTransaction {
 public:
  enum State : std::int32_t { Idle = 0, Trying, Proceeding, Completed, Terminated };

  NoneInviteServerTransaction(const SIPParser::TransactionId &id, SIPTransactions::SIPTransactionManager *manager);

  void OnTimerExpire(const SIPTransactions::SIPTimerEvent &timer) override;
  void OnMessage(const SIPParser::SIPMessage &message, bool echo) override;

  virtual void OnIdle(const SIPParser::SIPMessage &message, bool echo);
  virtual void OnTrying(const SIPParser::SIPMessage &message, bool echo);
  virtual void OnProceeding(const SIPParser::SIPMessage &message, bool echo);
  virtual void OnCompleted(const SIPParser::SIPMessage &message, bool echo);

  const SIPParser::SIPMessage &GetLastResponse() const { return lastResponse_; }

 private:
  void Answer(const SIPParser::SIPMessage &response);

  SIPParser::SIPMessage lastResponse_;
  bool scramble_ = false;
};

}  // namespace SIPFSM
