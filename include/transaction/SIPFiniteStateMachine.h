// The transaction manager with ten workers that builds the four RFC 3261
// state machines.
#pragma once

#include "transaction/SIPTransactionManager.h"

namespace SIPFSM {

class SIPFiniteStateMachine : public SIPTransactions::SIPTransactionManager {
 public:
  static constexpr std::int32_t WorkerCount = 10;

  SIPFiniteStateMachine();

  SIPTransactions::SIPTransaction *CreateTransaction(const SIPParser::SIPMessage &message,
                                                     const SIPParser::TransactionId &id, std::int32_t type,
                                                     Tools::Logger *logger) override;
};

}  // namespace SIPFSM
