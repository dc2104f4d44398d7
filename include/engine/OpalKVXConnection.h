// One SIP call leg as an OPAL connection, bound to one call session. It
// turns OPAL's call phases into the session's answers and endings, builds
// the SDP offers and answers under one origin for the call, its version
// raised with each, makes the RTP sessions on the interface that
// reaches the far end, and sends DTMF as RFC 2833 events or as INFO.
#pragma once

#include "engine/DummyOpalTransport.h"
#include "media/OpalConnection.h"
#include "media/OpalMediaFormat.h"
#include "engine/OpalSDP.h"
#include "parser/ProtocolDefaults.h"
#include "parser/SIPMessage.h"
#include "parser/StatusCodes.h"
#include "uacore/CallSession.h"
#include "uacore/SIPSession.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

namespace OPAL {

class OpalKVXEndPoint;
class OpalKVXConnection;

// Hangs on every RTP session of a connection.
class OpalKVXRTPCallBack : public RTP_UserData {
 public:
  explicit OpalKVXRTPCallBack(OpalKVXConnection &connection) : connection_(connection) {}
  void OnTxStatistics(const RTP_Session &session) const override;
  void OnRxStatistics(const RTP_Session &session) const override;

 private:
  OpalKVXConnection &connection_;
};

class OpalKVXConnection : public OpalConnection {
 public:
  static constexpr unsigned DefaultToneDuration = 180;
  static constexpr const char *SDPContentType = SIPParser::SIPMessage::SDPContentType;
  // The answer to an INVITE while the phone takes no call.
  static constexpr std::int32_t BusyHereStatus = SIPParser::Status::BusyHere;
  static constexpr std::uint16_t DefaultSignallingPort = SIPParser::DefaultPort;
  // The answer to an offer no stream of which this side can use.
  static constexpr std::int32_t NotAcceptableHereStatus = SIPParser::Status::NotAcceptableHere;
  // The answer to a call that rang unanswered.
  static constexpr std::int32_t TemporarilyUnavailableStatus = SIPParser::Status::TemporarilyUnavailable;
  // The answer to a call this side could not set up.
  static constexpr std::int32_t ServerErrorStatus = SIPParser::Status::ServerInternalError;

  OpalKVXConnection(OpalCall &call, OpalKVXEndPoint &endpoint, const std::string &token,
                    const std::string &remoteParty);
  ~OpalKVXConnection() override;

  // --- OPAL overrides
  bool IsOnHold() const override { return localHold_ || remoteHold_; }
  bool SetUpConnection() override;
  bool SetAlerting(const std::string &calleeName, bool withMedia) override;
  void AnsweringCall(AnswerCallResponse response) override;
  void OnConnected() override;
  bool SetConnected() override;
  void OnEstablished() override;
  void OnReleased() override;
  OpalMediaFormatList GetMediaFormats() const override;
  // A source stream carries what the far end sends, a sink what it is
  // sent. Neither opens for the audio the far end's SDP does not let flow
  // that way: no source when it only receives ("recvonly") or neither
  // sends nor receives ("inactive"), no sink when it only sends
  // ("sendonly") or is inactive. Streams already open stay: a hold
  // pauses sending on the RTP session and sending resumes with it.
  bool OpenSourceMediaStream(const OpalMediaFormatList &mediaFormats, unsigned sessionID) override;
  OpalMediaStream *OpenSinkMediaStream(OpalMediaStream &source) override;
  OpalMediaStream *CreateMediaStream(const OpalMediaFormat &mediaFormat, unsigned sessionID, bool isSource) override;
  bool IsMediaBypassPossible(unsigned) const override { return false; }
  bool SendUserInputTone(char tone, unsigned duration) override;
  OpalTransport *GetTransport() override;

  // --- SIP side
  // Ties the connection to the call session of an incoming call; the
  // connection destroys it when it goes.
  void BindCallSession(UACORE::CallSession &session);
  virtual bool OnIncomingSession(UACORE::CallSession &session);
  // The SDP of a message: the far end's offer (a request) or its answer to
  // this side's offer (a response, or the ACK of a 200 that carried ours).
  // An offer no stream of which this side can use is refused (488): a call
  // that is up is left as it was, one being set up ends. An answer that
  // leaves no usable stream ends the call: the session acknowledges a 2xx
  // and ends it with BYE, any other ends here. False in these cases.
  virtual bool OnReceivedSDP(const SIPParser::SIPMessage &message);
  // The negotiation of the offer of the INVITE (by its CSeq) that made an
  // incoming call; OnReceivedSDP takes it for that INVITE instead of
  // negotiating it again.
  void TakeOffer(std::uint32_t cseq, std::shared_ptr<const OpalSDPNegotiation> negotiation);
  virtual bool CreateSDPAnswer(const SIPParser::SIPMessage &offer, SIPParser::SIPMessage &answer);
  // An offer in the message: an INVITE of this side's, or the 200 to an
  // INVITE that came without one, whose ACK then brings the answer.
  virtual bool CreateSDPOffer(SIPParser::SIPMessage &message);
  virtual bool OfferMediaSession(std::unique_ptr<OpalSDPWriter> &sdp, unsigned sessionID);
  // The answer's description of the far end's stream, as negotiated.
  virtual bool AnswerMediaSession(const OpalSDPNegotiation &negotiation, OpalSDPWriter &answer);
  // Takes the negotiated stream into use: its codecs, telephone events,
  // the far end's media address, whether this side sends, and the streams
  // of the call, started when the call is up already.
  virtual bool ApplyRemoteMediaSession(const OpalSDPNegotiation &negotiation);
  virtual RTP_Session *UseRTPSession(unsigned sessionID, const OpalTransportAddress &remoteAddress,
                                     OpalTransportAddress &localAddress);
  // 0 when a media stream of the session is open (its format then joins the
  // description, when one is given), 1 when none is.
  virtual int UpdateMediaFormats(const OpalMediaFormatList &formats, unsigned sessionID,
                                 SDP::SDPMediaDesc *description);
  virtual void OnRTPStatistics(const RTP_Session &) {}
  // An incoming call not yet answered is refused with the status that
  // suits the reason (see RefusalStatus) when it is released.
  void Release(CallEndReason reason = EndedByLocalUser) override;

  // The SIP status with which a call not yet answered is refused when its
  // connection is released for the reason; 0 for the call session's own
  // default.
  static std::uint16_t RefusalStatus(CallEndReason reason);

  UACORE::CallSession *GetCallSession() const;
  OpalTransportAddress GetLocalMediaAddress(std::uint16_t port);
  SDP::SDPDirection GetMediaDirection(unsigned sessionID) const;
  // The direction the far end's last usable SDP gives the session's
  // stream; Undefined before any, and for a session it does not describe.
  SDP::SDPDirection GetRemoteDirection(unsigned sessionID) const;
  void ConnectUserInputHandlers();

  // The address the call's signalling goes to or came from (the proxy, or
  // the far end): the media take the interface toward it. The first one
  // given stays. The message form reads it from two internal headers.
  void SetSignallingPeer(const plat::Address &address, std::uint16_t port);
  void SetSignallingPeer(const SIPParser::SIPMessage &message, const char *addressHeader, const char *portHeader);

  void SetScrambled(bool on) { scramble_ = on; }
  bool IsScrambled() const { return scramble_; }
  const std::string &GetRemoteParty() const { return remoteParty_; }
  // The last SDP received (an empty description before any) and the text
  // of the last sent.
  std::shared_ptr<const SDP::SDPPacket> GetRemoteSDP() const;
  std::string GetLocalSDPText() const;

 private:
  // Releases the connection with the reason; the result is false.
  bool Fail(CallEndReason reason);
  // The session bound to the connection, as a call session, with a
  // reference that keeps it; null when there is none.
  UACORE::CallSession *BoundSession(UACORE::SessionRef &reference) const;
  // Whether every open audio stream runs in one of the formats, with its
  // payload type (true when none is open).
  bool StreamsRunInOneOf(const OpalMediaFormatList &formats) const;
  // Closes the media streams of every connection of the call and this
  // connection's RTP session, so that they open again in other formats.
  void CloseCallMediaStreams();
  // Starts the streams of every connection of the call once it is up, for
  // streams opened after it came up (a late offer's answer).
  void StartCallMediaStreams();

  OpalKVXEndPoint &sipEndpoint_;
  UACORE::SessionRef callSession_;
  // Guards media-stream work; taken before the call's media-streams lock.
  mutable std::recursive_mutex connectionLock_;
  // Guards the fields below; nothing else is locked while it is held,
  // except the transport layer when the transport is made.
  mutable std::recursive_mutex stateMutex_;
  // What was negotiated for the last usable SDP of the far end, which it
  // holds; null before any.
  std::shared_ptr<const OpalSDPNegotiation> negotiation_;
  // The far end's direction of the audio stream, set as its SDP is taken
  // into use (before the streams open for it).
  SDP::SDPDirection remoteDirection_ = SDP::SDPDirection::Undefined;
  // The INVITE's offer given to TakeOffer, until OnReceivedSDP takes it.
  std::shared_ptr<const OpalSDPNegotiation> offer_;
  std::uint32_t offerCSeq_ = 0;
  // An offer of this side's went in a 200: the ACK brings the answer.
  bool answerInAck_ = false;
  // The status refusing the INVITE of an incoming call released before it
  // was answered (RefusalStatus), or 0.
  std::atomic<std::uint16_t> refusal_{0};
  std::string localSDP_;
  // The origin of every description of the call, offer or answer; its own
  // counter keeps it safe without the lock.
  OpalSDPOrigin sdpOrigin_;
  OpalMediaFormatList remoteFormats_;
  std::unique_ptr<DummyOpalTransport> transport_;
  std::string remoteParty_;
  plat::Address peerAddress_;
  std::uint16_t peerPort_ = 0;
  bool scramble_ = false;
  bool localHold_ = false;
  bool remoteHold_ = false;
};

}  // namespace OPAL
