// What the softphone engine reports to its front end. The manager and its
// endpoints raise these callbacks on the threads of OPAL and of the SIP
// stack; they are not marshalled. The ring-back tone, which also rings for
// an incoming call, belongs to the front end's side and is started and
// stopped through it.
#pragma once

#include <string>

namespace Tlx {

class SoftPhoneInterface {
 public:
  virtual ~SoftPhoneInterface() = default;

  virtual void OnSoundSystemInitialised(const std::string &recordDevice, const std::string &playDevice) = 0;
  virtual void OnSIPInitialised(const std::string &text) = 0;
  virtual void OnSIPInitialiseError(int code, const std::string &reason) = 0;
  virtual void OnCallFailed(int code, const std::string &reason) = 0;
  virtual void OnCallAnswered(const std::string &token) = 0;
  virtual void OnCallCleared(const std::string &reason) = 0;
  virtual void OnRegistrationError(int code, const std::string &reason) = 0;
  virtual void OnRegistered(const std::string &text) = 0;
  virtual void OnUnregistered(const std::string &text) = 0;
  virtual void OnCallConnected(const std::string &remoteTarget) = 0;
  virtual void OnIncomingCall(const std::string &caller) = 0;
  virtual void OnRinging(const std::string &remoteTarget) = 0;
  virtual void OnInstantMessage(const std::string &sender, const std::string &contentType,
                                const std::string &text) = 0;
  virtual void OnUserAgentEventA(const std::string &user, const std::string &host) = 0;
  virtual void OnUserAgentEventB(const std::string &user, const std::string &host) = 0;

  virtual void StartRingBackTone() {}
  virtual void StopRingBackTone() {}
};

}  // namespace Tlx
