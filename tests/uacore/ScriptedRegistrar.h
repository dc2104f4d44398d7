// A registrar on a loopback UDP socket that answers the REGISTERs it
// receives from a script: one step per REGISTER, the last step repeated.
#pragma once

#include "uacore/UACoreTestSupport.h"

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace uacoretest {

struct Step {
  int code = 200;             // 0: no answer at all
  std::string extraHeaders;   // whole header lines, each ending in CRLF
};

inline Step Challenge401(const std::string &nonce = "n0nce") {
  return {401, "WWW-Authenticate: Digest realm=\"tallix.test\", nonce=\"" + nonce + "\", algorithm=MD5\r\n"};
}
inline Step Challenge407(const std::string &nonce = "pr0xy") {
  return {407, "Proxy-Authenticate: Digest realm=\"proxy.test\", nonce=\"" + nonce + "\"\r\n"};
}
inline Step Ok(const std::string &extra = std::string()) { return {200, extra}; }
inline Step Silent() { return {0, std::string()}; }

// Adds whole header lines, each ending in CRLF, at the end of the headers.
inline void InsertHeaders(std::string &text, const std::string &headers) {
  const auto end = text.find("\r\n\r\n");
  if (end != std::string::npos && !headers.empty()) text.insert(end + 2, headers);
}

// The response to a request text with extra header lines.
inline std::string ResponseText(const std::string &requestText, int code, const std::string &extraHeaders) {
  SIPParser::SIPMessage request(requestText);
  SIPParser::SIPMessage response;
  request.CreateResponse(response, static_cast<std::uint16_t>(code));
  std::string text = response.AsString();
  InsertHeaders(text, extraHeaders);
  return text;
}

class ScriptedRegistrar {
 public:
  explicit ScriptedRegistrar(std::vector<Step> script) : script_(std::move(script)) {
    peer_.SetResponder([this](ScriptedPeer &peer, const Datagram &d) {
      SIPParser::SIPMessage m = d.Message();
      if (!m.IsRequest()) return;
      Step step;
      {
        std::lock_guard lock(mutex_);
        if (script_.empty()) return;
        step = script_[std::min(next_, script_.size() - 1)];
        ++next_;
      }
      if (step.code == 0) return;
      std::string text = ResponseText(d.text, step.code, step.extraHeaders);
      AnswerHook hook;
      {
        std::lock_guard lock(mutex_);
        hook = hook_;
      }
      if (hook) hook(d, step.code, text);
      peer.SendTo(d.fromPort, text);
    });
  }

  // Called with every answer before it is sent; may change its text.
  using AnswerHook = std::function<void(const Datagram &request, int code, std::string &text)>;
  void SetAnswerHook(AnswerHook hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
  }

  // Replaces what is left of the script.
  void SetScript(std::vector<Step> script) {
    std::lock_guard lock(mutex_);
    script_ = std::move(script);
    next_ = 0;
  }

  std::uint16_t Port() const { return peer_.Port(); }
  ScriptedPeer &Peer() { return peer_; }

  std::vector<SIPParser::SIPMessage> Registers() const {
    std::vector<SIPParser::SIPMessage> out;
    for (const Datagram &d : peer_.Matching(IsRegister)) out.push_back(d.Message());
    return out;
  }
  std::vector<Datagram> WaitForRegisters(std::size_t count, milliseconds limit) {
    return peer_.WaitFor(count, IsRegister, limit);
  }

 private:
  std::mutex mutex_;
  std::vector<Step> script_;
  std::size_t next_ = 0;
  AnswerHook hook_;
  ScriptedPeer peer_;
};

}  // namespace uacoretest
