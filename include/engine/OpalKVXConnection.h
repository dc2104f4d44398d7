// One SIP call leg as an OPAL connection, bound to one call session. It
// turns OPAL's call phases into the session's answers and endings, builds
// the SDP offers and answers, makes the RTP sessions on the interface that
// reaches the far end, and sends DTMF as RFC 2833 events or as INFO.
#pragma once

#include "engine/DummyOpalTransport.h"
#include "media/OpalConnection.h"
#include "media/OpalMediaFormat.h"
#include "media/SDP.h"
#include "parser/SIPMessage.h"
#include "uacore/CallSession.h"
#include "uacore/SIPSession.h"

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
  static constexpr const char *TelephoneEventName = "telephone-event";
  static constexpr const char *TelephoneEvents = "0-15";
  static constexpr const char *SDPContentType = "application/sdp";
  // The answer to an INVITE while the phone takes no call.
  static constexpr std::int32_t BusyHereStatus = 486;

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
  bool OpenSourceMediaStream(const OpalMediaFormatList &mediaFormats, unsigned sessionID) override;
  OpalMediaStream *OpenSinkMediaStream(OpalMediaStream &source) override;
  OpalMediaStream *CreateMediaStream(const OpalMediaFormat &mediaFormat, unsigned sessionID, bool isSource) override;
  bool IsMediaBypassPossible(unsigned) const override { return false; }
  bool SendUserInputTone(char tone, unsigned duration) override;
  OpalTransport *GetTransport() override;

  // --- SIP side
  virtual bool OnIncomingSession(UACORE::CallSession &session);
  virtual bool OnReceivedSDP(const SIPParser::SIPMessage &message);
  virtual bool CreateSDPAnswer(const SIPParser::SIPMessage &offer, SIPParser::SIPMessage &answer);
  virtual bool CreateSDPOffer(SIPParser::SIPMessage &message);
  virtual bool OfferMediaSession(std::unique_ptr<SDPSessionDescription> &sdp, unsigned sessionID);
  virtual bool AnswerMediaSession(const SDPSessionDescription &remote, SDPMediaDescription::MediaType type,
                                  unsigned sessionID, std::unique_ptr<SDPSessionDescription> &answer);
  virtual bool ApplyRemoteMediaSession(const SDPSessionDescription &remote, SDPMediaDescription::MediaType type,
                                       unsigned sessionID);
  virtual RTP_Session *UseRTPSession(unsigned sessionID, const OpalTransportAddress &remoteAddress,
                                     OpalTransportAddress &localAddress);
  // 0 when a media stream of the session is open (its format then joins the
  // description, when one is given), 1 when none is.
  virtual int UpdateMediaFormats(const OpalMediaFormatList &formats, unsigned sessionID,
                                 SDPMediaDescription *description);
  virtual void OnRTPStatistics(const RTP_Session &) {}

  UACORE::CallSession *GetCallSession() const;
  OpalTransportAddress GetLocalMediaAddress(std::uint16_t port);
  SDPMediaDescription::Direction GetMediaDirection(unsigned sessionID) const;
  void ConnectUserInputHandlers();

  void SetScrambled(bool on) { scramble_ = on; }
  bool IsScrambled() const { return scramble_; }
  const std::string &GetRemoteParty() const { return remoteParty_; }
  // Copies of the last SDP received and sent.
  SDPSessionDescription GetRemoteSDP() const;
  std::string GetLocalSDPText() const;

 private:
  // Releases the connection with the reason; the result is false.
  bool Fail(CallEndReason reason);
  // The far end's formats of the session less the masked ones, added to the
  // remote formats; false when no codec is left.
  bool TakeRemoteFormats(const SDPMediaDescription &remoteMedia, unsigned sessionID, OpalMediaFormatList &formats);
  // Points the RTP session at the far end's media address; false (traced)
  // when it cannot.
  bool SetRemoteMediaAddress(RTP_Session &rtp, const SDPMediaDescription &remoteMedia);
  SDPMediaDescription::Direction RemoteDirection(unsigned sessionID) const;

  OpalKVXEndPoint &sipEndpoint_;
  UACORE::SessionRef callSession_;
  // Guards media-stream work; taken before the call's media-streams lock.
  mutable std::recursive_mutex connectionLock_;
  // Guards the fields below; nothing else is locked while it is held,
  // except the transport layer when the transport is made.
  mutable std::recursive_mutex stateMutex_;
  SDPSessionDescription remoteSDP_;
  bool haveRemoteSDP_ = false;
  std::string localSDP_;
  OpalMediaFormatList remoteFormats_;
  std::unique_ptr<DummyOpalTransport> transport_;
  std::string remoteParty_;
  bool scramble_ = false;
  bool localHold_ = false;
  bool remoteHold_ = false;
};

}  // namespace OPAL
