// A scripted registration client on its own loopback UDP socket, for tests
// and benchmarks of the registrar side: it writes REGISTER requests as
// text, answers digest challenges, and reads the final responses.
#pragma once

#include "md5/MD5.h"
#include "parser/Headers.h"
#include "parser/SIPMessage.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

namespace registrartest {

struct RegisterRequest {
  std::string user = "alice";       // the address-of-record's user (To, From)
  std::string host = "127.0.0.1";   // the address-of-record's host
  std::string authUser = "alice";   // who answers the challenge
  std::string password = "secret";
  std::string callId;
  std::uint32_t cseq = 1;
  long expires = 60;                // negative: no Expires header
  bool contact = true;
  bool unregister = false;          // Contact "*" and Expires 0
  std::string authorization;        // a ready Authorization value, or empty
};

class RegistrarClient {
 public:
  explicit RegistrarClient(std::uint16_t registrarPort) : registrarPort_(registrarPort) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) return;
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr *>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~RegistrarClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  RegistrarClient(const RegistrarClient &) = delete;
  RegistrarClient &operator=(const RegistrarClient &) = delete;

  std::uint16_t Port() const { return port_; }
  std::string RequestURI() const { return "sip:127.0.0.1:" + std::to_string(registrarPort_); }

  std::string Build(const RegisterRequest &r) const {
    static std::atomic<unsigned> branches{0};
    const std::string aor = "sip:" + r.user + "@" + r.host;
    std::string text = "REGISTER " + RequestURI() + " SIP/2.0\r\n";
    text += "Via: SIP/2.0/UDP 127.0.0.1:" + std::to_string(port_) + ";branch=z9hG4bK-rc" +
            std::to_string(port_) + "-" + std::to_string(++branches) + ";rport\r\n";
    text += "Max-Forwards: 70\r\n";
    text += "From: <" + aor + ">;tag=rc" + std::to_string(port_) + "\r\n";
    text += "To: <" + aor + ">\r\n";
    text += "Call-ID: " + r.callId + "\r\n";
    text += "CSeq: " + std::to_string(r.cseq) + " REGISTER\r\n";
    if (r.unregister) {
      text += "Contact: *\r\nExpires: 0\r\n";
    } else {
      if (r.contact) text += "Contact: <sip:" + r.user + "@127.0.0.1:" + std::to_string(port_) + ">\r\n";
      if (r.expires >= 0) text += "Expires: " + std::to_string(r.expires) + "\r\n";
    }
    if (!r.authorization.empty()) text += "Authorization: " + r.authorization + "\r\n";
    text += "Content-Length: 0\r\n\r\n";
    return text;
  }

  // The Authorization value answering a 401 for the request.
  std::string Answer(const RegisterRequest &r, const SIPParser::SIPMessage &challenge) const {
    SIPParser::WWWAuthenticate h;
    std::string realm, nonce;
    if (!challenge.GetWWWAuthenticate(h) || !h.GetParameter("realm", realm) || !h.GetParameter("nonce", nonce))
      return std::string();
    realm = Strip(realm);
    nonce = Strip(nonce);
    MD5::A1Hash a1(r.authUser, realm, r.password);
    MD5::A2Hash a2("REGISTER", RequestURI());
    const std::string response = MD5::DigestHex(a1.AsString(), nonce, a2.AsString());
    return "Digest username=\"" + r.authUser + "\", realm=\"" + realm + "\", nonce=\"" + nonce + "\", uri=\"" +
           RequestURI() + "\", response=\"" + response + "\", algorithm=MD5";
  }

  bool Send(const std::string &text) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(registrarPort_);
    return ::sendto(fd_, text.data(), text.size(), 0, reinterpret_cast<sockaddr *>(&addr), sizeof addr) ==
           static_cast<ssize_t>(text.size());
  }

  // The final response to the request of that Call-ID and CSeq; a message
  // without start line when none came in time.
  SIPParser::SIPMessage Await(const std::string &callId, std::uint32_t cseq,
                              std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    char buffer[4096];
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return SIPParser::SIPMessage();
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) continue;
      SIPParser::SIPMessage m(std::string(buffer, static_cast<std::size_t>(n)));
      if (!m.IsRequest() && m.GetStatusCode() >= 200 && m.GetCallIdText() == callId && m.GetCSeqNumber() == cseq)
        return m;
    }
  }

  // Sends the request and returns its final response.
  SIPParser::SIPMessage Exchange(const RegisterRequest &r) {
    if (!Send(Build(r))) return SIPParser::SIPMessage();
    return Await(r.callId, r.cseq);
  }

  // The request, its 401, the answer: the final response to the answer.
  // The request's CSeq advances past both.
  SIPParser::SIPMessage RegisterWithDigest(RegisterRequest &r) {
    r.authorization.clear();
    const SIPParser::SIPMessage challenge = Exchange(r);
    if (challenge.GetStatusCode() != 401) return challenge;
    r.authorization = Answer(r, challenge);
    ++r.cseq;
    SIPParser::SIPMessage final = Exchange(r);
    ++r.cseq;
    return final;
  }

 private:
  static std::string Strip(const std::string &v) {
    return v.size() >= 2 && v.front() == '"' && v.back() == '"' ? v.substr(1, v.size() - 2) : v;
  }

  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::uint16_t registrarPort_;
};

}  // namespace registrartest
