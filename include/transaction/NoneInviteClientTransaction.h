// The non-INVITE client transaction of RFC 3261 section 17.1.2 over UDP. Its
// timers start when the transport has written the request (the echo).
#pragma once

#include "transaction/SIPTransaction.h"

namespace SIPFSM {

class NoneInviteClientTransaction : public SIPTransactions::SIPTransaction {
 public:
  enum State : std::int32_t { Idle = 0, Trying, Proceeding, Completed, Terminated };

  NoneInviteClientTransaction(const SIPParser::TransactionId &id, SIPTransactions::SIPTransactionManager *manager);

  void OnTimerExpire(const SIPTransactions::SIPTimerEvent &timer) override;
  void OnMessage(const SIPParser::SIPMessage &message, bool echo) override;
  void OnTransportError(const SIPParser::SIPMessage &message) override;

  virtual void OnIdle(const SIPParser::SIPMessage &message, bool echo);
  virtual void OnTrying(const SIPParser::SIPMessage &message, bool echo);
  virtual void OnProceeding(const SIPParser::SIPMessage &message, bool echo);
  virtual void OnCompleted(const SIPParser::SIPMessage &message, bool echo);

 private:
  void Complete(const SIPParser::SIPMessage &response);

  bool started_ = false;
};

}  // namespace SIPFSM
