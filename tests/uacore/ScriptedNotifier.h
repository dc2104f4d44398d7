// A notifier on a loopback UDP socket: answers the SUBSCRIBEs it receives
// from a script (one step per SUBSCRIBE, the last step repeated), gives
// every 2xx a Contact, and sends NOTIFY requests within the dialog of the
// last SUBSCRIBE it accepted.
#pragma once

#include "parser/Identifiers.h"
#include "uacore/ScriptedRegistrar.h"

#include <mutex>
#include <string>
#include <vector>

namespace uacoretest {

inline bool IsSubscribe(SIPParser::SIPMessage &m) { return m.IsRequest() && m.IsSubscribe(); }
inline bool IsNotifyAnswer(SIPParser::SIPMessage &m) { return !m.IsRequest() && m.GetCSeqMethod() == "NOTIFY"; }

class ScriptedNotifier {
 public:
  explicit ScriptedNotifier(std::vector<Step> script) : answers_(std::move(script)) {
    answers_.SetAnswerHook([this](const Datagram &d, int code, std::string &text) {
      if (code < 200 || code >= 300) return;
      std::lock_guard lock(mutex_);
      if (contact_) InsertHeaders(text, "Contact: <sip:notifier@127.0.0.1:" + std::to_string(Port()) + ">\r\n");
      dialogTag_ = SIPParser::SIPMessage(text).GetToTag();
      subscribe_ = d.text;
      subscriberPort_ = d.fromPort;
    });
  }

  std::uint16_t Port() const { return answers_.Port(); }
  // Whether the 2xx answers carry a Contact (they do unless told not to).
  void SetContactInAnswers(bool on) {
    std::lock_guard lock(mutex_);
    contact_ = on;
  }

  // Every request this side sends the notifier is a SUBSCRIBE.
  std::vector<SIPParser::SIPMessage> Subscribes() {
    std::vector<SIPParser::SIPMessage> out;
    for (const Datagram &d : answers_.Peer().Matching(IsSubscribe)) out.push_back(d.Message());
    return out;
  }
  std::vector<Datagram> WaitForSubscribes(std::size_t count, milliseconds limit) {
    return answers_.Peer().WaitFor(count, IsSubscribe, limit);
  }
  // The answers this side's user agent gave to NOTIFY requests.
  std::vector<Datagram> WaitForNotifyAnswers(std::size_t count, milliseconds limit) {
    return answers_.Peer().WaitFor(count, IsNotifyAnswer, limit);
  }

  // A NOTIFY within the dialog of the last accepted SUBSCRIBE; the header
  // values given replace the dialog's.
  struct Notify {
    std::string state = "active;expires=60";
    std::string body;
    std::string event = "reg";
    std::string callId;  // empty: the dialog's
    std::string toTag;   // empty: the subscriber's tag
  };
  std::string NotifyText(const Notify &n) {
    std::lock_guard lock(mutex_);
    const SIPParser::SIPMessage subscribe(subscribe_);
    const SIPParser::SIPURI contact = subscribe.GetTopContactURI().GetURI();
    const std::string callId = n.callId.empty() ? subscribe.GetCallIdText() : n.callId;
    const std::string toTag = n.toTag.empty() ? subscribe.GetFromTag() : n.toTag;
    std::string text = "NOTIFY " + contact.AsString() + " SIP/2.0\r\n";
    text += "Via: SIP/2.0/UDP 127.0.0.1:" + std::to_string(Port()) + ";branch=z9hG4bK" +
            SIPParser::GenerateCompactGUID() + "\r\n";
    text += "From: <" + subscribe.GetToURI().AsString() + ">;tag=" + dialogTag_ + "\r\n";
    text += "To: <" + subscribe.GetFromURI().AsString() + ">;tag=" + toTag + "\r\n";
    text += "Call-ID: " + callId + "\r\n";
    text += "CSeq: " + std::to_string(++notifyCSeq_) + " NOTIFY\r\n";
    text += "Contact: <sip:notifier@127.0.0.1:" + std::to_string(Port()) + ">\r\n";
    text += "Max-Forwards: 70\r\n";
    if (!n.event.empty()) text += "Event: " + n.event + "\r\n";
    text += "Subscription-State: " + n.state + "\r\n";
    if (!n.body.empty()) text += "Content-Type: application/reginfo+xml\r\n";
    text += "Content-Length: " + std::to_string(n.body.size()) + "\r\n\r\n" + n.body;
    return text;
  }
  bool SendNotify(const Notify &n) {
    const std::string text = NotifyText(n);
    std::uint16_t port;
    {
      std::lock_guard lock(mutex_);
      port = subscriberPort_;
    }
    return port != 0 && answers_.Peer().SendTo(port, text);
  }
  std::string DialogTag() {
    std::lock_guard lock(mutex_);
    return dialogTag_;
  }

 private:
  std::mutex mutex_;
  std::string dialogTag_;
  std::string subscribe_;
  std::uint16_t subscriberPort_ = 0;
  std::uint32_t notifyCSeq_ = 0;
  bool contact_ = true;
  ScriptedRegistrar answers_;  // last: its thread uses the members above
};

}  // namespace uacoretest
