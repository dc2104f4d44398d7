/*
 * Runs a SIP user agent on a pool of worker threads. Each worker takes events from the stack's
 * queue and hands them to ProcessStackEvent until a StackExit event ends it. Initialize starts the
 * pool, with at least one thread, and opens the listeners the profile enables. Terminate queues
 * one exit per worker and counts them in exitsPosted_, which Initialize and StopWorkers read to
 * tell whether the current workers were already told to end. StopWorkers, run by the destructor,
 * posts any exits still owed and joins every worker, and the shared profile is read or written
 * only under profileMutex_.
 */
#include "stack/SIPUserAgent.h"

#include "platform/Trace.h"
#include "transport/SIPTransportManager.h"

#include <algorithm>
#include <chrono>
#include <sstream>

namespace SIP {

namespace {

// Trace text naming the calling thread, used for the start and end lines of each worker.
std::string ThreadLine(const char *state) {
  std::ostringstream os;
  os << "UA Thread [" << plat::Thread::CurrentId() << "] " << state;
  return os.str();
}

}  // namespace

SIPUserAgent::SIPUserAgent() = default;

SIPUserAgent::~SIPUserAgent() { StopWorkers(); }

// Returns a copy, so callers read the profile without holding its lock.
Profiles::ProfileUA SIPUserAgent::CopyProfile() {
  plat::Lock lock(profileMutex_);
  return profile_;
}

std::size_t SIPUserAgent::GetWorkerCount() {
  plat::Lock lock(workersMutex_);
  return workers_.size();
}

bool SIPUserAgent::Initialize(std::int32_t workerCount) {
  {
    plat::Lock lock(workersMutex_);
    if (!workers_.empty() && exitsPosted_ >= workers_.size()) {
      // Every worker was told to end by a Terminate: let them finish what
      // was queued before it, then start afresh, or nothing would read the
      // events of the listeners opened below.
      for (auto &worker : workers_) worker->WaitForTermination();
      workers_.clear();
      exitsPosted_ = 0;
    }
    if (workers_.empty()) {
      // A count of zero or less still starts one worker; with none, queued events would never be
      // read.
      const int count = std::max(workerCount, 1);
      for (int i = 0; i < count; ++i)
        workers_.push_back(plat::Thread::Create([this] { WorkerMain(); }, "UserAgent", WorkerStackSize,
                                                plat::Thread::NormalPriority));
    }
  }

  SIPTransports::SIPTransportManager &transports = stack_.GetTransportManager();
  // The listeners are read from the profile and their addresses written back
  // under its lock; the sockets open without it.
  const Profiles::ProfileTransport profile = CopyProfile().GetTransport();
  if (!profile.GetSTUNServer().empty()) transports.SetSTUNServer(profile.GetSTUNServer(), 0, 0, 0, 0);

  bool udpListened = false;
  bool otherListened = false;
  struct Listener {
    std::int32_t kind;
    bool enabled;
    plat::Address address;
    std::uint16_t port;
  };
  const Listener listeners[] = {
      {SIPTransports::SIPTransport::UDP, profile.IsUDPEnabled(), profile.GetUDPAddress(), profile.GetUDPPort()},
      {SIPTransports::SIPTransport::TCP, profile.IsTCPEnabled(), profile.GetTCPAddress(), profile.GetTCPPort()},
      {SIPTransports::SIPTransport::TLS, profile.IsTLSEnabled(), profile.GetTLSAddress(), profile.GetTLSPort()},
  };
  for (const Listener &l : listeners) {
    if (!l.enabled) continue;
    // A listener that fails to open is skipped without failing the call; the result below depends
    // only on which listeners opened.
    if (!transports.ListenOn(l.kind, l.address, l.port, false)) continue;
    if (l.kind == SIPTransports::SIPTransport::UDP)
      udpListened = true;
    else
      otherListened = true;
    // With no valid address configured, the profile gets the default interface address in its
    // place, written under the profile lock.
    if (!l.address.IsValid()) {
      const plat::Address local = SIPTransports::SIPTransportManager::GetDefaultInterfaceAddress();
      plat::Lock lock(profileMutex_);
      Profiles::ProfileTransport &listening = profile_.GetTransport();
      switch (l.kind) {
        case SIPTransports::SIPTransport::UDP: listening.SetUDPAddress(local); break;
        case SIPTransports::SIPTransport::TCP: listening.SetTCPAddress(local); break;
        default: listening.SetTLSAddress(local); break;
      }
    }
  }
  // One open TCP or TLS listener is enough for success. UDP alone counts only if the manager also
  // reports UDP listening, and nothing opened gives false.
  if (otherListened) return true;
  if (udpListened) return transports.IsUDPListening() != 0;
  return false;
}

void SIPUserAgent::Terminate() {
  std::size_t count;
  {
    plat::Lock lock(workersMutex_);
    count = workers_.size();
    // Counted before the exits are posted, so a later Initialize or StopWorkers sees these workers
    // as already told to end.
    exitsPosted_ += count;
  }
  stack_.Terminate(static_cast<std::int32_t>(count));
}

void SIPUserAgent::StopWorkers() {
  // Every worker needs an exit event of its own, also one started by an
  // Initialize after the last Terminate.
  std::vector<std::unique_ptr<plat::Thread>> workers;
  std::size_t missing = 0;
  {
    plat::Lock lock(workersMutex_);
    workers.swap(workers_);
    // Example: three workers with two exits already posted leaves one missing, so exactly one more
    // exit is posted.
    if (exitsPosted_ < workers.size()) missing = workers.size() - exitsPosted_;
    exitsPosted_ += missing;
  }
  // With no workers left, the stack's Terminate is still called, with a count of zero.
  if (missing > 0 || workers.empty()) stack_.Terminate(static_cast<std::int32_t>(missing));
  for (auto &worker : workers) {
    if (!worker->WaitForTermination(std::chrono::milliseconds(5000))) {
      plat::AssertionFailed(__FILE__, __LINE__, "UA Thread failed to terminate!!!");
      // A worker must never outlive the stack it reads from.
      worker->WaitForTermination();
    }
  }
}

int SIPUserAgent::SendMessage(const SIPParser::SIPMessage &message, SIPParser::TransactionId &id) {
  // ProcessMessage takes a non-const message, so it is handed a copy and the caller's message is
  // not the one passed.
  SIPParser::SIPMessage copy(message);
  return stack_.ProcessMessage(copy, id, false, nullptr);
}

bool SIPUserAgent::TransportWrite(const SIPParser::SIPMessage &message) {
  return stack_.TransportWrite(message, SIPStack::SelectAny);
}

void SIPUserAgent::WorkerMain() {
  PLAT_TRACE(5, ThreadLine("Started"));
  const SIPStack::EventTaker taker(stack_);
  for (;;) {
    std::unique_ptr<SIPStackEvent> event = stack_.DequeueStackEvent();
    if (!event) continue;  // a wake-up without an event
    // The exit event is dropped here rather than processed, so each worker consumes exactly one.
    if (event->GetKind() == SIPStackEvent::StackExit) break;
    ProcessStackEvent(std::move(event));
  }
  PLAT_TRACE(5, ThreadLine("Terminated"));
}

}  // namespace SIP
