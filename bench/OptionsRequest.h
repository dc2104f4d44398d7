// The OPTIONS request the stack benchmarks send: number n of a run, from a
// client on loopback port `from` to a user agent on port `to`; the branch,
// tag and Call-ID carry `label` and n, so that answers can be matched.
#pragma once

#include <cstdint>
#include <string>

inline std::string OptionsRequest(std::uint16_t to, std::uint16_t from, const std::string &label, long n) {
  const std::string id = std::to_string(n);
  return "OPTIONS sip:bench@127.0.0.1:" + std::to_string(to) + " SIP/2.0\r\n" +
         "Via: SIP/2.0/UDP 127.0.0.1:" + std::to_string(from) + ";branch=z9hG4bK" + label + id + "\r\n" +
         "From: <sip:client@127.0.0.1>;tag=c" + id + "\r\n" + "To: <sip:bench@127.0.0.1>\r\n" + "Call-ID: " +
         label + "-" + id + "@127.0.0.1\r\n" + "CSeq: 1 OPTIONS\r\n" + "Max-Forwards: 70\r\n" +
         "Content-Length: 0\r\n\r\n";
}
