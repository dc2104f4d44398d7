// The INVITE server transaction of RFC 3261 section 17.2.1 over UDP: 100
// Trying at once, the user agent's responses, retransmission of a failure
// response until its ACK.
#pragma once

#include "transaction/SIPTransaction.h"

#include <optional>
#include <string>

namespace SIPFSM {

class InviteServerTransaction : public SIPTransactions::SIPTransaction {
 public:
  enum State : std::int32_t { Idle = 0, Proceeding = 2, Completed = 3, Confirmed = 4, Terminated = 5 };

  InviteServerTransaction(const SIPParser::TransactionId &id, SIPTransactions::SIPTransactionManager *manager);

  void OnTimerExpire(const SIPTransactions::SIPTimerEvent &timer) override;
  void OnMessage(const SIPParser::SIPMessage &message, bool echo) override;
  // The written copies of its responses only make its log lines.
  bool WantsWrittenCopy() const override;
  void OnFinal() override;

  virtual void OnIdle(const SIPParser::SIPMessage &message, bool echo);
  virtual void OnProceeding(const SIPParser::SIPMessage &message, bool echo);
  virtual void OnCompleted(const SIPParser::SIPMessage &message, bool echo);
  virtual void OnConfirmed(const SIPParser::SIPMessage &message, bool echo);

  // False (and nothing sent) when no response can be built for the INVITE.
  bool Send100Trying(const SIPParser::SIPMessage &invite);

  const SIPParser::SIPMessage &GetLastResponse() const { return lastResponse_ ? *lastResponse_ : NoMessage(); }

  // False for a top Via that cannot be answered: none, an empty host,
  // "0.0.0.0", or a host that begins with a digit but is no valid address.
  static bool IsAnswerableVia(const SIPParser::SIPMessage &request);

 private:
  void TakeResponse(const SIPParser::SIPMessage &response);
  // Keeps the final response and the INVITE in their compact form.
  void KeepCompact();

  // Made only when the first response comes: most server transactions
  // never need an empty one.
  SIPParser::SIPMessage &LastResponse() {
    if (!lastResponse_) lastResponse_.emplace();
    return *lastResponse_;
  }

  std::optional<SIPParser::SIPMessage> lastResponse_;
  // The key of its entry in the ACK table, once it has one.
  std::string ackKey_;
  bool scramble_ = false;
};

}  // namespace SIPFSM
