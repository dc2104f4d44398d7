/*
 * Turns a SIP URI or message into two ordered target lists, UDP and TCP, where each entry holds an
 * address, a port, a transport name and whether it came from a literal address, a host look-up or
 * an SRV answer. Resolve does the work: it tries the host as a literal address, then as a name,
 * and only if that look-up neither succeeds nor goes unanswered, queries the _sip._udp and
 * _sip._tcp SRV names. ResolveURI and ResolveMessage choose the host, transport and port to give
 * it. List, GetCount and GetRecord then read the results, with any transport other than UDP
 * reading the TCP list.
 */
#include "transport/SIPSrvRecord.h"

#include "parser/Headers.h"
#include "parser/ProtocolDefaults.h"
#include "parser/RouteURI.h"
#include "parser/SIPMessage.h"
#include "parser/StartLine.h"
#include "parser/SIPURI.h"
#include "parser/Via.h"
#include "platform/Dns.h"
#include "platform/Strings.h"

namespace SIPTransports {

namespace {

// Empty text gives the default port, and so does text that converts to 0 or to more than 65535;
// "5070" gives 5070 and "70000" gives DefaultPort.
std::uint16_t PortOf(const std::string &text) {
  if (text.empty()) return SIPParser::DefaultPort;
  const unsigned long p = plat::AsUnsigned(text);
  return p == 0 || p > 65535 ? SIPParser::DefaultPort : std::uint16_t(p);
}

}  // namespace

void SIPSrvRecord::HostRecord::PrintOn(std::ostream &os) const {
  // Prints "IP$", "HOST$" or "SRV$" by kind, then address:port:transport, e.g.
  // IP$<address>:5060:UDP.
  os << (kind == IP ? "IP$" : kind == Host ? "HOST$" : "SRV$") << address << ':' << port << ':' << transport;
}

SIPSrvRecord::SIPSrvRecord(const SIPParser::SIPURI &uri) { ResolveURI(uri); }

SIPSrvRecord::SIPSrvRecord(const SIPParser::SIPMessage &message) { ResolveMessage(message); }

void SIPSrvRecord::Resolve(const std::string &host, const std::string &transportText, std::uint16_t port) {
  // Upper-cased so that "udp" and "UDP" compare equal; "*" stands for both UDP and TCP.
  const std::string transport = plat::ToUpper(transportText);
  // Each call starts from empty lists and a cleared flag, so a second Resolve replaces the results
  // of the first rather than adding to them.
  udp_.clear();
  tcp_.clear();
  noAnswer_ = false;
  if (port == 0) port = SIPParser::DefaultPort;
  // An empty host leaves both lists empty with noAnswer_ false.
  if (host.empty()) return;

  plat::Address literal;
  // A literal address is never looked up: with "*" it gets one UDP and one TCP entry, and with any
  // named transport it gets a single entry on the UDP list tagged with that name.
  if (plat::Address::Parse(host, literal) && literal.IsValid()) {
    if (transport == "*") {
      udp_.emplace_back(literal, port, "UDP", HostRecord::IP);
      tcp_.emplace_back(literal, port, "TCP", HostRecord::IP);
    } else {
      udp_.emplace_back(literal, port, transport, HostRecord::IP);
    }
    return;
  }

  plat::Address address;
  const plat::DnsOutcome found = plat::LookupHost(host, address);
  // A found name goes only to the UDP list for UDP, only to the TCP list for any other named
  // transport such as TLS, and to both lists for "*".
  if (found == plat::DnsOutcome::Found && address.IsValid()) {
    if (transport == "UDP") {
      udp_.emplace_back(address, port, "UDP", HostRecord::IP);
      return;
    }
    if (transport != "*") {
      tcp_.emplace_back(address, port, transport, HostRecord::IP);
      return;
    }
    udp_.emplace_back(address, port, "UDP", HostRecord::IP);
    tcp_.emplace_back(address, port, "TCP", HostRecord::IP);
  } else if (found == plat::DnsOutcome::NoAnswer || found == plat::DnsOutcome::NotCached) {
    // A server that did not answer for the name will not answer for its
    // services either: the time it may cost is paid once.
    noAnswer_ = found == plat::DnsOutcome::NoAnswer;
    // NotCached leaves noAnswer_ false, and neither result tries SRV; SRV is tried only when the
    // host look-up ends some other way.
    return;
  }

  std::vector<plat::SrvRecord> answers;
  if (transport == "*" || transport == "UDP") {
    const plat::DnsOutcome srv = plat::LookupSrv("_sip._udp." + host, answers);
    if (srv == plat::DnsOutcome::Found)
      for (const auto &a : answers) udp_.emplace_back(a.address, a.port, "UDP", HostRecord::Srv);
    // An unanswered UDP SRV query also skips the TCP query; noAnswer_ is set only if no UDP target
    // was found.
    if (srv == plat::DnsOutcome::NoAnswer) {
      noAnswer_ = udp_.empty();
      return;
    }
  }
  if (transport == "*" || transport == "TCP") {
    const plat::DnsOutcome srv = plat::LookupSrv("_sip._tcp." + host, answers);
    if (srv == plat::DnsOutcome::Found)
      for (const auto &a : answers) tcp_.emplace_back(a.address, a.port, "TCP", HostRecord::Srv);
    // Here noAnswer_ is set only when neither SRV query produced any target.
    if (srv == plat::DnsOutcome::NoAnswer && udp_.empty() && tcp_.empty()) noAnswer_ = true;
  }
}

void SIPSrvRecord::ResolveURI(const SIPParser::SIPURI &uri) {
  std::string transport;
  // A missing or empty transport parameter becomes "*", so both lists are filled; a URI without a
  // port resolves to the default port through PortOf.
  if (!uri.GetParameter("transport", transport) || transport.empty()) transport = "*";
  Resolve(uri.GetHost(), transport, PortOf(uri.GetPort()));
}

void SIPSrvRecord::ResolveMessage(const SIPParser::SIPMessage &source) {
  udp_.clear();
  tcp_.clear();
  noAnswer_ = false;
  // Internal SENDADDR/SENDPROTO/SENDPORT headers override routing: the protocol defaults to UDP,
  // and the port goes through PortOf.
  if (source.HasInternalHeader("SENDADDR")) {
    std::string proto = source.GetInternalHeader("SENDPROTO");
    if (proto.empty()) proto = "UDP";
    Resolve(source.GetInternalHeader("SENDADDR"), proto, PortOf(source.GetInternalHeader("SENDPORT")));
    return;
  }
  // Reading headers parses them into the message: work on a shared copy.
  SIPParser::SIPMessage message(source);
  if (message.IsRequest()) {
    SIPParser::RequestLine requestLine;
    const bool hasRequestLine = message.GetRequestLine(requestLine);
    const bool keepAlive = message.IsKeepAlive();
    // For a keep-alive the request-URI is resolved first; a Route present afterwards resolves
    // again, and since Resolve clears the lists, the route replaces it. A keep-alive without a
    // request line resolves nothing.
    if (keepAlive) {
      if (!hasRequestLine) return;
      ResolveURI(requestLine.GetRequestURI());
    }
    SIPParser::Route route;
    SIPParser::RouteURI routeURI;
    if (message.GetRouteSize() > 0) {
      // The top Route wins over the request-URI; if its first URI cannot be read, the lists keep
      // whatever the keep-alive step put there, or stay empty.
      if (message.GetRouteAt(0, route) && route.GetRouteURI(routeURI, 0)) ResolveURI(routeURI.GetURI());
    } else if (!keepAlive && hasRequestLine) {
      ResolveURI(requestLine.GetRequestURI());
    }
    return;
  }
  SIPParser::Via via;
  // A response is routed by its top Via; without one the lists stay empty.
  if (!message.GetViaAt(0, via)) return;
  const std::string sentByHost = via.GetAddress();
  const std::string transport = via.GetTransport();
  std::string received;
  const bool hasReceived = via.GetParameter(SIPParser::Via::ReceivedParameter, received) && !received.empty();
  plat::Address receivedAddress;
  const bool receivedLiteral = hasReceived && plat::Address::Parse(received, receivedAddress);
  plat::Address sentBy;
  if (receivedLiteral && !plat::Address::Parse(sentByHost, sentBy)) {
    // A sent-by name with the address the request came from: the answer
    // goes there (RFC 3261 18.2.2), without asking anybody for the name.
    const std::uint16_t rport = via.GetRPort();
    Resolve(receivedAddress.AsString(), transport, rport != 0 ? rport : via.GetPort());
    return;
  }
  // The sent-by and received addresses are looked up once here and the
  // answers reused, so one send never asks the resolver twice for one name.
  // An unresolvable sent-by counts as loopback.
  const bool resolved = plat::GetHostAddress(sentByHost, sentBy) && sentBy.IsValid();
  // A received value that is not a literal address is looked up as a name; receivedAddress is only
  // meaningful when receivedKnown is true.
  const bool receivedKnown = receivedLiteral || (hasReceived && plat::GetHostAddress(received, receivedAddress));
  // NAT is assumed only when both addresses are known and differ, e.g. sent-by resolving to a
  // private address while received holds a public one.
  const bool behindNAT = resolved && receivedKnown && receivedAddress != sentBy;
  // A Via without a transport is treated as UDP.
  const bool udp = transport.empty() || plat::EqualNoCase(transport, "UDP");

  // The rport is passed as-is; when it is 0 (absent), Resolve turns it into DefaultPort.
  if (behindNAT || !resolved || sentBy.IsLoopback()) {
    if (hasReceived) {
      if (receivedKnown) Resolve(receivedAddress.AsString(), transport, via.GetRPort());
    } else if (resolved) {
      Resolve(sentBy.AsString(), transport, via.GetRPort());
    } else if (!udp) {
      Resolve(sentByHost, transport, via.GetRPort());  // SRV records may still name a target
    }
    return;
  }
  // UDP goes to the address already looked up; other transports hand the sent-by name to Resolve.
  // An empty transport is sent as UDP, to the Via port.
  Resolve(udp ? sentBy.AsString() : sentByHost, transport.empty() ? std::string("UDP") : transport, via.GetPort());
}

const std::vector<SIPSrvRecord::HostRecord> &SIPSrvRecord::List(const std::string &transport) const {
  // Matched without regard to case; every other text, including "TLS" or "*", selects the TCP
  // list.
  return plat::EqualNoCase(transport, "UDP") ? udp_ : tcp_;
}

int SIPSrvRecord::GetCount(const std::string &transport) const { return int(List(transport).size()); }

const SIPSrvRecord::HostRecord *SIPSrvRecord::GetRecord(std::size_t index, const std::string &transport) const {
  const auto &list = List(transport);
  // Out of range, including any index on an empty list, gives nullptr rather than throwing.
  return index < list.size() ? &list[index] : nullptr;
}

void SIPSrvRecord::PrintOn(std::ostream &os) const {
  // UDP entries print first, then TCP, each followed by one space.
  for (const auto &r : udp_) os << r << ' ';
  for (const auto &r : tcp_) os << r << ' ';
}

std::ostream &operator<<(std::ostream &os, const SIPSrvRecord::HostRecord &r) {
  r.PrintOn(os);
  return os;
}

std::ostream &operator<<(std::ostream &os, const SIPSrvRecord &r) {
  r.PrintOn(os);
  return os;
}

}  // namespace SIPTransports
