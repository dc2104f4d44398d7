/*
 * Judges each received SIP message before the stack acts on it. The verdict either passes it,
 * answers a request with an error status, or drops it, and carries a reason for the log. Received
 * sends requests and responses to separate sequences of checks, where the first failing check
 * decides. Refuse turns a request's fault into a drop for an ACK or for a request lacking the
 * headers a response is built from.
 */
#include "stack/SIPMessageCheck.h"

#include "parser/CSeq.h"
#include "parser/Methods.h"
#include "parser/StartLine.h"
#include "parser/StatusCodes.h"
#include "parser/Via.h"
#include "platform/Strings.h"

#include <cctype>
#include <string>
#include <vector>

namespace SIP {

namespace {

namespace Status = SIPParser::Status;

constexpr unsigned SupportedMajor = 2;
constexpr unsigned SupportedMinor = 0;
constexpr const char *TooManyHops = "more Via hops than a request travels";
constexpr const char *UnreadableAddress = "address header that does not read back as written";

// The characters of a method name (an RFC 3261 token).
bool IsTokenText(const std::string &text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (std::isalnum(static_cast<unsigned char>(c)) != 0) continue;
    if (std::string_view("-.!%*_+`'~").find(c) == std::string_view::npos) return false;
  }
  return true;
}

// Reads the decimal digits in [from, to); an empty range or any non-digit fails. A value past 2^32
// - 1 comes back as 0 rather than failing, so "SIP/4294967296.0" reads major 0 and is then refused
// as an unsupported version.
bool ReadDigits(const std::string &text, std::size_t from, std::size_t to, unsigned &value) {
  if (from >= to) return false;
  std::uint64_t n = 0;
  for (std::size_t i = from; i < to; ++i) {
    if (std::isdigit(static_cast<unsigned char>(text[i])) == 0) return false;
    // Accumulation stops once n leaves the 32-bit range, so n cannot overflow its 64 bits however
    // many digits follow.
    if (n <= 0xFFFFFFFFull) n = n * 10 + static_cast<unsigned>(text[i] - '0');
  }
  value = n > 0xFFFFFFFFull ? 0 : static_cast<unsigned>(n);
  return true;
}

SIPMessageCheck Verdict(SIPMessageCheck::Action action, std::uint16_t code, const char *reason) {
  SIPMessageCheck check;
  check.action = action;
  check.code = code;
  check.reason = reason;
  return check;
}

// A fault of a request: answered when an answer can be built, never for an
// ACK (which is not answered), dropped otherwise.
SIPMessageCheck Refuse(const SIPParser::SIPMessage &request, bool ack, std::uint16_t code, const char *reason) {
  // Code 0 goes with every drop.
  if (ack || !SIPMessageCheck::CanAnswer(request)) return Verdict(SIPMessageCheck::Drop, 0, reason);
  return Verdict(SIPMessageCheck::Answer, code, reason);
}

SIPMessageCheck CheckResponse(const SIPParser::SIPMessage &response) {
  // Responses are never answered; every fault drops them.
  if (response.GetViaSize() > SIPMessageCheck::MaxViaHops) return Verdict(SIPMessageCheck::Drop, 0, TooManyHops);
  const std::uint16_t code = response.GetStatusCode();
  if (code < 100 || code > 699) return Verdict(SIPMessageCheck::Drop, 0, "status code outside 100 to 699");
  SIPParser::CSeq cseq;
  std::string method;
  // A response without a CSeq passes this test; only a CSeq that is present but malformed is
  // dropped.
  if (response.GetCSeq(cseq) && !SIPMessageCheck::ReadCSeq(cseq.GetValue(), method))
    return Verdict(SIPMessageCheck::Drop, 0, "malformed CSeq");
  if (!SIPMessageCheck::ViaHopsHaveHosts(response)) return Verdict(SIPMessageCheck::Drop, 0, "Via hop without a host");
  if (response.HasUnreadableAddress()) return Verdict(SIPMessageCheck::Drop, 0, UnreadableAddress);
  return SIPMessageCheck();
}

SIPMessageCheck CheckRequest(const SIPParser::SIPMessage &request) {
  // First, and never answered: an answer would repeat every hop.
  if (request.GetViaSize() > SIPMessageCheck::MaxViaHops) return Verdict(SIPMessageCheck::Drop, 0, TooManyHops);
  SIPParser::RequestLine line;
  request.GetRequestLine(line);
  const std::string &method = line.GetMethod();
  unsigned major = 0;
  unsigned minor = 0;
  // A status line of another version reads as a request line whose method
  // is the version: a response nobody can take.
  if (SIPMessageCheck::ReadVersion(method, major, minor))
    return Verdict(SIPMessageCheck::Drop, 0, "status line of another SIP version");
  // ACK is recognised by exact spelling before the method is validated, so even an ACK with a
  // malformed line is dropped rather than answered.
  const bool ack = method == SIPParser::Method::Ack;

  // A request line of other than three parts leaves the method empty.
  if (!IsTokenText(method) || !SIPMessageCheck::ReadVersion(line.GetVersion(), major, minor))
    return Refuse(request, ack, Status::BadRequest, "malformed request line");
  // Only 2.0 is accepted; "SIP/2.1" and "SIP/3.0" both get VersionNotSupported.
  if (major != SupportedMajor || minor != SupportedMinor)
    return Refuse(request, ack, Status::VersionNotSupported, "SIP version not supported");

  SIPParser::CSeq cseq;
  std::string cseqMethod;
  if (!request.GetCSeq(cseq) || !SIPMessageCheck::ReadCSeq(cseq.GetValue(), cseqMethod))
    return Refuse(request, ack, Status::BadRequest, "malformed CSeq");
  // Methods are compared as written; an INVITE in other letters would also
  // put the request and its answers under different kinds of transaction.
  if (cseqMethod != method || plat::EqualNoCase(cseqMethod, SIPParser::Method::Invite) != (method == SIPParser::Method::Invite))
    return Refuse(request, ack, Status::BadRequest, "CSeq method unlike the request method");
  if (!SIPMessageCheck::ViaHopsHaveHosts(request)) return Refuse(request, ack, Status::BadRequest, "Via hop without a host");
  if (request.HasUnreadableAddress()) return Refuse(request, ack, Status::BadRequest, UnreadableAddress);

  // Reached only when every check passed; a failed check on a request missing these headers was
  // already turned into a drop by Refuse.
  if (!SIPMessageCheck::CanAnswer(request)) return Verdict(SIPMessageCheck::Drop, 0, "request that cannot be answered");
  return SIPMessageCheck();
}

}  // namespace

bool SIPMessageCheck::ReadVersion(const std::string &text, unsigned &major, unsigned &minor) {
  // The "SIP/" prefix matches without regard to case, and the version splits at the first dot
  // after it. "SIP/2.0" gives 2 and 0, while "SIP/2" and "SIP/2.0.1" fail.
  if (text.size() < 4 || !plat::EqualNoCase(std::string_view(text).substr(0, 4), "SIP/")) return false;
  const std::size_t dot = text.find('.', 4);
  if (dot == std::string::npos) return false;
  return ReadDigits(text, 4, dot, major) && ReadDigits(text, dot + 1, text.size(), minor);
}

bool SIPMessageCheck::ReadCSeq(const std::string &value, std::string &method) {
  const std::vector<std::string> words = plat::Tokenise(plat::Trim(value), " \t");
  // Exactly two words are required, a number and a method token, so "1 INVITE x" fails.
  if (words.size() != 2 || !IsTokenText(words[1])) return false;
  const std::string &number = words[0];
  if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) return false;
  // Leading zeros aside, more than ten digits is always too large.
  const std::size_t first = std::min(number.find_first_not_of('0'), number.size());
  if (number.size() - first > 10) return false;
  // At most ten significant digits keeps std::stoull from overflowing.
  if (first < number.size() && std::stoull(number.substr(first)) > MaxCSeqNumber) return false;
  method = words[1];
  return true;
}

bool SIPMessageCheck::ViaHopsHaveHosts(const SIPParser::SIPMessage &message) {
  for (const SIPParser::Via &via : message.GetViaList())
    if (via.GetAddress().empty()) return false;
  return true;
}

bool SIPMessageCheck::CanAnswer(const SIPParser::SIPMessage &request) {
  // These are the headers a response is built from: To, From, CSeq, Call-ID and at least one Via.
  return request.HasTo() && request.HasFrom() && request.HasCSeq() && request.HasCallId() &&
         request.GetViaSize() > 0;
}

SIPMessageCheck SIPMessageCheck::Received(const SIPParser::SIPMessage &message) {
  return message.IsRequest() ? CheckRequest(message) : CheckResponse(message);
}

}  // namespace SIP
