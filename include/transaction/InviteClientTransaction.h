// The INVITE client transaction of RFC 3261 section 17.1.1 over UDP. Its
// timers start when the transport has written the INVITE (the echo).
#pragma once

#include "transaction/SIPTransaction.h"

namespace SIPFSM {

class InviteClientTransaction : public SIPTransactions::SIPTransaction {
 public:
  enum State : std::int32_t { Idle = 0, Calling, Proceeding, Completed, Accepted, Terminated };

  InviteClientTransaction(const SIPParser::TransactionId &id, SIPTransactions::SIPTransactionManager *manager);

  void OnTimerExpire(const SIPTransactions::SIPTimerEvent &timer) override;
  void OnMessage(const SIPParser::SIPMessage &message, bool echo) override;
  void OnTransportError(const SIPParser::SIPMessage &message) override;

  virtual void OnIdle(const SIPParser::SIPMessage &message, bool echo);
  virtual void OnCalling(const SIPParser::SIPMessage &message, bool echo);
  virtual void OnProceeding(const SIPParser::SIPMessage &message, bool echo);
  virtual void OnCompleted(const SIPParser::SIPMessage &message, bool echo);
  virtual void OnAccepted(const SIPParser::SIPMessage &message, bool echo);

  // Sends the ACK for a final response of 300 or more.
  void SendAck(const SIPParser::SIPMessage &response);

 private:
  bool sent_ = false;
};

}  // namespace SIPFSM
