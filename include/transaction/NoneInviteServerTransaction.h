// The non-INVITE server transaction of RFC 3261 section 17.2.2 over UDP.
#pragma once

#include "transaction/SIPTransaction.h"

#include <optional>

namespace SIPFSM {

class NoneInviteServerTransaction : public SIPTransactions::SIPTransaction {
 public:
  enum State : std::int32_t { Idle = 0, Trying, Proceeding, Completed, Terminated };

  NoneInviteServerTransaction(const SIPParser::TransactionId &id, SIPTransactions::SIPTransactionManager *manager);

  void OnTimerExpire(const SIPTransactions::SIPTimerEvent &timer) override;
  void OnMessage(const SIPParser::SIPMessage &message, bool echo) override;
  // The written copies of its responses only make its log lines.
  bool WantsWrittenCopy() const override;

  virtual void OnIdle(const SIPParser::SIPMessage &message, bool echo);
  virtual void OnTrying(const SIPParser::SIPMessage &message, bool echo);
  virtual void OnProceeding(const SIPParser::SIPMessage &message, bool echo);
  virtual void OnCompleted(const SIPParser::SIPMessage &message, bool echo);

  const SIPParser::SIPMessage &GetLastResponse() const { return lastResponse_ ? *lastResponse_ : NoMessage(); }

 private:
  void Answer(const SIPParser::SIPMessage &response);

  // Made only when the first response comes: most server transactions
  // never need an empty one.
  SIPParser::SIPMessage &LastResponse() {
    if (!lastResponse_) lastResponse_.emplace();
    return *lastResponse_;
  }

  std::optional<SIPParser::SIPMessage> lastResponse_;
  bool scramble_ = false;
};

}  // namespace SIPFSM
