// The call manager: owns the endpoints, routes calls between them by a table
// of regular expressions, sets calls up and clears them, and holds the media
// settings (format order and mask, jitter delays, RTP ports, STUN server and
// address translation). Its events are virtual for an application to override.
#pragma once

#include "media/OpalCall.h"
#include "media/OpalConnection.h"
#include "media/OpalEndPoint.h"
#include "media/OpalMediaFormat.h"
#include "media/PVideoOutputDevice.h"

#include "platform/NatMethod.h"
#include "platform/Socket.h"
#include "platform/Sync.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

class OpalMediaPatch;

class OpalManager {
 public:
  OpalManager();
  virtual ~OpalManager();
  OpalManager(const OpalManager &) = delete;
  OpalManager &operator=(const OpalManager &) = delete;

  // ---- endpoints
  // Called by the endpoint's constructor; the manager owns the endpoint.
  void AttachEndPoint(OpalEndPoint *endpoint);
  void DetachEndPoint(OpalEndPoint *endpoint);
  OpalEndPoint *FindEndPoint(const std::string &prefix) const;
  std::vector<OpalEndPoint *> GetEndPoints() const;

  // ---- calls
  // Sets a call up from party A to party B on the calling thread: the
  // connection to A is made and set up, which routes the call to B and sets
  // that connection up too. The new call's token is returned in token.
  virtual bool SetUpCall(const std::string &partyA, const std::string &partyB, std::string &token,
                         void *userData = nullptr);
  // The same for a call made by CreateCall, whose token is thus known
  // before its set-up begins. A call that cannot be set up is cleared.
  virtual bool SetUpCreatedCall(OpalCall &call, const std::string &partyA, const std::string &partyB,
                                void *userData = nullptr);
  virtual std::shared_ptr<OpalCall> CreateCall();
  // Clears the call; the sync point, when given, is signalled once it has
  // been cleared. False when there is no such call.
  virtual bool ClearCall(const std::string &token,
                         OpalConnection::CallEndReason reason = OpalConnection::EndedByLocalUser,
                         plat::SyncPoint *sync = nullptr);
  // Clears the call and waits until it has been cleared.
  virtual bool ClearCallSynchronous(const std::string &token,
                                    OpalConnection::CallEndReason reason = OpalConnection::EndedByLocalUser);
  // Clears every call, waiting for them when asked to.
  virtual void ClearAllCalls(OpalConnection::CallEndReason reason = OpalConnection::EndedByLocalUser,
                             bool wait = true);
  // The call with the token; the pointer keeps it alive.
  std::shared_ptr<OpalCall> FindCallWithLock(const std::string &token) const;
  bool HasCall(const std::string &token) const;
  std::size_t GetCallCount() const;
  std::vector<std::string> GetAllCalls() const;

  // Makes a connection for the party ("prefix:address") on the endpoint of
  // that prefix.
  virtual bool MakeConnection(OpalCall &call, const std::string &party, void *userData = nullptr);

  // ---- events
  // A connection offers a call: the call's party B, or else the route
  // table, names the other party, which is connected into the call.
  virtual bool OnIncomingConnection(OpalConnection &connection);
  // The destination for a connection by the route table.
  virtual std::string OnRouteConnection(OpalConnection &connection);
  virtual OpalConnection::AnswerCallResponse OnAnswerCall(OpalConnection &connection, const std::string &caller);
  virtual void OnAlerting(OpalConnection &connection);
  virtual void OnConnected(OpalConnection &connection);
  virtual void OnEstablished(OpalConnection &connection);
  virtual void OnReleased(OpalConnection &connection);
  virtual void OnEstablishedCall(OpalCall &call);
  virtual void OnClearedCall(OpalCall &call);
  // A stream has been opened; a source is patched to the other connections.
  virtual bool OnOpenMediaStream(OpalConnection &connection, OpalMediaStream &stream);
  virtual void OnClosedMediaStream(const OpalMediaStream &stream);
  virtual OpalMediaPatch *CreateMediaPatch(OpalMediaStream &source);
  virtual void OnUserInputString(OpalConnection &connection, const std::string &value);
  virtual void OnUserInputTone(OpalConnection &connection, char tone, unsigned duration);
  // No video output exists here: false unless an application makes one (see
  // PVideoOutputDevice::CreateDevice).
  virtual bool CreateVideoOutputDevice(const OpalConnection &connection, const OpalMediaFormat &format,
                                       bool preview, PVideoOutputDevice *&device, bool &autoDelete);
  virtual bool IsMediaBypassPossible(const OpalConnection &source, const OpalConnection &destination,
                                     unsigned sessionID) const;
  // Applies the format order and mask.
  virtual void AdjustMediaFormats(const OpalConnection &connection, OpalMediaFormatList &mediaFormats) const;

  // ---- route table: entries "pattern = destination"; the pattern is a
  // regular expression matched against "prefix:address" of the connection
  // offering the call, and "<da>" in the destination becomes that address.
  struct RouteEntry {
    std::string pattern;
    std::string destination;
    std::regex expression;
    void PrintOn(std::ostream &strm) const { strm << pattern << '=' << destination; }
  };
  // False for an entry without "=" or with a bad expression.
  bool AddRouteEntry(const std::string &spec);
  bool SetRouteTable(const std::vector<std::string> &specs);
  std::vector<std::string> GetRouteTable() const;
  // The destination of the first entry that matches, or empty.
  std::string ApplyRouteTable(const std::string &proto, const std::string &address) const;

  // ---- media formats
  void SetMediaFormatOrder(const std::vector<std::string> &order);
  std::vector<std::string> GetMediaFormatOrder() const;
  void SetMediaFormatMask(const std::vector<std::string> &mask);
  std::vector<std::string> GetMediaFormatMask() const;

  // ---- jitter delays in milliseconds
  void SetAudioJitterDelay(unsigned minDelay, unsigned maxDelay);
  unsigned GetMinAudioJitterDelay() const { return minAudioJitterDelay_; }
  unsigned GetMaxAudioJitterDelay() const { return maxAudioJitterDelay_; }

  // ---- RTP ports (even ports for data, the next one for control)
  void SetRtpIpPorts(std::uint16_t base, std::uint16_t max);
  std::uint16_t GetRtpIpPortBase() const { return rtpIpPortBase_; }
  std::uint16_t GetRtpIpPortMax() const { return rtpIpPortMax_; }

  // ---- NAT
  // Builds the NAT method (a STUN client) for a server text. The application
  // installs one; the media library has no STUN client of its own.
  using NatMethodFactory = std::function<std::shared_ptr<plat::NatMethod>(const std::string &server)>;
  void SetNatMethodFactory(NatMethodFactory factory);
  // The STUN server media sockets use: with a factory installed, the NAT
  // method is built for it at once (an empty text drops it). RTP sessions
  // then take their socket pair from the NAT method, so their local address
  // is the public mapping.
  void SetSTUNServer(const std::string &server);
  std::string GetSTUNServer() const;
  // Hands the manager a NAT method directly (null: none).
  void SetNatMethod(std::shared_ptr<plat::NatMethod> method);
  // The NAT method for media toward the remote address: none when the
  // remote is set and on this host (loopback), or when there is none.
  std::shared_ptr<plat::NatMethod> GetNatMethod(const plat::Address &remote = plat::Address()) const;
  // The public address put in place of a private local one.
  void SetTranslationAddress(const plat::Address &address) { translationAddress_ = address; }
  const plat::Address &GetTranslationAddress() const { return translationAddress_; }
  // Puts the translation address in place of the local address when one is
  // set and the remote address is not on a private network or loopback (a
  // peer behind the same NAT sees the local one). True when it changed.
  virtual bool TranslateIPAddress(plat::Address &localAddress, const plat::Address &remoteAddress);

  // ---- defaults for connections
  // Set by a logon while calls are made on another thread: copies, under the settings lock.
  void SetDefaultUserName(const std::string &name);
  std::string GetDefaultUserName() const;
  void SetDefaultDisplayName(const std::string &name);
  std::string GetDefaultDisplayName() const;

  // ---- video (there is none: these stay false unless set)
  bool CanAutoStartReceiveVideo() const { return autoStartReceiveVideo_; }
  void SetAutoStartReceiveVideo(bool on) { autoStartReceiveVideo_ = on; }
  bool CanAutoStartTransmitVideo() const { return autoStartTransmitVideo_; }
  void SetAutoStartTransmitVideo(bool on) { autoStartTransmitVideo_ = on; }

 // Bookkeeping of the connections' release threads, so that clearing
  // every call can wait for them.
  void ReleaseThreadStarted();
  void ReleaseThreadEnded();

 protected:
  // Called by a call when its last connection has gone.
  friend class OpalCall;
  void OnCallCleared(OpalCall &call);

 private:
  mutable std::mutex endpointsMutex_;
  std::vector<std::unique_ptr<OpalEndPoint>> endpoints_;

  mutable std::mutex callsMutex_;
  std::map<std::string, std::shared_ptr<OpalCall>> activeCalls_;
  std::condition_variable callsChanged_;
  unsigned releaseThreads_ = 0;

  mutable std::mutex settingsMutex_;
  std::vector<RouteEntry> routeTable_;
  std::vector<std::string> mediaFormatOrder_;
  std::vector<std::string> mediaFormatMask_;
  unsigned minAudioJitterDelay_ = 50;
  unsigned maxAudioJitterDelay_ = 250;
  // Set from any thread while calls are made.
  std::atomic<std::uint16_t> rtpIpPortBase_{5000};
  std::atomic<std::uint16_t> rtpIpPortMax_{5999};
  std::string stunServer_;
  NatMethodFactory natMethodFactory_;
  std::shared_ptr<plat::NatMethod> natMethod_;
  plat::Address translationAddress_;
  std::string defaultUserName_;
  std::string defaultDisplayName_;
  bool autoStartReceiveVideo_ = false;
  bool autoStartTransmitVideo_ = false;
};
