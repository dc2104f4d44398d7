// The front of the stack towards the user-agent core: holds the stack and the
// user-agent profile, opens the listeners, runs the "UserAgent" workers that
// hand every stack event to ProcessStackEvent, and offers the two ways of
// sending: through a transaction, or straight to the transport.
#pragma once

#include "parser/SIPMessage.h"
#include "parser/TransactionId.h"
#include "platform/Sync.h"
#include "platform/Thread.h"
#include "profiles/ProfileUA.h"
#include "stack/SIPStack.h"
#include "stack/SIPStackEvent.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace SIP {

class SIPUserAgent {
 public:
  static constexpr std::size_t WorkerStackSize = 2000;

  // Builds the stack (its timer and transaction threads run from now on) and
  // a default profile; no worker runs and no socket is open.
  SIPUserAgent();
  // Ends the workers (posting their exit events when Terminate was not
  // called) before the stack goes. A subclass whose ProcessStackEvent uses
  // its own members calls StopWorkers in its own destructor.
  virtual ~SIPUserAgent();

  SIPUserAgent(const SIPUserAgent &) = delete;
  SIPUserAgent &operator=(const SIPUserAgent &) = delete;

  // Starts max(workerCount, 1) workers the first time (and again after a
  // Terminate, once the ended workers are joined), sets up STUN and opens
  // the listeners of the profile. True when a listener was opened.
  virtual bool Initialize(std::int32_t workerCount);
  // One exit event per worker, then the transports close. Does not wait.
  virtual void Terminate();
  // Runs on a worker thread and owns the event.
  virtual void ProcessStackEvent(std::unique_ptr<SIPStackEvent> event) = 0;

  // Through the transaction layer; id receives the transaction key.
  int SendMessage(const SIPParser::SIPMessage &message, SIPParser::TransactionId &id);
  // Straight to the transport (ACK for a 2xx, 2xx retransmissions, keep-alives).
  bool TransportWrite(const SIPParser::SIPMessage &message);

  SIPStack &GetStack() { return stack_; }
  // The profile may be changed while the user agent runs (a new account
  // pushed in while a call is placed): whoever changes or reads it on a
  // running user agent holds its lock, or takes a copy.
  Profiles::ProfileUA &GetProfile() { return profile_; }
  plat::Mutex &GetProfileLock() { return profileMutex_; }
  Profiles::ProfileUA CopyProfile();
  std::size_t GetWorkerCount();
  const std::vector<std::unique_ptr<plat::Thread>> &GetWorkers() const { return workers_; }

 protected:
  // Terminate (unless done) and wait for every worker to end. Repeatable.
  void StopWorkers();

 private:
  void WorkerMain();

  SIPStack stack_;
  plat::Mutex profileMutex_;
  Profiles::ProfileUA profile_;
  plat::Mutex workersMutex_;
  std::vector<std::unique_ptr<plat::Thread>> workers_;
  std::size_t exitsPosted_ = 0;
};

}  // namespace SIP
