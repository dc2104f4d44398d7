#include "transaction/SIPFiniteStateMachine.h"

#include "platform/Trace.h"
#include "transaction/InviteClientTransaction.h"
#include "transaction/InviteServerTransaction.h"
#include "transaction/NoneInviteClientTransaction.h"
#include "transaction/NoneInviteServerTransaction.h"

namespace SIPFSM {

SIPFiniteStateMachine::SIPFiniteStateMachine() : SIPTransactions::SIPTransactionManager(WorkerCount) {}

SIPTransactions::SIPTransaction *SIPFiniteStateMachine::CreateTransaction(const SIPParser::SIPMessage &,
                                                                          const SIPParser::TransactionId &id,
                                                                          std::int32_t type, Tools::Logger *) {
  const SIPParser::TransactionId key(id.AsString());
  switch (type) {
    case SIPTransactions::SIPTransaction::ICT: return new InviteClientTransaction(key, this);
    case SIPTransactions::SIPTransaction::IST: return new InviteServerTransaction(key, this);
    case SIPTransactions::SIPTransaction::NICT: return new NoneInviteClientTransaction(key, this);
    case SIPTransactions::SIPTransaction::NIST: return new NoneInviteServerTransaction(key, this);
  }
  plat::AssertionFailed(__FILE__, __LINE__, "Unknown transaction type");
  return nullptr;
}

}  // namespace SIPFSM
