#include "engine/OpalKVXConnection.h"

#include "LogText.h"
#include "engine/OpalKVXCore.h"
#include "engine/OpalKVXEndPoint.h"
#include "engine/OpalKVXUserAgent.h"
#include "media/OpalCall.h"
#include "media/OpalManager.h"
#include "media/OpalMediaStream.h"
#include "parser/SIPURI.h"
#include "platform/Trace.h"
#include "transport/SIPTransport.h"
#include "transport/SIPTransportManager.h"
#include "engine/TraceStream.h"

#include <algorithm>
#include <cctype>
#include <sstream>


namespace OPAL {

namespace {

constexpr unsigned AudioSession = OpalMediaFormat::DefaultAudioSessionID;
constexpr unsigned VideoSession = OpalMediaFormat::DefaultVideoSessionID;
constexpr unsigned TelephoneEventClockRate = 8000;

bool IsTelephoneEvent(const std::string &name) {
  std::string lower = name;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower == OpalKVXConnection::TelephoneEventName;
}

// The payload type of the first "telephone-event" of the description, or none.
RTP_DataFrame::PayloadTypes TelephoneEventPayload(const SDPMediaDescription &media) {
  for (const SDPMediaFormat &format : media.GetSDPMediaFormats())
    if (IsTelephoneEvent(format.GetEncodingName())) return format.GetPayloadType();
  return RTP_DataFrame::IllegalPayloadType;
}

void AddTelephoneEvent(SDPMediaDescription &media, RTP_DataFrame::PayloadTypes payloadType) {
  SDPMediaFormat format(payloadType, OpalKVXConnection::TelephoneEventName, TelephoneEventClockRate);
  format.SetFMTP(OpalKVXConnection::TelephoneEvents);
  media.AddSDPMediaFormat(format);
}

bool HasCodec(const OpalMediaFormatList &formats) {
  return std::any_of(formats.begin(), formats.end(), [](const OpalMediaFormat &f) { return !(f == OPAL_RFC2833); });
}

}  // namespace

void OpalKVXRTPCallBack::OnTxStatistics(const RTP_Session &session) const { connection_.OnRTPStatistics(session); }
void OpalKVXRTPCallBack::OnRxStatistics(const RTP_Session &session) const { connection_.OnRTPStatistics(session); }

OpalKVXConnection::OpalKVXConnection(OpalCall &call, OpalKVXEndPoint &endpoint, const std::string &token,
                                     const std::string &remoteParty)
    : OpalConnection(call, endpoint, token), sipEndpoint_(endpoint), remoteParty_(remoteParty) {
  remotePartyAddress_ = remoteParty;
}

OpalKVXConnection::~OpalKVXConnection() {
  UACORE::SessionRef session;
  {
    std::lock_guard lock(stateMutex_);
    session = callSession_;
    callSession_ = UACORE::SessionRef();
  }
  if (session) session->Destroy();
  // The media streams and RTP sessions go before the transport they were made on,
  // and the sessions' threads end while this connection can still take their
  // statistics callbacks.
  CloseMediaStreams();
  ReleaseSession(OpalMediaFormat::DefaultAudioSessionID, true);
  ReleaseSession(OpalMediaFormat::DefaultVideoSessionID, true);
  std::lock_guard lock(stateMutex_);
  transport_.reset();
}

UACORE::CallSession *OpalKVXConnection::GetCallSession() const {
  std::lock_guard lock(stateMutex_);
  return dynamic_cast<UACORE::CallSession *>(callSession_.GetObject());
}

SDPSessionDescription OpalKVXConnection::GetRemoteSDP() const {
  std::lock_guard lock(stateMutex_);
  SDPSessionDescription copy;
  copy.Decode(remoteSDP_.Encode());
  return copy;
}

std::string OpalKVXConnection::GetLocalSDPText() const {
  std::lock_guard lock(stateMutex_);
  return localSDP_;
}

bool OpalKVXConnection::Fail(CallEndReason reason) {
  Release(reason);
  return false;
}

// ---------------------------------------------------------------- call set-up

bool OpalKVXConnection::SetUpConnection() {
  Phases expected = UninitialisedPhase;
  if (!phase_.compare_exchange_strong(expected, SetUpPhase)) return expected != ReleasingPhase && expected != ReleasedPhase;
  originating_ = true;
  const SIPParser::SIPURI target(remoteParty_);
  UACORE::SessionRef reference;
  sipEndpoint_.GetUserAgent().GetCore().MakeCall(reference, target, GetToken(), scramble_);
  if (!reference) {
    SIP_TRACE(2, "SIP\tCould not place the call to " << Tools::LogText(remoteParty_));
    return Fail(EndedByTransportFail);
  }
  std::lock_guard lock(stateMutex_);
  callSession_ = reference;
  return true;
}

bool OpalKVXConnection::OnIncomingSession(UACORE::CallSession &session) {
  {
    std::lock_guard lock(stateMutex_);
    callSession_ = session.CreateGCReference("");
  }
  if (!OnIncomingConnection()) {
    // A phone that takes no call now is busy; the refusal is no hang-up of
    // the user's, so a call that is ringing meanwhile goes on ringing.
    session.SetRejectCode(BusyHereStatus);
    Release(EndedByLocalBusy);
    return false;
  }
  if (IsReleased()) return false;
  SetPhase(SetUpPhase);
  GetCall().OnSetUp(*this);
  AnsweringCall(OnAnswerCall(remotePartyName_));
  return true;
}

void OpalKVXConnection::AnsweringCall(AnswerCallResponse response) {
  const Phases phase = phase_;
  if (phase != SetUpPhase && phase != AlertingPhase) return;
  switch (response) {
    case AnswerCallNow:
      SetConnected();
      break;
    case AnswerCallDenied:
      SIP_TRACE(1, "SIP\tApplication has declined to answer incoming call");
      Release(EndedByAnswerDenied);
      break;
    case AnswerCallPending:
      SetAlerting(localPartyName_, false);
      break;
    case AnswerCallAlertWithMedia:
      SetAlerting(localPartyName_, true);
      break;
    default:
      break;
  }
}

bool OpalKVXConnection::SetAlerting(const std::string &, bool) {
  if (originating_) {
    SIP_TRACE(2, "SIP\tSetAlerting ignored on call we originated.");
    return true;
  }
  SIP_TRACE(2, "SIP\tSetAlerting");
  Phases expected = SetUpPhase;
  return phase_.compare_exchange_strong(expected, AlertingPhase);
}

bool OpalKVXConnection::SetConnected() {
  SIP_TRACE(2, "SIP\tSetConnected");
  if (originating_) {
    SIP_TRACE(2, "SIP\tSetConnected ignored on call we originated.");
    return true;
  }
  Phases current = phase_;
  do {
    if (current >= ConnectedPhase) return true;
  } while (!phase_.compare_exchange_weak(current, ConnectedPhase));
  OnConnected();
  UACORE::SessionRef session;
  {
    std::lock_guard lock(stateMutex_);
    session = callSession_;
  }
  if (auto *call = dynamic_cast<UACORE::CallSession *>(session.GetObject()))
    call->OnSessionEvent(UACORE::CallSession::AnswerConnect);
  OnEstablished();
  return true;
}

void OpalKVXConnection::OnConnected() {
  Phases current = phase_;
  while (current < ConnectedPhase && !phase_.compare_exchange_weak(current, ConnectedPhase)) {
  }
  if (IsReleased()) return;
  OpalConnection::OnConnected();
  ConnectUserInputHandlers();
}

void OpalKVXConnection::OnEstablished() {
  Phases current = phase_;
  while (current < EstablishedPhase && !phase_.compare_exchange_weak(current, EstablishedPhase)) {
  }
  if (IsReleased()) return;
  OpalConnection::OnEstablished();
}

void OpalKVXConnection::OnReleased() {
  {
    std::lock_guard lock(connectionLock_);
    CloseMediaStreams();
  }
  UACORE::SessionRef session;
  {
    std::lock_guard lock(stateMutex_);
    session = callSession_;
  }
  if (auto *call = dynamic_cast<UACORE::CallSession *>(session.GetObject())) call->EndCall();
  SetPhase(ReleasedPhase);
  OpalConnection::OnReleased();
}

// ---------------------------------------------------------------- SDP

bool OpalKVXConnection::CreateSDPOffer(SIPParser::SIPMessage &message) {
  std::unique_ptr<SDPSessionDescription> sdp;
  OfferMediaSession(sdp, AudioSession);
  OpalManager &manager = endpoint_.GetManager();
  if (manager.CanAutoStartReceiveVideo() || manager.CanAutoStartTransmitVideo()) OfferMediaSession(sdp, VideoSession);
  if (!sdp) return false;
  const std::string text = sdp->Encode();
  message.SetSDP(text);
  std::lock_guard lock(stateMutex_);
  localSDP_ = text;
  return true;
}

bool OpalKVXConnection::OfferMediaSession(std::unique_ptr<SDPSessionDescription> &sdp, unsigned sessionID) {
  OpalManager &manager = endpoint_.GetManager();
  if (sessionID == VideoSession && !manager.CanAutoStartReceiveVideo() && !manager.CanAutoStartTransmitVideo())
    return false;
  OpalTransport *transport = GetTransport();
  RTP_Session *rtp = transport ? UseSession(*transport, sessionID, new OpalKVXRTPCallBack(*this)) : nullptr;
  auto *udp = dynamic_cast<RTP_UDP *>(rtp);
  if (udp == nullptr) return Fail(EndedByTransportFail);
  const OpalTransportAddress address = GetLocalMediaAddress(udp->GetLocalDataPort());
  if (!sdp) sdp = std::make_unique<SDPSessionDescription>(address);
  auto media = std::make_unique<SDPMediaDescription>(
      address, sessionID == AudioSession ? SDPMediaDescription::Audio : SDPMediaDescription::Video);

  OpalMediaFormatList formats = GetCall().GetMediaFormats(*this);
  AdjustMediaFormats(formats);
  formats -= OpalMediaFormat(OPAL_RFC2833);
  media->AddMediaFormats(formats, sessionID, GetRTPPayloadMap());

  if (sessionID == AudioSession) {
    RTP_DataFrame::PayloadTypes payloadType = rfc2833Handler_->GetPayloadType();
    if (payloadType == RTP_DataFrame::IllegalPayloadType) {
      payloadType = RTP_DataFrame::PayloadTypes(OpalMediaFormat(OPAL_RFC2833).GetPayloadType());
      SIP_TRACE(3, "SIP\tUsing RTP payload " << int(payloadType) << " for NTE");
    }
    if (payloadType == RTP_DataFrame::IllegalPayloadType) {
      SIP_TRACE(2, "SIP\tCould not allocate dynamic RTP payload for NTE");
    } else {
      AddTelephoneEvent(*media, payloadType);
      rfc2833Handler_->SetPayloadType(payloadType);
    }
  }
  media->SetDirection(GetMediaDirection(sessionID));
  sdp->AddMediaDescription(std::move(media));
  return true;
}

bool OpalKVXConnection::CreateSDPAnswer(const SIPParser::SIPMessage &, SIPParser::SIPMessage &answer) {
  SDPSessionDescription remote;
  {
    std::lock_guard lock(stateMutex_);
    remote.Decode(remoteSDP_.Encode());
  }
  auto sdp = std::make_unique<SDPSessionDescription>(GetLocalMediaAddress(0));
  const bool audio = AnswerMediaSession(remote, SDPMediaDescription::Audio, AudioSession, sdp);
  const bool video = AnswerMediaSession(remote, SDPMediaDescription::Video, VideoSession, sdp);
  if (!audio && !video) return Fail(EndedByCapabilityExchange);
  const std::string text = sdp->Encode();
  answer.SetContentType(SDPContentType);
  answer.SetBody(text);
  std::lock_guard lock(stateMutex_);
  localSDP_ = text;
  return true;
}

bool OpalKVXConnection::TakeRemoteFormats(const SDPMediaDescription &remoteMedia, unsigned sessionID,
                                          OpalMediaFormatList &formats) {
  formats = remoteMedia.GetMediaFormats(sessionID);
  formats.Remove(endpoint_.GetManager().GetMediaFormatMask());
  if (!HasCodec(formats)) return false;
  std::lock_guard lock(stateMutex_);
  remoteFormats_ += formats;
  return true;
}

bool OpalKVXConnection::SetRemoteMediaAddress(RTP_Session &rtp, const SDPMediaDescription &remoteMedia) {
  plat::Address remoteIp;
  std::uint16_t remotePort = 0;
  auto *udp = dynamic_cast<RTP_UDP *>(&rtp);
  if (!remoteMedia.GetTransportAddress().GetIpAndPort(remoteIp, remotePort) || udp == nullptr ||
      !udp->SetRemoteSocketInfo(remoteIp, remotePort, true)) {
    SIP_TRACE(1, "SIP\tCannot set remote ports on RTP session");
    return false;
  }
  return true;
}

bool OpalKVXConnection::AnswerMediaSession(const SDPSessionDescription &remote, SDPMediaDescription::MediaType type,
                                           unsigned sessionID, std::unique_ptr<SDPSessionDescription> &answer) {
  const SDPMediaDescription *remoteMedia = remote.GetMediaDescription(type);
  if (remoteMedia == nullptr) {
    SIP_TRACE(2, "SIP\tCould not find matching media type for session " << sessionID);
    return false;
  }
  OpalMediaFormatList formats;
  if (!TakeRemoteFormats(*remoteMedia, sessionID, formats)) return Fail(EndedByTransportFail);
  const RTP_DataFrame::PayloadTypes eventPayload = TelephoneEventPayload(*remoteMedia);
  if (eventPayload != RTP_DataFrame::IllegalPayloadType) {
    rfc2833Handler_->SetPayloadType(eventPayload);
    std::lock_guard lock(stateMutex_);
    remoteFormats_ += OpalMediaFormat(OPAL_RFC2833);
  }

  OpalTransportAddress localAddress;
  RTP_Session *rtp = UseRTPSession(sessionID, remoteMedia->GetTransportAddress(), localAddress);
  if (rtp == nullptr) return Fail(EndedByTransportFail);

  auto media = std::make_unique<SDPMediaDescription>(localAddress, type);
  SetRTPPayloadMap(remoteMedia->GetRTPPayloadMapping());
  const int none = UpdateMediaFormats(formats, sessionID, media.get());
  if (eventPayload != RTP_DataFrame::IllegalPayloadType) AddTelephoneEvent(*media, eventPayload);

  if (!SetRemoteMediaAddress(*rtp, *remoteMedia)) return Fail(EndedByTransportFail);
  if (none != 0) return OfferMediaSession(answer, sessionID);
  media->SetDirection(GetMediaDirection(sessionID));
  answer->AddMediaDescription(std::move(media));
  return true;
}

bool OpalKVXConnection::OnReceivedSDP(const SIPParser::SIPMessage &message) {
  SDPSessionDescription remote;
  remote.Decode(message.GetBody());
  {
    std::lock_guard lock(stateMutex_);
    remoteSDP_.Decode(message.GetBody());
    haveRemoteSDP_ = true;
  }
  ApplyRemoteMediaSession(remote, SDPMediaDescription::Audio, AudioSession);
  {
    std::lock_guard lock(stateMutex_);
    remoteFormats_ += OpalMediaFormat(OPAL_RFC2833);
  }
  ApplyRemoteMediaSession(remote, SDPMediaDescription::Video, VideoSession);
  return true;
}

bool OpalKVXConnection::ApplyRemoteMediaSession(const SDPSessionDescription &remote,
                                                SDPMediaDescription::MediaType type, unsigned sessionID) {
  const SDPMediaDescription *remoteMedia = remote.GetMediaDescription(type);
  if (remoteMedia == nullptr) {
    SIP_TRACE(1, "SIP\tCould not find SDP media description for " << SDPMediaDescription::MediaTypeName(type));
    return false;
  }
  OpalMediaFormatList formats;
  if (!TakeRemoteFormats(*remoteMedia, sessionID, formats)) return Fail(EndedByTransportFail);
  const RTP_DataFrame::PayloadTypes eventPayload = TelephoneEventPayload(*remoteMedia);
  if (eventPayload != RTP_DataFrame::IllegalPayloadType) rfc2833Handler_->SetPayloadType(eventPayload);

  OpalTransportAddress localAddress;
  RTP_Session *rtp = UseRTPSession(sessionID, remoteMedia->GetTransportAddress(), localAddress);
  if (rtp == nullptr) return Fail(EndedByTransportFail);
  if (!SetRemoteMediaAddress(*rtp, *remoteMedia)) return Fail(EndedByTransportFail);
  SetRTPPayloadMap(remoteMedia->GetRTPPayloadMapping());
  UpdateMediaFormats(formats, sessionID, nullptr);
  return true;
}

RTP_Session *OpalKVXConnection::UseRTPSession(unsigned sessionID, const OpalTransportAddress &,
                                              OpalTransportAddress &localAddress) {
  OpalTransport *transport = GetTransport();
  if (transport == nullptr) return nullptr;
  RTP_Session *rtp = UseSession(*transport, sessionID, new OpalKVXRTPCallBack(*this));
  auto *udp = dynamic_cast<RTP_UDP *>(rtp);
  if (udp == nullptr) return nullptr;
  localAddress = GetLocalMediaAddress(udp->GetLocalDataPort());
  return rtp;
}

int OpalKVXConnection::UpdateMediaFormats(const OpalMediaFormatList &formats, unsigned sessionID,
                                          SDPMediaDescription *description) {
  std::lock_guard lock(connectionLock_);
  GetCall().OpenSourceMediaStreams(*this, formats, sessionID);
  bool found = false;
  for (OpalMediaStream *stream : GetMediaStreams()) {
    if (stream->GetSessionID() != sessionID || !stream->IsOpen()) continue;
    found = true;
    if (description == nullptr) continue;
    const OpalMediaFormat &format = stream->GetMediaFormat();
    const auto &present = description->GetSDPMediaFormats();
    const bool listed = std::any_of(present.begin(), present.end(), [&](const SDPMediaFormat &f) {
      return f.GetMediaFormat().IsValid() && f.GetMediaFormat() == format;
    });
    if (!listed) description->AddMediaFormat(format, GetRTPPayloadMap());
  }
  return found ? 0 : 1;
}

OpalTransportAddress OpalKVXConnection::GetLocalMediaAddress(std::uint16_t port) {
  auto *transport = dynamic_cast<OpalTransportIP *>(GetTransport());
  if (transport == nullptr || !transport->GetLocalIP().IsValid() || !transport->GetRemoteIP().IsValid()) {
    SIP_TRACE(1, "SIP\tNot using IP transport");
    return OpalTransportAddress();
  }
  plat::Address local = transport->GetLocalIP();
  endpoint_.GetManager().TranslateIPAddress(local, transport->GetRemoteIP());
  return OpalTransportAddress(local, port, "udp");
}

SDPMediaDescription::Direction OpalKVXConnection::GetMediaDirection(unsigned sessionID) const {
  if (sessionID == AudioSession) return SDPMediaDescription::Undefined;
  const OpalManager &manager = endpoint_.GetManager();
  const bool receive = manager.CanAutoStartReceiveVideo();
  const bool transmit = manager.CanAutoStartTransmitVideo();
  if (transmit && !receive) return SDPMediaDescription::SendOnly;
  if (receive && !transmit) return SDPMediaDescription::RecvOnly;
  return SDPMediaDescription::Undefined;
}

void OpalKVXConnection::ConnectUserInputHandlers() {
  // The RFC 2833 filters went onto every audio patch when it was made; a
  // stream whose patch came later gets them there too. Nothing is left to
  // hang on here.
}

OpalTransport *OpalKVXConnection::GetTransport() {
  std::lock_guard lock(stateMutex_);
  if (transport_) return transport_.get();
  const SIPParser::SIPURI uri(remoteParty_);
  plat::Address address;
  std::uint16_t port = 0;
  if (!SIPTransports::SIPTransport::ResolveURI(uri, address, port)) {
    SIP_TRACE(1, "SIP\tCannot resolve " << Tools::LogText(remoteParty_));
    return nullptr;
  }
  transport_.reset(sipEndpoint_.CreateTransport(address));
  if (!transport_) return nullptr;
  if (transport_->GetLocalIP().IsAny())
    transport_->SetLocalAddress(OpalTransportAddress(
        SIPTransports::SIPTransportManager::GetRouteInterfaceAddress(address, true), transport_->GetLocalPort(), "udp"));
  transport_->SetRemoteAddress(OpalTransportAddress(address, port, "udp"));
  return transport_.get();
}

SDPMediaDescription::Direction OpalKVXConnection::RemoteDirection(unsigned sessionID) const {
  std::lock_guard lock(stateMutex_);
  return haveRemoteSDP_ ? remoteSDP_.GetDirection(sessionID) : SDPMediaDescription::Undefined;
}

// ---------------------------------------------------------------- media

OpalMediaFormatList OpalKVXConnection::GetMediaFormats() const {
  std::lock_guard lock(stateMutex_);
  return remoteFormats_;
}

bool OpalKVXConnection::OpenSourceMediaStream(const OpalMediaFormatList &mediaFormats, unsigned sessionID) {
  const SDPMediaDescription::Direction direction = RemoteDirection(sessionID);
  if (direction == SDPMediaDescription::RecvOnly || direction == SDPMediaDescription::Inactive) return false;
  return OpalConnection::OpenSourceMediaStream(mediaFormats, sessionID);
}

OpalMediaStream *OpalKVXConnection::OpenSinkMediaStream(OpalMediaStream &source) {
  const SDPMediaDescription::Direction direction = RemoteDirection(source.GetSessionID());
  if (direction == SDPMediaDescription::SendOnly || direction == SDPMediaDescription::Inactive) return nullptr;
  return OpalConnection::OpenSinkMediaStream(source);
}

OpalMediaStream *OpalKVXConnection::CreateMediaStream(const OpalMediaFormat &mediaFormat, unsigned sessionID,
                                                      bool isSource) {
  if (IsMediaBypassPossible(sessionID)) return new OpalNullMediaStream(mediaFormat, sessionID, isSource);
  return OpalConnection::CreateMediaStream(mediaFormat, sessionID, isSource);
}

bool OpalKVXConnection::SendUserInputTone(char tone, unsigned duration) {
  if (duration == 0) duration = DefaultToneDuration;
  if (sendUserInputMode_ == SendUserInputAsInlineRFC2833) return rfc2833Handler_->SendTone(tone, duration);
  UACORE::SessionRef session;
  {
    std::lock_guard lock(stateMutex_);
    session = callSession_;
  }
  auto *call = dynamic_cast<UACORE::CallSession *>(session.GetObject());
  return call != nullptr && call->SendDTMF(std::string(1, tone), duration);
}

}  // namespace OPAL
