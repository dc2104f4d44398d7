/*
 * Creates the four transaction kinds for a manager that is built with WorkerCount.
 * CreateTransaction maps each type code to its concrete class and gives it the id and this
 * manager; the message and logger arguments are not used. An unknown type reports an assertion
 * failure and returns nullptr.
 */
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
  // The id is taken as it is: it names the transaction exactly as the
  // manager files it.
  switch (type) {
    // The object is returned as a raw pointer from new; the caller receives it.
    case SIPTransactions::SIPTransaction::ICT: return new InviteClientTransaction(id, this);
    case SIPTransactions::SIPTransaction::IST: return new InviteServerTransaction(id, this);
    case SIPTransactions::SIPTransaction::NICT: return new NoneInviteClientTransaction(id, this);
    case SIPTransactions::SIPTransaction::NIST: return new NoneInviteServerTransaction(id, this);
  }
  // Reached only when no case matched; if AssertionFailed returns, the caller gets nullptr.
  plat::AssertionFailed(__FILE__, __LINE__, "Unknown transaction type");
  return nullptr;
}

}  // namespace SIPFSM
