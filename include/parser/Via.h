// The Via header: one transport hop with its sent-by address and port and
// its parameters (branch, rport, received, ...).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "parser/SIPHeaderB.h"

namespace SIPParser {

class Via : public SIPHeaderB {
  SIPPARSER_HEADER_CLASS(Via)
 public:
  // Name "Via", transport "UDP", no address, port 0, no parameters.
  Via();
  explicit Via(const MimeHeader& line);
  explicit Via(const HeaderLine& line);
  // Copies are independent: the parameters are copied, not shared.
  Via(const Via& other);
  Via& operator=(const Via& other);
  // A moved Via takes the other's parameters; the other is left without any.
  Via(Via&& other) noexcept;
  Via& operator=(Via&& other) noexcept;

  // Reads one hop: "SIP/2.0/UDP host:port;params". A value that is not of
  // this form (nothing before the first blank, or a protocol word without
  // exactly three "/" pieces) leaves the defaults; a protocol word without a
  // sent-by gives a hop with an empty address. Blanks around the "/" are
  // allowed.
  void Parse(const MimeHeader& line);
  void ParseValue(std::string_view value);

  // A Via line may carry several comma-separated hops: one Via per hop, in
  // the order written. A comma ends a hop unless it is quoted in the hop's
  // parameters.
  static std::vector<Via> ParseHops(const MimeHeader& line);
  static std::vector<Via> ParseHops(std::string_view value);
  // As ParseHops, appending the hops to `hops`.
  static void AppendHops(std::string_view value, std::vector<Via>& hops);

  const std::string& GetTransport() const { return m_transport; }
  void SetTransport(std::string transport) { m_transport = std::move(transport); }
  const std::string& GetAddress() const { return m_address; }
  // "host" or "host:port" ("[v6]:port" for IPv6), blanks allowed around
  // the colon. A port beyond 65535 is refused: the hop then holds no
  // address and no port, IsReadable is false, and it prints the text as it
  // came in place of its sent-by.
  void SetAddress(std::string_view text);
  std::uint16_t GetPort() const { return m_port; }
  void SetPort(std::uint16_t port) { m_port = port; }

  // The "branch" parameter, or the empty text.
  std::string GetBranch() const;
  // Sets "branch"; an empty text is replaced by a new branch.
  void SetBranch(std::string_view branch = std::string_view());
  // The name of the parameter that asks for, and then carries, the port a
  // request came from (RFC 3581); a request sends it empty.
  static constexpr const char* RPortParameter = "rport";
  // The "rport" parameter as a number, 0 when absent, empty, or beyond 65535.
  std::uint16_t GetRPort() const;
  void SetRPort(std::uint16_t port);
  // The name of the parameter that carries the address a request came from.
  static constexpr const char* ReceivedParameter = "received";
  // Sets the "received" parameter.
  void SetReceiveAddress(std::string_view address);
  // The "received" parameter when present and not empty, else the sent-by address.
  std::string GetReceiveAddress() const;

  // sip:address[:port] with a copy of the Via's parameters.
  SIPURI AsURI() const;
  // True when the sent-by address and the received address are both known
  // and differ.
  bool IsBehindNAT() const;
  // True when the sent-by address is a loopback address.
  bool IsLoopbackAddress() const;

  void AppendTo(std::string& out) const override;
  std::string BuildValue() const override;

 private:
  // Appends the value text to out.
  void AppendValue(std::string& out) const override;

  std::string m_transport = "UDP";
  std::string m_address;
  std::uint16_t m_port = 0;
};

}  // namespace SIPParser
