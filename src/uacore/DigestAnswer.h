// Steps shared by the client sessions that repeat a request: a new CSeq
// number, a new top-Via branch, and the HTTP digest answer (RFC 2617
// without qop) to a 401 or 407 challenge.
#pragma once

#include "md5/MD5.h"
#include "parser/Headers.h"
#include "parser/Identifiers.h"
#include "parser/SIPMessage.h"
#include "platform/Strings.h"
#include "uacore/DigestText.h"

#include <cstdint>
#include <string>

namespace UACORE {

inline constexpr const char *DigestScheme = "Digest";

inline void SetCSeqNumber(SIPParser::SIPMessage &message, std::uint32_t number) {
  SIPParser::CSeq cseq;
  message.GetCSeq(cseq);
  cseq.SetSequence(number);
  message.SetCSeq(cseq);
}

inline void NewTopViaBranch(SIPParser::SIPMessage &message) {
  SIPParser::Via via;
  if (!message.GetViaAt(0, via)) return;
  via.SetBranch(SIPParser::GenerateBranch());
  message.SetViaAt(0, via);
}

// The challenge of a 407 (Proxy-Authenticate) or a 401 (WWW-Authenticate).
inline bool GetDigestChallenge(const SIPParser::SIPMessage &challenge, bool proxy, SIPParser::SIPHeaderD &out) {
  if (proxy) {
    SIPParser::ProxyAuthenticate h;
    if (!challenge.GetProxyAuthenticate(h)) return false;
    out = h;
  } else {
    SIPParser::WWWAuthenticate h;
    if (!challenge.GetWWWAuthenticate(h)) return false;
    out = h;
  }
  return true;
}

// Puts the answer to the challenge on the request, for its method and its
// request URI without parameters: Proxy-Authorization for a proxy,
// Authorization otherwise. False when the response carries no challenge.
inline bool SetDigestAnswer(const SIPParser::SIPMessage &challenge, bool proxy, const std::string &user,
                            const std::string &password, SIPParser::SIPMessage &request) {
  SIPParser::SIPHeaderD authenticate;
  if (!GetDigestChallenge(challenge, proxy, authenticate)) return false;
  std::string realm;
  std::string nonce;
  authenticate.GetParameter("realm", realm);
  authenticate.GetParameter("nonce", nonce);
  realm = Unquoted(realm);
  nonce = Unquoted(nonce);
  SIPParser::RequestLine line;
  request.GetRequestLine(line);
  const std::string uri = line.GetRequestURI().AsString(false);
  MD5::A1Hash a1(user, realm, password);
  MD5::A2Hash a2(line.GetMethod(), uri);
  const std::string response = MD5::DigestHex(a1.AsString(), nonce, a2.AsString());

  SIPParser::SIPHeaderD credentials;
  credentials.SetScheme(DigestScheme);
  credentials.AddParameter("username", Quoted(user));
  credentials.AddParameter("realm", Quoted(realm));
  credentials.AddParameter("nonce", Quoted(nonce));
  credentials.AddParameter("uri", Quoted(uri));
  credentials.AddParameter("response", Quoted(response));
  credentials.AddParameter("algorithm", "MD5");
  if (proxy) {
    SIPParser::ProxyAuthorization h;
    h.Assign(credentials);
    h.SetName(SIPParser::ProxyAuthorization::kName);
    request.SetProxyAuthorization(h);
  } else {
    SIPParser::Authorization h;
    h.Assign(credentials);
    h.SetName(SIPParser::Authorization::kName);
    request.SetAuthorization(h);
  }
  return true;
}

}  // namespace UACORE
