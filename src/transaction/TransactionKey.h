// The transaction id of a message, for the transaction layer and the stack.
#pragma once

#include "parser/SIPMessage.h"
#include "parser/TransactionId.h"

namespace SIPTransactions {

inline SIPParser::TransactionId TransactionIdOf(const SIPParser::SIPMessage &message) {
  return SIPParser::TransactionId(message);
}

}  // namespace SIPTransactions
