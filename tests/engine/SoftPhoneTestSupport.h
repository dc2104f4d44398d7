// Test helpers for the softphone manager: a front end that records every
// callback, and a manager on loopback with WAV files or the null device as
// microphone and speaker.
#pragma once

#include "engine/OpalKVXConnection.h"
#include "engine/SoftPhoneInterface.h"
#include "engine/SoftPhoneManager.h"
#include "engine/SoftPhonePCSSEndPoint.h"
#include "engine/SoftPhoneSIPEndPoint.h"
#include "SIPBindingSupport.h"
#include "media/OpalMediaStream.h"
#include "stack/StackTestSupport.h"
#include "tools/Logger.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace phonetest {

using bindingtest::WaitFor;

// Keeps every line a logger writes through it, whatever the level.
class LogLines : public Tools::LoggingDestination {
 public:
  LogLines() : LoggingDestination(nullptr, 0, false) { SetLevel(10); }
  void Write(const char *, int, unsigned, const std::string &header, const std::string &message) override {
    std::lock_guard lock(mutex_);
    lines_.push_back(header + "| " + message);
  }
  // A line whose header holds the tag and whose text holds the part.
  bool Has(const std::string &tag, const std::string &part) const {
    std::lock_guard lock(mutex_);
    return std::any_of(lines_.begin(), lines_.end(), [&](const std::string &line) {
      return line.rfind(tag, 0) == 0 && line.find(part) != std::string::npos;
    });
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// The front end's side: every callback as one line.
class RecordingPhone : public Tlx::SoftPhoneInterface {
 public:
  RecordingPhone() : SoftPhoneInterface(Options{".", "", false}) {}
  void OnLogOutgoing(const std::string &) override {}
  void OnLogIncoming(const std::string &) override {}
  void OnSoundSystemInitialised(const std::string &record, const std::string &play) override {
    Add("sound " + record + " " + play);
  }
  void OnSIPInitialised(const std::string &) override { Add("sip started"); }
  void OnSIPInitialiseError(int code, const std::string &reason) override {
    Add("sip error " + std::to_string(code) + " " + reason);
  }
  void OnCallFailed(int code, const std::string &reason) override {
    Add("failed " + std::to_string(code) + " " + reason);
  }
  void OnCallAnswered(const std::string &) override { Add("answered"); }
  void OnCallCleared(const std::string &reason) override { Add("cleared " + reason); }
  void OnRegistrationError(int code, const std::string &reason) override {
    Add("registration error " + std::to_string(code) + " " + reason);
  }
  void OnRegistered(const std::string &) override { Add("registered"); }
  void OnUnregistered(const std::string &) override { Add("unregistered"); }
  void OnCallConnected(const std::string &) override { Add("connected"); }
  void OnIncomingCall(const std::string &caller) override { Add("incoming " + caller); }
  void OnRinging(const std::string &) override { Add("ringing"); }
  void OnInstantMessage(const std::string &, const std::string &, const std::string &text) override {
    Add("message " + text);
  }
  void OnUserAgentEventA(const std::string &user, const std::string &host) override {
    Add("user agent event A " + user + " " + host);
  }
  void OnUserAgentEventB(const std::string &user, const std::string &host) override {
    Add("user agent event B " + user + " " + host);
  }

  std::vector<std::string> Events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::size_t Count(const std::string &prefix) {
    std::lock_guard lock(mutex_);
    return std::count_if(events_.begin(), events_.end(),
                         [&](const std::string &e) { return e.rfind(prefix, 0) == 0; });
  }
  bool Has(const std::string &event) {
    std::lock_guard lock(mutex_);
    return std::find(events_.begin(), events_.end(), event) != events_.end();
  }

 private:
  void Add(const std::string &event) {
    std::lock_guard lock(mutex_);
    events_.push_back(event);
  }
  std::mutex mutex_;
  std::vector<std::string> events_;
};

// One digit that passed the manager: from the PC side (sent) or from SIP
// (received), with its duration and the send mode of its connection.
struct Digit {
  char tone;
  unsigned duration;
  bool sent;
  bool rfc2833;
  std::chrono::steady_clock::time_point when;
};

class DigitRecordingManager : public Tlx::SoftPhoneManager {
 public:
  using SoftPhoneManager::SoftPhoneManager;
  // No SIP event reaches this override, and calls end, while it still exists.
  ~DigitRecordingManager() override {
    CloseSIPHandlers();
    ClearAllCalls(OpalConnection::EndedByLocalUser, true);
  }

  void OnUserInputTone(OpalConnection &connection, char tone, unsigned duration) override {
    const bool sent = connection.GetEndPoint().GetPrefixName() != OPAL::OpalKVXEndPoint::Prefix;
    {
      std::lock_guard lock(mutex_);
      digits_.push_back({tone, duration, sent,
                         connection.GetSendUserInputMode() == OpalConnection::SendUserInputAsInlineRFC2833,
                         std::chrono::steady_clock::now()});
    }
    SoftPhoneManager::OnUserInputTone(connection, tone, duration);
  }

  std::vector<Digit> Digits(bool sent) const {
    std::lock_guard lock(mutex_);
    std::vector<Digit> out;
    for (const Digit &d : digits_)
      if (d.sent == sent) out.push_back(d);
    return out;
  }
  // The tones that came over SIP, in order.
  std::string Received() const {
    std::string out;
    for (const Digit &d : Digits(false)) out += d.tone;
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Digit> digits_;
};

// A manager on loopback, with its SIP port probed from a free port and the
// control server on any free port.
struct Softphone {
  explicit Softphone(const std::string &microphone = plat::PSoundChannel::NullAudioDevice,
                     const std::string &speaker = plat::PSoundChannel::NullAudioDevice) {
    manager = std::make_unique<DigitRecordingManager>(&phone);
    Tools::Logger::SetDefaultLevel(std::getenv("TALLIX_BINDING_LOG") ? 5 : 1);
    if (std::getenv("TALLIX_BINDING_LOG")) Tools::Logger::SetConsoleLevel(5);
    manager->SetRtpIpPorts(0, 0);
    manager->SetPlayDevice(speaker);
    manager->SetRecordDevice(microphone);
    manager->SetUserName("alice");
    const std::uint16_t first = testsupport::FreeUdpPort();
    manager->SetSIPListener(plat::Address::Loopback(), first, static_cast<std::uint16_t>(first + 50), 0);
    manager->SetControlServerPort(0);
  }
  bool Start() { return manager->Initialise() && manager->StartSIPStack(); }
  std::string URI(const std::string &user = "bob") const {
    return "sip:" + user + "@127.0.0.1:" + std::to_string(manager->GetSIPPort());
  }
  std::int32_t State() const { return manager->GetCallState(); }

  RecordingPhone phone;
  std::unique_ptr<DigitRecordingManager> manager;
};

// a calls b and b answers.
inline void Connect(Softphone &a, Softphone &b) {
  a.manager->MakeCall(b.URI());
  // The call is offered before the front end hears of it.
  ASSERT_TRUE(WaitFor([&] { return b.State() == Tlx::SoftPhoneManager::Offered && b.phone.Count("incoming ") > 0; }));
  EXPECT_EQ(Tlx::SoftPhoneManager::Calling, a.State());
  EXPECT_TRUE(b.phone.Has("incoming " + a.manager->GetSIPEndPoint().GetUserAgentProfile().GetUser()) ||
              b.phone.Count("incoming ") == 1);
  b.manager->AnswerCall();
  ASSERT_TRUE(WaitFor([&] {
    return a.State() == Tlx::SoftPhoneManager::Established && b.State() == Tlx::SoftPhoneManager::Established;
  }));
  EXPECT_TRUE(a.phone.Has("connected"));
  EXPECT_TRUE(b.phone.Has("answered"));
}

// A MESSAGE to bob at the port with the body of the type, sent from viaPort;
// n makes its branch and Call-ID.
inline std::string InstantMessage(std::uint16_t to, std::uint16_t viaPort, int n, const std::string &type,
                                  const std::string &body) {
  const std::string head = stacktest::Request("MESSAGE", "sip:bob@127.0.0.1:" + std::to_string(to), viaPort,
                                              "z9hG4bK-im" + std::to_string(n), "im-" + std::to_string(n), 1,
                                              "Content-Type: " + type + "\r\n");
  const std::string noBody = "Content-Length: 0\r\n\r\n";
  return head.substr(0, head.size() - noBody.size()) + "Content-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

// The formats of the call's open audio streams on its SIP side, the one
// received first; empty without a call.
inline std::vector<std::string> SIPStreamFormats(Tlx::SoftPhoneManager &manager) {
  std::vector<std::string> formats;
  std::shared_ptr<OpalCall> call = manager.GetActiveCall();
  if (!call) return formats;
  for (std::size_t i = 0; i < call->GetConnectionCount(); ++i) {
    auto sip = std::dynamic_pointer_cast<OPAL::OpalKVXConnection>(call->GetConnection(i));
    if (!sip) continue;
    std::vector<OpalMediaStream *> streams = sip->GetMediaStreams();
    std::stable_partition(streams.begin(), streams.end(), [](OpalMediaStream *s) { return s->IsSource(); });
    for (OpalMediaStream *stream : streams)
      if (stream->IsOpen() && stream->GetSessionID() == OpalMediaFormat::DefaultAudioSessionID)
        formats.push_back(stream->GetMediaFormat().GetName());
  }
  return formats;
}

}  // namespace phonetest
