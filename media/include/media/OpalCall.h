// A call: the connections that take part in it (normally two), the media
// patched between them and how it ended.
#pragma once

#include "media/OpalConnection.h"

#include "platform/Sync.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class OpalManager;

class OpalCall : public std::enable_shared_from_this<OpalCall> {
 public:
  explicit OpalCall(OpalManager &manager);
  virtual ~OpalCall();
  OpalCall(const OpalCall &) = delete;
  OpalCall &operator=(const OpalCall &) = delete;

  OpalManager &GetManager() const { return manager_; }
  const std::string &GetToken() const { return myToken_; }

  // The party the call was set up to reach (empty for an incoming call).
  const std::string &GetPartyA() const { return partyA_; }
  const std::string &GetPartyB() const { return partyB_; }
  void SetPartyA(const std::string &party) { partyA_ = party; }
  void SetPartyB(const std::string &party) { partyB_ = party; }

  std::shared_ptr<OpalConnection> GetConnection(std::size_t index) const;
  std::size_t GetConnectionCount() const;
  std::shared_ptr<OpalConnection> GetOtherPartyConnection(const OpalConnection &connection) const;
  void AddConnection(const std::shared_ptr<OpalConnection> &connection);

  // ---- progress, driven by the connections
  // The originating connection is set up: the others set up too.
  virtual bool OnSetUp(OpalConnection &connection);
  virtual void OnAlerting(OpalConnection &connection);
  // A connection is connected: the others are told to connect, and once
  // all are, the media opens.
  virtual bool OnConnected(OpalConnection &connection);
  virtual void OnEstablished(OpalConnection &connection);
  // A released connection leaves the call; the others are released with its
  // reason; the last one to go clears the call.
  virtual void OnReleased(OpalConnection &connection);
  bool IsEstablished() const { return isEstablished_; }

  // ---- media
  // Opens the session's source streams of the other connections in formats
  // the connection takes, and the connection's own source in a format the
  // others take, each patched to sinks on the far side.
  bool OpenSourceMediaStreams(OpalConnection &connection, const OpalMediaFormatList &mediaFormats,
                              unsigned sessionID);
  // Patches a newly opened source to a sink on every other connection.
  bool PatchMediaStreams(OpalConnection &connection, OpalMediaStream &source);
  // The formats the other connections can take, for the given one: their
  // own and every format a transcoder links to them (for an offer to the far
  // end; the manager's order and mask are not applied).
  OpalMediaFormatList GetMediaFormats(const OpalConnection &connection) const;
  bool IsMediaBypassPossible(const OpalConnection &connection, unsigned sessionID) const;
  // Held while a connection of the call opens a media stream (and, for a
  // source, patches it to sinks of the other connections) or takes its
  // streams away to close them. Opening reaches into the other connections,
  // so it is the call that orders it: a connection's own lock guards only its
  // list of streams and is never held while another connection is entered.
  // Taken before any connection's lock.
  std::recursive_mutex &GetMediaStreamsMutex() const { return mediaStreamsMutex_; }

  // ---- user input
  virtual void OnUserInputString(OpalConnection &connection, const std::string &value);
  virtual void OnUserInputTone(OpalConnection &connection, char tone, unsigned duration);

  // ---- clearing
  // Releases every connection; the sync point is signalled once the call has
  // been cleared.
  void Clear(OpalConnection::CallEndReason reason = OpalConnection::EndedByLocalUser,
             plat::SyncPoint *sync = nullptr);
  bool IsCleared() const { return isCleared_; }
  OpalConnection::CallEndReason GetCallEndReason() const { return callEndReason_; }
  void SetCallEndReason(OpalConnection::CallEndReason reason);
  std::chrono::system_clock::time_point GetStartTime() const { return startTime_; }
  // The far end's name as the call's connections knew it (kept when they
  // are released, so it is there when the call has been cleared).
  std::string GetRemoteParty() const;

  void PrintOn(std::ostream &strm) const;

 private:
  // The call's connections other than the given one, taken under the lock.
  std::vector<std::shared_ptr<OpalConnection>> OtherConnections(const OpalConnection &connection) const;
  // The call is cleared: the first time only, the manager hears of it and every waiter is woken.
  void MarkCleared();

  OpalManager &manager_;
  std::string myToken_;
  std::string partyA_;
  std::string partyB_;
  std::chrono::system_clock::time_point startTime_;
  std::atomic<bool> isEstablished_{false};
  std::atomic<bool> isCleared_{false};
  std::atomic<OpalConnection::CallEndReason> callEndReason_{OpalConnection::NumCallEndReasons};

  mutable std::recursive_mutex mutex_;
  mutable std::recursive_mutex mediaStreamsMutex_;
  std::vector<std::shared_ptr<OpalConnection>> connections_;
  std::vector<plat::SyncPoint *> clearedSyncs_;
  std::string remoteParty_;
};

std::ostream &operator<<(std::ostream &strm, const OpalCall &call);
