// One party of a call: a connection of an endpoint, with its phase, its
// media streams and RTP sessions, and its user input (DTMF).
#pragma once

#include "media/OpalMediaFormat.h"
#include "media/OpalMediaStream.h"
#include "media/OpalRFC2833.h"
#include "media/OpalTransport.h"
#include "media/RTP.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

class OpalCall;
class OpalEndPoint;

class OpalConnection : public std::enable_shared_from_this<OpalConnection> {
 public:
  enum Phases {
    UninitialisedPhase,
    SetUpPhase,
    AlertingPhase,
    ConnectedPhase,
    EstablishedPhase,
    ReleasingPhase,
    ReleasedPhase,
    NumPhases
  };

  enum CallEndReason {
    EndedByLocalUser,
    EndedByNoAccept,
    EndedByAnswerDenied,
    EndedByRemoteUser,
    EndedByRefusal,
    EndedByNoAnswer,
    EndedByCallerAbort,
    EndedByTransportFail,
    EndedByConnectFail,
    EndedByGatekeeper,
    EndedByNoUser,
    EndedByNoBandwidth,
    EndedByCapabilityExchange,
    EndedByCallForwarded,
    EndedBySecurityDenial,
    EndedByLocalBusy,
    EndedByLocalCongestion,
    EndedByRemoteBusy,
    EndedByRemoteCongestion,
    EndedByUnreachable,
    EndedByNoEndPoint,
    EndedByOffline,
    EndedByTemporaryFailure,
    EndedByDurationLimit,
    NumCallEndReasons
  };

  enum AnswerCallResponse {
    AnswerCallNow,
    AnswerCallDenied,
    AnswerCallPending,
    AnswerCallDeferred,
    AnswerCallAlertWithMedia,
    AnswerCallDeferredWithMedia,
    NumAnswerCallResponses
  };

  enum SendUserInputModes {
    SendUserInputAsString,
    SendUserInputAsTone,
    SendUserInputAsInlineRFC2833,
    NumSendUserInputModes
  };

  OpalConnection(OpalCall &call, OpalEndPoint &endpoint, const std::string &token);
  virtual ~OpalConnection();
  OpalConnection(const OpalConnection &) = delete;
  OpalConnection &operator=(const OpalConnection &) = delete;

  // ---- identity and state
  OpalCall &GetCall() const { return ownerCall_; }
  OpalEndPoint &GetEndPoint() const { return endpoint_; }
  const std::string &GetToken() const { return callToken_; }
  Phases GetPhase() const { return phase_; }
  bool IsOriginating() const { return originating_; }
  bool IsReleased() const { return phase_ >= ReleasingPhase; }
  CallEndReason GetCallEndReason() const { return callEndReason_; }
  void SetCallEndReason(CallEndReason reason);
  std::chrono::system_clock::time_point GetConnectionStartTime() const { return startTime_; }
  std::chrono::system_clock::time_point GetConnectionTime() const { return connectedTime_; }

  const std::string &GetRemotePartyName() const { return remotePartyName_; }
  void SetRemotePartyName(const std::string &name) { remotePartyName_ = name; }
  const std::string &GetRemotePartyAddress() const { return remotePartyAddress_; }
  void SetRemotePartyAddress(const std::string &address) { remotePartyAddress_ = address; }
  const std::string &GetLocalPartyName() const { return localPartyName_; }
  void SetLocalPartyName(const std::string &name) { localPartyName_ = name; }
  const std::string &GetDisplayName() const { return displayName_; }
  void SetDisplayName(const std::string &name) { displayName_ = name; }
  // The address this connection was asked to reach, as dialled ("*" when
  // none); the route table's <da>.
  virtual std::string GetDestinationAddress();

  // ---- call progress
  // Starts the connection: an originating one offers the call to the manager
  // (which routes it), a called one rings.
  virtual bool SetUpConnection() = 0;
  virtual bool SetAlerting(const std::string &calleeName, bool withMedia) = 0;
  virtual bool SetConnected() = 0;
  virtual bool OnIncomingConnection();
  virtual AnswerCallResponse OnAnswerCall(const std::string &callerName);
  virtual void AnsweringCall(AnswerCallResponse response);
  virtual void OnAlerting();
  virtual void OnConnected();
  virtual void OnEstablished();
  // Releases the connection (and so the call) on a thread of its own
  // ("OnRelease"); the first reason given sticks.
  virtual void Release(CallEndReason reason = EndedByLocalUser);
  // Runs on the release thread: closes the media and ends the connection.
  virtual void OnReleased();
  virtual bool IsOnHold() const { return false; }

  // ---- media
  virtual OpalMediaFormatList GetMediaFormats() const = 0;
  // Opens a source stream of the session in a format that one of the given
  // formats can take; true when one is open (or already was).
  virtual bool OpenSourceMediaStream(const OpalMediaFormatList &mediaFormats, unsigned sessionID);
  // Opens a sink stream fed by the source; null when no format fits.
  virtual OpalMediaStream *OpenSinkMediaStream(OpalMediaStream &source);
  virtual OpalMediaStream *CreateMediaStream(const OpalMediaFormat &mediaFormat, unsigned sessionID, bool isSource);
  virtual bool OnOpenMediaStream(OpalMediaStream &stream);
  virtual void OnClosedMediaStream(const OpalMediaStream &stream);
  virtual bool IsMediaBypassPossible(unsigned sessionID) const;
  OpalMediaStream *GetMediaStream(unsigned sessionID, bool source) const;
  std::vector<OpalMediaStream *> GetMediaStreams() const;
  // Starts the patches of the source streams.
  void StartMediaStreams();
  // Closes and deletes every media stream.
  void CloseMediaStreams();
  // The manager's order and mask applied to the list.
  void AdjustMediaFormats(OpalMediaFormatList &mediaFormats) const;
  unsigned GetMinAudioJitterDelay() const;
  unsigned GetMaxAudioJitterDelay() const;

  // ---- RTP
  // The session with that id, created bound to the transport's local
  // address on the manager's RTP ports when there is none; null when that fails.
  // The user data given is taken over: it goes to the session when that has
  // none yet, and is deleted otherwise.
  virtual RTP_Session *UseSession(const OpalTransport &transport, unsigned sessionID, RTP_UserData *userData = nullptr);
  virtual void ReleaseSession(unsigned sessionID, bool clearAll = false);
  RTP_Session *GetSession(unsigned sessionID) const { return rtpSessions_.GetSession(sessionID); }
  RTP_SessionManager &GetRTPSessions() { return rtpSessions_; }
  const RTP_DataFrame::PayloadMapType &GetRTPPayloadMap() const { return rtpPayloadMap_; }
  void SetRTPPayloadMap(const RTP_DataFrame::PayloadMapType &map) { rtpPayloadMap_ = map; }
  // The transport a signalling connection reaches its peer on; none by default.
  virtual OpalTransport *GetTransport() { return nullptr; }

  // Where the media of a session meets this connection: the local data and
  // control addresses of its RTP session and the payload type its RFC 2833
  // handler uses. The other party of a call asks for it when the media
  // bypasses this side. False when the session has no RTP over UDP.
  struct MediaInformation {
    OpalTransportAddress data;
    OpalTransportAddress control;
    RTP_DataFrame::PayloadTypes rfc2833 = RTP_DataFrame::IllegalPayloadType;
  };
  virtual bool GetMediaInformation(unsigned sessionID, MediaInformation &info) const;

  // ---- user input
  void SetSendUserInputMode(SendUserInputModes mode) { sendUserInputMode_ = mode; }
  SendUserInputModes GetSendUserInputMode() const { return sendUserInputMode_; }
  virtual bool SendUserInputString(const std::string &value);
  // Sends a tone: inline RFC 2833 through the handler in that mode, else as a string.
  virtual bool SendUserInputTone(char tone, unsigned duration);
  virtual void OnUserInputString(const std::string &value);
  virtual void OnUserInputTone(char tone, unsigned duration);
  OpalRFC2833Proto *GetRFC2833Handler() const { return rfc2833Handler_.get(); }
  // Hangs the RFC 2833 filters on the patches of the audio streams.
  void AttachRFC2833HandlerToPatch(OpalMediaStream &stream);

  virtual void PrintOn(std::ostream &strm) const;

 protected:
  void SetPhase(Phases phase) { phase_ = phase; }
  // Lists a stream that is open and tells the endpoint; when the endpoint
  // refuses it, it is closed and deleted. Called under the call's
  // media-streams lock.
  bool AddMediaStream(OpalMediaStream *stream);

  OpalCall &ownerCall_;
  std::shared_ptr<OpalCall> callRef_;  // keeps the call while the connection lives
  OpalEndPoint &endpoint_;
  std::string callToken_;
  std::atomic<Phases> phase_{UninitialisedPhase};
  bool originating_ = false;
  std::atomic<CallEndReason> callEndReason_{NumCallEndReasons};
  std::chrono::system_clock::time_point startTime_;
  std::chrono::system_clock::time_point connectedTime_{};
  std::string remotePartyName_;
  std::string remotePartyAddress_;
  std::string localPartyName_;
  std::string displayName_;
  SendUserInputModes sendUserInputMode_ = SendUserInputAsInlineRFC2833;
  std::unique_ptr<OpalRFC2833Proto> rfc2833Handler_;
  RTP_SessionManager rtpSessions_;
  RTP_DataFrame::PayloadMapType rtpPayloadMap_;

  mutable std::recursive_mutex mediaMutex_;
  std::vector<std::unique_ptr<OpalMediaStream>> mediaStreams_;
};

std::ostream &operator<<(std::ostream &strm, const OpalConnection &connection);
std::ostream &operator<<(std::ostream &strm, OpalConnection::CallEndReason reason);
std::ostream &operator<<(std::ostream &strm, OpalConnection::Phases phase);
