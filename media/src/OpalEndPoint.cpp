/*
 * Forms the base endpoint, which registers with its manager as soon as it is built and passes each
 * connection event to the matching manager handler. It also keeps the connections that belong to
 * it in a map from token to shared pointer, guarded by a mutex. AddConnection enters a connection
 * both here and in its call. OnReleased removes it from the map before the manager is told.
 */
#include "media/OpalEndPoint.h"

#include "MediaTrace.h"
#include "media/OpalCall.h"
#include "media/OpalManager.h"

OpalEndPoint::OpalEndPoint(OpalManager &manager, const std::string &prefix, unsigned attributes)
    : manager_(manager), prefixName_(prefix), attributes_(attributes) {
  // The manager stores this pointer in a unique_ptr and deletes it when the manager is destroyed,
  // so endpoints must be heap-allocated.
  manager_.AttachEndPoint(this);
  OPAL_TRACE(3, "OpalEP\tCreated endpoint: " << prefixName_);
}

OpalEndPoint::~OpalEndPoint() { OPAL_TRACE(3, "OpalEP\tDeleted endpoint: " << prefixName_); }

bool OpalEndPoint::OnIncomingConnection(OpalConnection &connection) { return manager_.OnIncomingConnection(connection); }

OpalConnection::AnswerCallResponse OpalEndPoint::OnAnswerCall(OpalConnection &connection, const std::string &caller) {
  return manager_.OnAnswerCall(connection, caller);
}

void OpalEndPoint::OnAlerting(OpalConnection &connection) { manager_.OnAlerting(connection); }
void OpalEndPoint::OnConnected(OpalConnection &connection) { manager_.OnConnected(connection); }
void OpalEndPoint::OnEstablished(OpalConnection &connection) { manager_.OnEstablished(connection); }

void OpalEndPoint::OnReleased(OpalConnection &connection) {
  // Declared before the lock so it is destroyed last; the released connection therefore stays
  // alive until manager_.OnReleased has returned.
  std::shared_ptr<OpalConnection> keep;
  {
    std::lock_guard<std::mutex> lock(connectionsMutex_);
    auto it = connectionsActive_.find(connection.GetToken());
    // Erases only when the entry is this very object, so a newer connection registered under the
    // same token is left in place.
    if (it != connectionsActive_.end() && it->second.get() == &connection) {
      keep = it->second;
      connectionsActive_.erase(it);
    }
  }
  // The manager is called with the connections lock released, so its handlers may look up or add
  // connections on this endpoint.
  manager_.OnReleased(connection);
}

bool OpalEndPoint::OnOpenMediaStream(OpalConnection &connection, OpalMediaStream &stream) {
  return manager_.OnOpenMediaStream(connection, stream);
}

void OpalEndPoint::OnClosedMediaStream(const OpalMediaStream &stream) { manager_.OnClosedMediaStream(stream); }

void OpalEndPoint::OnUserInputString(OpalConnection &connection, const std::string &value) {
  manager_.OnUserInputString(connection, value);
}

void OpalEndPoint::OnUserInputTone(OpalConnection &connection, char tone, unsigned duration) {
  manager_.OnUserInputTone(connection, tone, duration);
}

std::shared_ptr<OpalConnection> OpalEndPoint::GetConnectionWithLock(const std::string &token) const {
  std::lock_guard<std::mutex> lock(connectionsMutex_);
  auto it = connectionsActive_.find(token);
  // An unknown token gives null. The returned pointer keeps the connection alive even if it is
  // released meanwhile.
  return it == connectionsActive_.end() ? nullptr : it->second;
}

std::vector<std::string> OpalEndPoint::GetAllConnections() const {
  std::lock_guard<std::mutex> lock(connectionsMutex_);
  std::vector<std::string> tokens;
  // Returns a copy of the tokens taken under the lock, so the list may be stale by the time the
  // caller uses it.
  for (auto &[token, c] : connectionsActive_) tokens.push_back(token);
  return tokens;
}

bool OpalEndPoint::HasConnection(const std::string &token) const {
  std::lock_guard<std::mutex> lock(connectionsMutex_);
  return connectionsActive_.count(token) != 0;
}

std::size_t OpalEndPoint::GetConnectionCount() const {
  std::lock_guard<std::mutex> lock(connectionsMutex_);
  return connectionsActive_.size();
}

bool OpalEndPoint::AddConnection(OpalConnection *connection) {
  if (!connection) return false;
  // Wraps the raw pointer in a new shared_ptr, which from here owns the connection.
  return AddConnection(std::shared_ptr<OpalConnection>(connection));
}

bool OpalEndPoint::AddConnection(const std::shared_ptr<OpalConnection> &connection) {
  if (!connection) return false;
  {
    std::lock_guard<std::mutex> lock(connectionsMutex_);
    // A connection whose token is already present replaces the older entry.
    connectionsActive_[connection->GetToken()] = connection;
  }
  // Registered with the call outside the lock, so the call may come back into this endpoint
  // without a deadlock.
  connection->GetCall().AddConnection(connection);
  return true;
}

void OpalEndPoint::PrintOn(std::ostream &strm) const { strm << prefixName_ << " endpoint"; }
