#include "parser/TransactionId.h"

#include "parser/Identifiers.h"
#include "parser/SIPMessage.h"
#include "platform/Strings.h"
#include "platform/Trace.h"

#include <mutex>
#include <string>
#include <vector>

namespace SIPParser {

namespace {

constexpr char kSeparator = '|';
constexpr char kEscape = '\\';

// A field as it stands in the key: the separator and the escape character
// are each preceded by the escape character, so that no field text can
// move the borders between fields.
void PrintField(std::string &out, const std::string &field) {
  for (char c : field) {
    if (c == kSeparator || c == kEscape) out += kEscape;
    out += c;
  }
}

// The fields of a key text, split at the separators that are not escaped,
// each with its escapes undone. An escape character at the very end stands
// for itself.
std::vector<std::string> SplitKey(const std::string &key) {
  std::vector<std::string> fields(1);
  for (std::size_t i = 0; i < key.size(); ++i) {
    const char c = key[i];
    if (c == kEscape && i + 1 < key.size()) {
      fields.back().push_back(key[++i]);
    } else if (c == kSeparator) {
      fields.emplace_back();
    } else {
      fields.back().push_back(c);
    }
  }
  return fields;
}

void Trace(int line, const char *what) {
  if (plat::Trace::CanTrace(10))
    plat::Trace::Write(10, "TransactionId", line, std::string("Parser\tTransactionId::operator=() - ") + what);
}

}  // namespace

TransactionId::TransactionId(const std::string &key) { Parse(key); }

TransactionId::TransactionId(const SIPMessage &message) {
  std::lock_guard lock(SIPMessage::GetMessageLock());

  if (message.HasCallId())
    callId_ = message.GetCallIdText();
  else
    Trace(186, "No Call-ID present in message");
  if (callId_.empty()) Trace(194, "No Call-ID present in message");

  // Read in place: the list stays as it is while the lock is held.
  const std::vector<Via> &vias = message.GetViaList();
  if (!vias.empty()) {
    branch_ = vias.front().GetBranch();
    if (branch_.empty()) Trace(207, "No Branch Paramemter in Via present in message");
  } else {
    Trace(200, "No Via present in message");
  }
  if (branch_.find(BranchMagicCookie) != std::string::npos) rfc3261_ = true;

  if (message.HasCSeq())
    method_ = plat::ToUpper(message.GetCSeqMethod());
  else
    Trace(218, "No CSeq present in message");
  if (method_.empty()) Trace(227, "No CSeq Method present in message");

  if (!rfc3261_) {
    cseq_ = std::to_string(message.GetCSeqNumber());
    if (message.HasFrom()) {
      fromTag_ = message.GetFromTag();
      if (fromTag_.empty()) Trace(241, "No FROM Tag present in message");
    }
  }
}

void TransactionId::Parse(const std::string &key) {
  const std::vector<std::string> f = SplitKey(key);
  // Three fields, or four with the prefix first; five or six with the
  // From tag and the CSeq number last.
  const std::size_t n = f.size();
  if (n < 3 || n > 6) return;
  const std::size_t first = (n == 4 || n == 6) ? 1 : 0;
  if (first == 1) prefix_ = f[0];
  callId_ = f[first];
  branch_ = f[first + 1];
  method_ = f[first + 2];
  if (n >= 5) {
    fromTag_ = f[first + 3];
    cseq_ = f[first + 4];
  }
  if (branch_.find(BranchMagicCookie) == std::string::npos) rfc3261_ = false;
}

void TransactionId::PrintOn(std::ostream &os) const { os << AsString(); }

std::string TransactionId::AsString() const {
  // Built in place, not through a stream: a key is printed several times
  // for every message the stack handles.
  std::string out;
  out.reserve(prefix_.size() + callId_.size() + branch_.size() + method_.size() + fromTag_.size() + cseq_.size() + 8);
  if (!prefix_.empty()) {
    PrintField(out, prefix_);
    out += kSeparator;
  }
  PrintField(out, callId_);
  out += kSeparator;
  PrintField(out, branch_);
  out += kSeparator;
  PrintField(out, method_);
  if (!rfc3261_ && !fromTag_.empty() && !cseq_.empty()) {
    out += kSeparator;
    PrintField(out, fromTag_);
    out += kSeparator;
    PrintField(out, cseq_);
  }
  return out;
}

std::ostream &operator<<(std::ostream &os, const TransactionId &id) {
  id.PrintOn(os);
  return os;
}

}  // namespace SIPParser
