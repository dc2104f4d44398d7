// The key of a SIP transaction: Call-ID, top Via branch and CSeq method, and
// for branches without the RFC 3261 mark also the From tag and the CSeq
// number; optionally prefixed with the state-machine kind. Printed as its
// fields separated by "|" and read back from that text. Inside a field "|"
// and the backslash are written with a backslash before them, so whatever
// a message holds, its key reads back into the fields it was made of; keys
// of messages without these characters print plainly.
#pragma once

#include <ostream>
#include <string>

namespace SIPParser {

class SIPMessage;

class TransactionId {
 public:
  TransactionId() = default;
  // Reads a key text (Parse).
  explicit TransactionId(const std::string &key);
  // Takes the fields from the message; missing headers leave their fields
  // empty (and are traced).
  explicit TransactionId(const SIPMessage &message);
  TransactionId(const TransactionId &) = default;
  TransactionId &operator=(const TransactionId &) = default;
  virtual ~TransactionId() = default;

  void Assign(const TransactionId &other) { *this = other; }

  // Reads "call-id|branch|method", optionally preceded by a prefix field
  // and followed by "|from-tag|cseq"; an escaped "|" belongs to its field.
  // Empty fields count: every key this class prints reads back into the
  // same fields. A text with another number of fields changes nothing.
  void Parse(const std::string &key);

  virtual void PrintOn(std::ostream &os) const;
  std::string AsString() const;

  const std::string &GetCallId() const { return callId_; }
  const std::string &GetBranch() const { return branch_; }
  const std::string &GetMethod() const { return method_; }
  const std::string &GetPrefix() const { return prefix_; }
  void SetPrefix(const std::string &prefix) { prefix_ = prefix; }
  const std::string &GetFromTag() const { return fromTag_; }
  const std::string &GetCSeq() const { return cseq_; }
  // Set when the branch carries "z9hG4bK".
  bool IsRFC3261() const { return rfc3261_; }

 private:
  std::string callId_;
  std::string branch_;
  std::string method_;
  std::string prefix_;
  std::string fromTag_;
  std::string cseq_;
  bool rfc3261_ = false;
};

std::ostream &operator<<(std::ostream &os, const TransactionId &id);

}  // namespace SIPParser
