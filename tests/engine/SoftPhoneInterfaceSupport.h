// Test helpers for the softphone interface: a front end that records every
// callback and the packet logs, built on settings files of its own folder,
// and a manager that records the digits passing through it.
#pragma once

#include "SIPBindingSupport.h"
#include "SoftPhoneTestSupport.h"
#include "engine/OpalKVXEndPoint.h"
#include "engine/SoftPhoneInterface.h"
#include "engine/SoftPhoneManager.h"
#include "media/OpalConnection.h"
#include "platform/Socket.h"
#include "platform/SoundChannel.h"
#include "support/Ports.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ifacetest {

using namespace std::chrono_literals;
using bindingtest::WaitFor;

// Lines recorded from several threads.
class Recorder {
 public:
  void Add(const std::string &line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(line);
  }
  std::vector<std::string> Lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // Lines that start with the prefix.
  std::size_t Count(const std::string &prefix) const {
    std::lock_guard lock(mutex_);
    return std::count_if(lines_.begin(), lines_.end(), [&](const std::string &l) { return l.rfind(prefix, 0) == 0; });
  }
  // Lines that contain the text.
  std::size_t CountHolding(const std::string &text) const {
    std::lock_guard lock(mutex_);
    return std::count_if(lines_.begin(), lines_.end(),
                         [&](const std::string &l) { return l.find(text) != std::string::npos; });
  }
  bool Has(const std::string &line) const {
    std::lock_guard lock(mutex_);
    return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

using phonetest::Digit;
using phonetest::DigitRecordingManager;

// The front end of the tests: settings in the folder given, every callback
// recorded as one line, the packet logs kept.
class TestPhone : public Tlx::SoftPhoneInterface {
 public:
  explicit TestPhone(const std::string &folder, const ManagerFactory &factory = ManagerFactory())
      : SoftPhoneInterface(Options{folder, folder + "/key/secret.key", true}, factory) {}
  explicit TestPhone(const Options &options) : SoftPhoneInterface(options) {}
  ~TestPhone() override { Shutdown(); }

  static ManagerFactory DigitRecording() {
    return [](SoftPhoneInterface *phone) { return std::make_unique<DigitRecordingManager>(phone); };
  }
  DigitRecordingManager &Digits() { return dynamic_cast<DigitRecordingManager &>(*GetManager()); }

  // SIP and media on loopback on free ports, the control server on any
  // free port, the sound devices given (null devices by default).
  void UseLoopback(const std::string &microphone = plat::PSoundChannel::NullAudioDevice,
                   const std::string &speaker = plat::PSoundChannel::NullAudioDevice) {
    Tlx::SoftPhoneManager &manager = *GetManager();
    manager.SetRtpIpPorts(0, 0);
    const std::uint16_t first = testsupport::FreeUdpPort();
    manager.SetSIPListener(plat::Address::Loopback(), first, static_cast<std::uint16_t>(first + 50), 0);
    manager.SetControlServerPort(0);
    SetMicrophone(microphone);
    SetSpeaker(speaker);
  }
  std::string URI(const std::string &user) const {
    return "sip:" + user + "@127.0.0.1:" + std::to_string(GetManager()->GetSIPPort());
  }

  // Entry points the engine reaches, for tests that feed them directly.
  void WritePacketLog(const std::string &packet) { _OnWritePacketLog(packet); }
  void ReadPacketLog(const std::string &packet) { _OnReadPacketLog(packet); }

  void OnSoundSystemInitialised(const std::string &record, const std::string &play) override {
    events.Add("sound " + record + " | " + play);
  }
  void OnSIPInitialised(const std::string &) override { events.Add("sip started"); }
  void OnSIPInitialiseError(int code, const std::string &reason) override {
    events.Add("sip error " + std::to_string(code) + " " + reason);
  }
  void OnCallFailed(int code, const std::string &reason) override {
    events.Add("failed " + std::to_string(code) + " " + reason);
  }
  void OnCallAnswered(const std::string &) override { events.Add("answered"); }
  void OnCallCleared(const std::string &reason) override { events.Add("cleared " + reason); }
  void OnRegistrationError(int code, const std::string &reason) override {
    events.Add("registration error " + std::to_string(code) + " " + reason);
  }
  void OnRegistered(const std::string &) override { events.Add("registered"); }
  void OnUnregistered(const std::string &) override { events.Add("unregistered"); }
  void OnCallConnected(const std::string &target) override { events.Add("connected " + target); }
  void OnIncomingCall(const std::string &caller) override {
    // What an answer pressed at this moment would find.
    stateAtIncoming.Add(std::to_string(GetCallState()));
    events.Add("incoming " + caller);
    if (answerAtOnce) AnswerCall();
  }
  void OnRinging(const std::string &target) override { events.Add("ringing " + target); }
  void OnInstantMessage(const std::string &, const std::string &, const std::string &text) override {
    events.Add("message " + text);
  }
  void OnUserAgentEventA(const std::string &, const std::string &) override {}
  void OnUserAgentEventB(const std::string &, const std::string &) override {}
  void OnLogOutgoing(const std::string &text) override { outgoing.Add(text); }
  void OnLogIncoming(const std::string &text) override { incoming.Add(text); }

  Recorder events;
  Recorder stateAtIncoming;
  std::atomic<bool> answerAtOnce{false};  // answers from within OnIncomingCall
  Recorder outgoing;
  Recorder incoming;
};

}  // namespace ifacetest
