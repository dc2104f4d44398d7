#include "engine/OpalKVXConnection.h"

#include "LogText.h"
#include "engine/OpalKVXCore.h"
#include "engine/OpalKVXEndPoint.h"
#include "engine/OpalKVXUserAgent.h"
#include "media/OpalCall.h"
#include "media/OpalManager.h"
#include "media/OpalMediaStream.h"
#include "parser/SIPURI.h"
#include "platform/Strings.h"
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
constexpr const char *AudioMedia = "audio";
constexpr const char *VideoMedia = "video";

// A 2xx to an INVITE.
bool IsFinalAnswer(const SIPParser::SIPMessage &message) {
  return !message.IsRequest() && message.GetStatusCode() >= 200 && message.GetStatusCode() < 300;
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

std::shared_ptr<const SDP::SDPPacket> OpalKVXConnection::GetRemoteSDP() const {
  std::lock_guard lock(stateMutex_);
  if (negotiation_) return negotiation_->remote;
  return std::make_shared<const SDP::SDPPacket>();
}

void OpalKVXConnection::TakeOffer(std::uint32_t cseq, std::shared_ptr<const OpalSDPNegotiation> negotiation) {
  std::lock_guard lock(stateMutex_);
  offerCSeq_ = cseq;
  offer_ = std::move(negotiation);
}

std::string OpalKVXConnection::GetLocalSDPText() const {
  std::lock_guard lock(stateMutex_);
  return localSDP_;
}

bool OpalKVXConnection::Fail(CallEndReason reason) {
  Release(reason);
  return false;
}

std::uint16_t OpalKVXConnection::RefusalStatus(CallEndReason reason) {
  switch (reason) {
    case EndedByNoAnswer: return TemporarilyUnavailableStatus;
    case EndedByCapabilityExchange: return NotAcceptableHereStatus;
    case EndedByLocalBusy: return BusyHereStatus;
    case EndedByTransportFail: return ServerErrorStatus;
    default: return 0;
  }
}

void OpalKVXConnection::Release(CallEndReason reason) {
  const std::uint16_t status = RefusalStatus(reason);
  UACORE::SessionRef reference;
  UACORE::CallSession *session = BoundSession(reference);
  // Set before the release goes on, so that the refusal of the INVITE,
  // whether the session sends it first or OnReleased does, carries it.
  if (!originating_ && !IsReleased() && status != 0 && session != nullptr &&
      session->GetState() < UACORE::CallSession::Connected) {
    session->SetRejectCode(status);
    refusal_ = status;
  }
  OpalConnection::Release(reason);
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

void OpalKVXConnection::BindCallSession(UACORE::CallSession &session) {
  std::lock_guard lock(stateMutex_);
  if (callSession_.GetObject() != &session) callSession_ = session.CreateGCReference("");
}

bool OpalKVXConnection::OnIncomingSession(UACORE::CallSession &session) {
  BindCallSession(session);
  if (!OnIncomingConnection()) {
    // A phone that takes no call now is busy (486); the refusal is no
    // hang-up of the user's, so a call that is ringing meanwhile goes on
    // ringing.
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
  if (UACORE::CallSession *call = BoundSession(session)) {
    // An incoming call refused for a reason of its own (unanswered,
    // unusable media, busy) gets that answer, not the hang-up's.
    if (refusal_ != 0 && call->GetState() < UACORE::CallSession::Connected)
      call->InternalAnswerCall(UACORE::CallSession::AnswerReject, call->GetOpeningRequest());
    call->EndCall();
  }
  SetPhase(ReleasedPhase);
  OpalConnection::OnReleased();
}

// ---------------------------------------------------------------- SDP

UACORE::CallSession *OpalKVXConnection::BoundSession(UACORE::SessionRef &reference) const {
  std::lock_guard lock(stateMutex_);
  reference = callSession_;
  return dynamic_cast<UACORE::CallSession *>(reference.GetObject());
}

bool OpalKVXConnection::CreateSDPOffer(SIPParser::SIPMessage &message) {
  // An INVITE carries the address it is sent to.
  if (message.IsRequest()) SetSignallingPeer(message, "SENDADDR", "SENDPORT");
  std::unique_ptr<OpalSDPWriter> sdp;
  OfferMediaSession(sdp, AudioSession);
  OpalManager &manager = endpoint_.GetManager();
  if (manager.CanAutoStartReceiveVideo() || manager.CanAutoStartTransmitVideo()) OfferMediaSession(sdp, VideoSession);
  if (!sdp) return false;
  std::lock_guard lock(stateMutex_);
  // Written under the lock, so that the last text kept is the one of the
  // highest version.
  localSDP_ = sdp->Write();
  message.SetSDP(localSDP_);
  // In a 200 to an INVITE without SDP, the offer is answered in the ACK.
  answerInAck_ = !message.IsRequest();
  return true;
}

bool OpalKVXConnection::OfferMediaSession(std::unique_ptr<OpalSDPWriter> &sdp, unsigned sessionID) {
  OpalManager &manager = endpoint_.GetManager();
  if (sessionID == VideoSession && !manager.CanAutoStartReceiveVideo() && !manager.CanAutoStartTransmitVideo())
    return false;
  OpalTransport *transport = GetTransport();
  RTP_Session *rtp = transport ? UseSession(*transport, sessionID, new OpalKVXRTPCallBack(*this)) : nullptr;
  auto *udp = dynamic_cast<RTP_UDP *>(rtp);
  if (udp == nullptr) return Fail(EndedByTransportFail);
  const OpalTransportAddress address = GetLocalMediaAddress(udp->GetLocalDataPort());
  if (!sdp) sdp = std::make_unique<OpalSDPWriter>(address, sdpOrigin_);
  SDP::SDPMediaDesc &media = sdp->AddMedia(sessionID == AudioSession ? AudioMedia : VideoMedia, address);

  OpalMediaFormatList formats = GetCall().GetMediaFormats(*this);
  AdjustMediaFormats(formats);
  formats -= OpalMediaFormat(OPAL_RFC2833);
  for (const auto &format : formats)
    if (format.GetDefaultSessionID() == sessionID) OpalSDPWriter::AddFormat(media, format, GetRTPPayloadMap());

  if (sessionID == AudioSession) {
    RTP_DataFrame::PayloadTypes payloadType = rfc2833Handler_->GetPayloadType();
    if (payloadType == RTP_DataFrame::IllegalPayloadType) {
      payloadType = RTP_DataFrame::PayloadTypes(OpalMediaFormat(OPAL_RFC2833).GetPayloadType());
      SIP_TRACE(3, "SIP\tUsing RTP payload " << int(payloadType) << " for NTE");
    }
    if (payloadType == RTP_DataFrame::IllegalPayloadType) {
      SIP_TRACE(2, "SIP\tCould not allocate dynamic RTP payload for NTE");
    } else {
      OpalSDPWriter::AddTelephoneEvent(media, payloadType);
      rfc2833Handler_->SetPayloadType(payloadType);
    }
  }
  media.SetDirection(GetMediaDirection(sessionID));
  return true;
}

bool OpalKVXConnection::CreateSDPAnswer(const SIPParser::SIPMessage &, SIPParser::SIPMessage &answer) {
  std::shared_ptr<const OpalSDPNegotiation> negotiation;
  {
    std::lock_guard lock(stateMutex_);
    negotiation = negotiation_;
  }
  if (!negotiation || !negotiation->IsUsable()) return Fail(EndedByCapabilityExchange);
  const auto &offered = negotiation->remote->GetMedia();
  OpalSDPWriter sdp(GetLocalMediaAddress(0), sdpOrigin_);
  // One description for each offered, in the offer's order; the streams
  // this side does not take part in on port 0 (RFC 3264 6).
  for (std::size_t i = 0; i < offered.size(); ++i) {
    if (i != negotiation->sdp.stream)
      sdp.AddRefused(*offered[i]);
    else if (!AnswerMediaSession(*negotiation, sdp))
      return false;
  }
  std::lock_guard lock(stateMutex_);
  localSDP_ = sdp.Write();
  answer.SetContentType(SDPContentType);
  answer.SetBody(localSDP_);
  return true;
}

bool OpalKVXConnection::AnswerMediaSession(const OpalSDPNegotiation &negotiation, OpalSDPWriter &answer) {
  OpalTransportAddress localAddress;
  const OpalTransportAddress remote(negotiation.sdp.address, negotiation.sdp.port);
  RTP_Session *rtp = UseRTPSession(AudioSession, remote, localAddress);
  if (rtp == nullptr) return Fail(EndedByTransportFail);
  SDP::SDPMediaDesc &media = answer.AddMedia(AudioMedia, localAddress);
  SetRTPPayloadMap(negotiation.payloadMap);
  // The codec the streams run in; before they run, the first one both
  // sides have.
  UpdateMediaFormats(negotiation.formats, AudioSession, &media);
  if (media.GetAnnouncement().GetFormats().empty())
    OpalSDPWriter::AddFormat(media, negotiation.formats[0], GetRTPPayloadMap());
  if (negotiation.TelephoneEvent() != RTP_DataFrame::IllegalPayloadType)
    OpalSDPWriter::AddTelephoneEvent(media, negotiation.TelephoneEvent());
  media.SetDirection(SDP::AnswerDirection(negotiation.sdp.direction));
  return true;
}

bool OpalKVXConnection::OnReceivedSDP(const SIPParser::SIPMessage &message) {
  // A request other than the ACK offers; a response or the ACK answers.
  const bool offer = message.IsRequest() && !message.IsAck();
  std::shared_ptr<const OpalSDPNegotiation> negotiation;
  {
    std::lock_guard lock(stateMutex_);
    if (message.IsAck()) {
      // Only the first ACK of the 200 that carried this side's offer answers.
      if (!answerInAck_) return true;
      answerInAck_ = false;
    }
    // The INVITE that made the call was negotiated when it came in.
    if (offer && offer_ && message.GetCSeqNumber() == offerCSeq_) negotiation = std::move(offer_);
    offer_.reset();
  }
  if (!negotiation)
    negotiation = std::make_shared<const OpalSDPNegotiation>(
        NegotiateSDP(message.GetBody(), sipEndpoint_.GetLocalMediaFormats()));
  if (!negotiation->IsUsable()) {
    SIP_TRACE(2, "SIP\tNo usable media in the SDP of " << Tools::LogText(message.GetCSeqMethod()) << " ("
                                                         << negotiation->sdp.reason << ")");
    // The session acknowledges a 2xx it was in and ends the call itself;
    // any other answer ends it here.
    if (!offer) return IsFinalAnswer(message) ? false : Fail(EndedByCapabilityExchange);
    // Refused; a call that is up goes on as it was, one being set up is
    // over.
    UACORE::SessionRef reference;
    if (UACORE::CallSession *session = BoundSession(reference)) session->SetRejectCode(negotiation->sdp.refusal);
    return GetPhase() < ConnectedPhase ? Fail(EndedByCapabilityExchange) : false;
  }
  if (!ApplyRemoteMediaSession(*negotiation)) return false;
  std::lock_guard lock(stateMutex_);
  negotiation_ = std::move(negotiation);
  return true;
}

bool OpalKVXConnection::ApplyRemoteMediaSession(const OpalSDPNegotiation &negotiation) {
  OpalMediaFormatList formats = negotiation.formats;
  rfc2833Handler_->SetPayloadType(negotiation.TelephoneEvent());
  if (negotiation.TelephoneEvent() != RTP_DataFrame::IllegalPayloadType) formats += OpalMediaFormat(OPAL_RFC2833);
  // Streams running in a codec the far end no longer takes (a re-INVITE
  // that changes it) are opened again, below, in one it does.
  if (!StreamsRunInOneOf(negotiation.formats)) CloseCallMediaStreams();
  {
    std::lock_guard lock(stateMutex_);
    // What the far end takes now; the streams open in these.
    remoteFormats_ = formats;
  }
  const SDP::SDPNegotiation &sdp = negotiation.sdp;
  {
    std::lock_guard lock(stateMutex_);
    remoteDirection_ = sdp.direction;
  }
  OpalTransportAddress localAddress;
  RTP_Session *rtp = UseRTPSession(AudioSession, OpalTransportAddress(sdp.address, sdp.port), localAddress);
  auto *udp = dynamic_cast<RTP_UDP *>(rtp);
  if (udp == nullptr) return Fail(EndedByTransportFail);
  // 0.0.0.0 (a hold of the older kind) says where nothing goes.
  if (!sdp.address.IsAny() && !udp->SetRemoteSocketInfo(sdp.address, sdp.port, true)) {
    SIP_TRACE(1, "SIP\tCannot set remote ports on RTP session");
    return Fail(EndedByTransportFail);
  }
  // A stream the far end holds (sendonly, inactive) carries nothing from here.
  udp->SetSendEnabled(sdp.send);
  SetRTPPayloadMap(negotiation.payloadMap);
  UpdateMediaFormats(formats, AudioSession, nullptr);
  StartCallMediaStreams();
  return true;
}

bool OpalKVXConnection::StreamsRunInOneOf(const OpalMediaFormatList &formats) const {
  for (OpalMediaStream *stream : GetMediaStreams()) {
    if (stream->GetSessionID() != AudioSession || !stream->IsOpen()) continue;
    const OpalMediaFormat &running = stream->GetMediaFormat();
    const std::size_t index = formats.FindFormat(running.GetName());
    if (index == OpalMediaFormatList::npos || formats[index].GetPayloadType() != running.GetPayloadType()) return false;
  }
  return true;
}

void OpalKVXConnection::CloseCallMediaStreams() {
  std::lock_guard lock(connectionLock_);
  SIP_TRACE(3, "SIP\tMedia of the call opened again in another codec");
  // The far party's streams go too: their patches lead to and from these.
  OpalCall &call = GetCall();
  for (std::size_t i = 0; i < call.GetConnectionCount(); ++i)
    if (std::shared_ptr<OpalConnection> connection = call.GetConnection(i)) connection->CloseMediaStreams();
  // A closed stream ends its RTP session's reading: the streams open on a new one.
  ReleaseSession(AudioSession, true);
}

void OpalKVXConnection::StartCallMediaStreams() {
  OpalCall &call = GetCall();
  if (!call.IsEstablished()) return;  // they start when it is
  for (std::size_t i = 0; i < call.GetConnectionCount(); ++i)
    if (std::shared_ptr<OpalConnection> connection = call.GetConnection(i)) connection->StartMediaStreams();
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
                                          SDP::SDPMediaDesc *description) {
  std::lock_guard lock(connectionLock_);
  GetCall().OpenSourceMediaStreams(*this, formats, sessionID);
  bool found = false;
  for (OpalMediaStream *stream : GetMediaStreams()) {
    if (stream->GetSessionID() != sessionID || !stream->IsOpen()) continue;
    found = true;
    // Listed once, however many streams run in it.
    if (description != nullptr) OpalSDPWriter::AddFormat(*description, stream->GetMediaFormat(), GetRTPPayloadMap());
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

SDP::SDPDirection OpalKVXConnection::GetMediaDirection(unsigned sessionID) const {
  if (sessionID == AudioSession) return SDP::SDPDirection::Undefined;
  const OpalManager &manager = endpoint_.GetManager();
  const bool receive = manager.CanAutoStartReceiveVideo();
  const bool transmit = manager.CanAutoStartTransmitVideo();
  if (transmit && !receive) return SDP::SDPDirection::SendOnly;
  if (receive && !transmit) return SDP::SDPDirection::RecvOnly;
  return SDP::SDPDirection::Undefined;
}

void OpalKVXConnection::ConnectUserInputHandlers() {
  // The RFC 2833 filters went onto every audio patch when it was made; a
  // stream whose patch came later gets them there too. Nothing is left to
  // hang on here.
}

void OpalKVXConnection::SetSignallingPeer(const plat::Address &address, std::uint16_t port) {
  if (!address.IsValid()) return;
  std::lock_guard lock(stateMutex_);
  if (peerAddress_.IsValid()) return;
  peerAddress_ = address;
  peerPort_ = port;
}

void OpalKVXConnection::SetSignallingPeer(const SIPParser::SIPMessage &message, const char *addressHeader,
                                          const char *portHeader) {
  plat::Address address;
  if (!plat::Address::Parse(message.GetInternalHeader(addressHeader), address)) return;
  SetSignallingPeer(address, static_cast<std::uint16_t>(plat::AsUnsigned(message.GetInternalHeader(portHeader))));
}

OpalTransport *OpalKVXConnection::GetTransport() {
  std::lock_guard lock(stateMutex_);
  if (transport_) return transport_.get();
  // The media go out on the interface that reaches the signalling's next hop
  // (the proxy, or the far end itself). That address is known from the
  // messages; without it only an address written out in the party will do:
  // no name is looked up here.
  plat::Address address = peerAddress_;
  std::uint16_t port = peerPort_;
  if (!address.IsValid()) {
    const SIPParser::SIPURI uri(remoteParty_);
    if (!plat::Address::Parse(uri.GetHost(), address) || !address.IsValid()) {
      SIP_TRACE(1, "SIP\tNo address known for " << Tools::LogText(remoteParty_));
      return nullptr;
    }
    port = static_cast<std::uint16_t>(plat::AsUnsigned(uri.GetPort()));
  }
  if (port == 0) port = DefaultSignallingPort;
  transport_.reset(sipEndpoint_.CreateTransport(address));
  if (!transport_) return nullptr;
  if (transport_->GetLocalIP().IsAny())
    transport_->SetLocalAddress(OpalTransportAddress(
        SIPTransports::SIPTransportManager::GetRouteInterfaceAddress(address, true), transport_->GetLocalPort(), "udp"));
  transport_->SetRemoteAddress(OpalTransportAddress(address, port, "udp"));
  return transport_.get();
}

// ---------------------------------------------------------------- media

OpalMediaFormatList OpalKVXConnection::GetMediaFormats() const {
  std::lock_guard lock(stateMutex_);
  return remoteFormats_;
}

SDP::SDPDirection OpalKVXConnection::GetRemoteDirection(unsigned sessionID) const {
  if (sessionID != AudioSession) return SDP::SDPDirection::Undefined;
  std::lock_guard lock(stateMutex_);
  return remoteDirection_;
}

bool OpalKVXConnection::OpenSourceMediaStream(const OpalMediaFormatList &mediaFormats, unsigned sessionID) {
  const SDP::SDPDirection direction = GetRemoteDirection(sessionID);
  if (direction == SDP::SDPDirection::RecvOnly || direction == SDP::SDPDirection::Inactive) {
    SIP_TRACE(3, "SIP\tNo source stream for session " << sessionID << ": the far end sends nothing");
    return false;
  }
  return OpalConnection::OpenSourceMediaStream(mediaFormats, sessionID);
}

OpalMediaStream *OpalKVXConnection::OpenSinkMediaStream(OpalMediaStream &source) {
  const SDP::SDPDirection direction = GetRemoteDirection(source.GetSessionID());
  if (direction == SDP::SDPDirection::SendOnly || direction == SDP::SDPDirection::Inactive) {
    SIP_TRACE(3, "SIP\tNo sink stream for session " << source.GetSessionID() << ": the far end receives nothing");
    return nullptr;
  }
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
