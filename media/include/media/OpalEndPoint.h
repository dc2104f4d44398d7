// An endpoint: one kind of party (the PC's sound devices, a signalling
// protocol) that makes connections for calls, known to the manager by its
// prefix ("pc", "sip").
#pragma once

#include "media/OpalConnection.h"
#include "media/OpalMediaFormat.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class OpalCall;
class OpalManager;

class OpalEndPoint {
 public:
  enum Attributes { CanTerminateCall = 1, HasLineInterface = 2 };

  // Attaches itself to the manager, which owns it from then on.
  OpalEndPoint(OpalManager &manager, const std::string &prefix, unsigned attributes);
  virtual ~OpalEndPoint();
  OpalEndPoint(const OpalEndPoint &) = delete;
  OpalEndPoint &operator=(const OpalEndPoint &) = delete;

  OpalManager &GetManager() const { return manager_; }
  const std::string &GetPrefixName() const { return prefixName_; }
  bool HasAttribute(Attributes attribute) const { return (attributes_ & attribute) != 0; }

  // Makes a connection to the party (the text after the prefix and colon
  // tells whom) in the call; a first connection of the call is set up at once.
  virtual bool MakeConnection(OpalCall &call, const std::string &party, void *userData = nullptr) = 0;
  // The formats connections of this endpoint can handle.
  virtual OpalMediaFormatList GetMediaFormats() const = 0;

  // Events passed on to the manager.
  virtual bool OnIncomingConnection(OpalConnection &connection);
  virtual OpalConnection::AnswerCallResponse OnAnswerCall(OpalConnection &connection, const std::string &caller);
  virtual void OnAlerting(OpalConnection &connection);
  virtual void OnConnected(OpalConnection &connection);
  virtual void OnEstablished(OpalConnection &connection);
  // The connection leaves the endpoint's active connections.
  virtual void OnReleased(OpalConnection &connection);
  virtual bool OnOpenMediaStream(OpalConnection &connection, OpalMediaStream &stream);
  virtual void OnClosedMediaStream(const OpalMediaStream &stream);
  virtual void OnUserInputString(OpalConnection &connection, const std::string &value);
  virtual void OnUserInputTone(OpalConnection &connection, char tone, unsigned duration);

  // Active connections by token. The pointer keeps the connection alive
  // without locking it.
  std::shared_ptr<OpalConnection> GetConnectionWithLock(const std::string &token) const;
  std::vector<std::string> GetAllConnections() const;
  bool HasConnection(const std::string &token) const;
  std::size_t GetConnectionCount() const;
  // Enters a connection (owned from now on) in the active connections and its
  // call; null in, false out.
  bool AddConnection(OpalConnection *connection);
  bool AddConnection(const std::shared_ptr<OpalConnection> &connection);

  const std::string &GetDefaultLocalPartyName() const { return defaultLocalPartyName_; }
  void SetDefaultLocalPartyName(const std::string &name) { defaultLocalPartyName_ = name; }
  const std::string &GetDefaultDisplayName() const { return defaultDisplayName_; }
  void SetDefaultDisplayName(const std::string &name) { defaultDisplayName_ = name; }

  void PrintOn(std::ostream &strm) const;

 protected:
  OpalManager &manager_;
  std::string prefixName_;
  unsigned attributes_;
  std::string defaultLocalPartyName_;
  std::string defaultDisplayName_;

  mutable std::mutex connectionsMutex_;
  std::map<std::string, std::shared_ptr<OpalConnection>> connectionsActive_;
};
