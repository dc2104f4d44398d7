// The stack's look at a message a transport read, before the transaction
// layer sees it. A request that cannot be handled as written (another SIP
// version, a request line that is not method, URI and version, a CSeq that
// is not a number up to 2^31-1 and the request's own method, a Via hop
// without a host, a name-address header or entry that cannot be kept as
// written) is answered with an error when an answer can be built and
// dropped otherwise; so is a request that no response could be built for
// (no From, To, Call-ID, CSeq or Via). A request with more Via hops than
// MaxViaHops, and a response with a status code outside 100 to 699, such a
// CSeq, Via or address, or as many hops, are dropped. Nothing of that
// reaches a transaction or the user agent.
#pragma once

#include "parser/SIPMessage.h"

#include <cstddef>
#include <cstdint>

namespace SIP {

struct SIPMessageCheck {
  enum Action { Pass, Drop, Answer };

  Action action = Pass;
  // The status to answer with (Answer only).
  std::uint16_t code = 0;
  // What is wrong, in the stack's own words (never text of the message).
  const char *reason = "";

  static constexpr std::uint32_t MaxCSeqNumber = 2147483647;
  // No request comes through more proxies than its Max-Forwards (70 when
  // sent as RFC 3261 asks) lets it pass. A datagram that is all Via hops
  // parses to some forty times its size, and an answer would repeat them.
  static constexpr std::size_t MaxViaHops = 70;

  // Looks at a received message (its headers already parsed).
  static SIPMessageCheck Received(const SIPParser::SIPMessage &message);

  // True for "SIP/" (any case) followed by digits, ".", digits; major and
  // minor receive the two numbers (0 when they do not fit).
  static bool ReadVersion(const std::string &text, unsigned &major, unsigned &minor);
  // True when the CSeq value is a decimal number up to 2^31-1 and a method;
  // the method receives the method as written.
  static bool ReadCSeq(const std::string &value, std::string &method);
  // True when every Via hop of the message names a host.
  static bool ViaHopsHaveHosts(const SIPParser::SIPMessage &message);
  // True when a response could be built for the request: it has To, From,
  // CSeq, Call-ID and a Via.
  static bool CanAnswer(const SIPParser::SIPMessage &request);
};

}  // namespace SIP
