// A softphone engine for benchmarks: a softphone manager without a window,
// on the null sound devices, SIP on a free loopback port, its log files in a
// temporary folder of its own; with the process figures the benchmarks read
// (resident memory) and a bounded wait.
#pragma once

#include "engine/SoftPhoneInterface.h"
#include "engine/SoftPhoneManager.h"
#include "engine/SoftPhoneSIPEndPoint.h"
#include "media/OpalMediaFormat.h"
#include "platform/SoundChannel.h"
#include "support/Ports.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace bench {

// Runs the benchmarks in a folder of their own, so that the engine's log
// files do not land in the build tree.
class WorkFolder {
 public:
  WorkFolder() {
    char pattern[] = "/tmp/tallix-engine-bench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return;
    path_ = pattern;
    std::error_code ignored;
    previous_ = std::filesystem::current_path(ignored);
    std::filesystem::current_path(path_, ignored);
  }
  ~WorkFolder() {
    if (path_.empty()) return;
    std::error_code ignored;
    std::filesystem::current_path(previous_, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string &Path() const { return path_; }

 private:
  std::string path_;
  std::filesystem::path previous_;
};

inline WorkFolder &Folder() {
  static WorkFolder folder;
  return folder;
}

// A field of /proc/self/status in kB ("VmRSS", "VmHWM").
inline double StatusKb(const std::string &field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field + ":", 0) == 0) return std::atof(line.c_str() + field.size() + 1);
  return 0;
}

// VmRSS of the process in kB.
inline double ResidentKb() { return StatusKb("VmRSS"); }

inline bool WaitFor(const std::function<bool()> &done,
                    std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// A front end that only notes registration.
class HeadlessPhone : public Tlx::SoftPhoneInterface {
 public:
  HeadlessPhone() : SoftPhoneInterface(Options{".", "", false}) {}
  void OnSoundSystemInitialised(const std::string &, const std::string &) override {}
  void OnSIPInitialised(const std::string &) override {}
  void OnSIPInitialiseError(int, const std::string &) override {}
  void OnCallFailed(int, const std::string &) override {}
  void OnCallAnswered(const std::string &) override {}
  void OnCallCleared(const std::string &) override {}
  void OnRegistrationError(int, const std::string &) override {}
  void OnRegistered(const std::string &) override { registered = true; }
  void OnUnregistered(const std::string &) override { registered = false; }
  void OnCallConnected(const std::string &) override {}
  void OnIncomingCall(const std::string &) override {}
  void OnRinging(const std::string &) override {}
  void OnInstantMessage(const std::string &, const std::string &, const std::string &) override {}
  void OnUserAgentEventA(const std::string &, const std::string &) override {}
  void OnUserAgentEventB(const std::string &, const std::string &) override {}
  void OnLogOutgoing(const std::string &) override {}
  void OnLogIncoming(const std::string &) override {}

  std::atomic<bool> registered{false};
};

// One engine on loopback: SIP on a free port, the control server on any.
struct Engine {
  explicit Engine(const std::string &microphone = plat::PSoundChannel::NullAudioDevice) {
    manager = std::make_unique<Tlx::SoftPhoneManager>(&phone);
    manager->SetRtpIpPorts(0, 0);
    manager->SetPlayDevice(plat::PSoundChannel::NullAudioDevice);
    manager->SetRecordDevice(microphone);
    manager->SetUserName("alice");
    const std::uint16_t first = testsupport::FreeUdpPort();
    manager->SetSIPListener(plat::Address::Loopback(), first, static_cast<std::uint16_t>(first + 50), 0);
    manager->SetControlServerPort(0);
  }
  ~Engine() { manager->ClearAllCalls(OpalConnection::EndedByLocalUser, true); }
  bool Start() { return manager->Initialise() && manager->StartSIPStack(); }
  std::string URI() const { return "sip:bob@127.0.0.1:" + std::to_string(manager->GetSIPPort()); }
  // Only this codec is offered and accepted.
  void UseOnly(const std::string &codec) {
    std::vector<std::string> mask;
    for (const std::string &name : manager->GetCodecNames())
      if (name != codec && name != OPAL_RFC2833) mask.push_back(name);
    manager->SetMediaFormatOrder({codec});
    manager->SetMediaFormatMask(mask);
  }
  std::int32_t State() const { return manager->GetCallState(); }

  HeadlessPhone phone;
  std::unique_ptr<Tlx::SoftPhoneManager> manager;
};

}  // namespace bench
