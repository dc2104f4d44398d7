/*
 * Joins a PC sound endpoint and a SIP endpoint under the Opal manager that this class overrides,
 * routing pc: calls to sip: and sip: calls to pc:. It builds the codec order, starts the SIP stack
 * (port probe, user profile, media scrambling, NAT, control server) and registers. One call at a
 * time owns the phone. MakeCall, OnIncomingCallTaken and OnShowIncoming take it through TakePhone.
 * AnswerCall, HangUp, OnRingTimeout and CallEnded move it on or free it. All of this uses
 * callState_, the call tokens and answerPending_ under phoneMutex_. Text settings pass through
 * Set/Get under textMutex_, and the front end hears events through phone_, which the destructor
 * nulls.
 */
#include "engine/SoftPhoneManager.h"

#include "LogText.h"
#include "engine/SoftPhoneInterface.h"
#include "engine/SoftPhonePCSSEndPoint.h"
#include "engine/SoftPhoneSIPEndPoint.h"
#include "engine/OpalKVXUserAgent.h"
#include "engine/OpalKVXRegistrar.h"
#include "media/OpalCall.h"
#include "media/OpalMediaStream.h"
#include "media/OpalTranscoder.h"
#include "media/RTP.h"
#include "parser/SIPMessage.h"
#include "parser/SIPText.h"
#include "parser/SIPURI.h"
#include "parser/Scramble.h"
#include "platform/SoundChannel.h"
#include "platform/Socket.h"
#include "platform/Strings.h"
#include "platform/Trace.h"
#include "transport/SIPSTUNClient.h"
#include "transport/SIPTransport.h"
#include "transport/SIPTransportManager.h"
#include "transport/Scrambler.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <regex>
#include <utility>

namespace Tlx {

namespace {

// Media packets of a scrambled call carry the same scrambling as its signalling.
void ScrambleMedia(const std::uint8_t *in, std::size_t length, std::uint8_t *out) {
  // ScrambleBytes writes into a fresh vector. Copying at most length bytes back keeps the write
  // within the size the caller gave for out.
  std::vector<std::uint8_t> result;
  SIPParser::ScrambleBytes(in, length, result, SIPTransports::GetScrambleKey(), SIPTransports::GetScrambleTailKey(),
                           true);
  std::memcpy(out, result.data(), std::min(length, result.size()));
}

// The sentence that tells how a call ended, or nothing for other reasons.
std::string EndSentence(OpalConnection::CallEndReason reason, const std::string &party) {
  // The caller passes party already quoted. On the empty default, OnClearedCall still prints its
  // line, which then starts with ", on".
  switch (reason) {
    case OpalConnection::EndedByNoAccept: return "Did not accept incoming call from " + party;
    case OpalConnection::EndedByAnswerDenied: return "Refused incoming call from " + party;
    case OpalConnection::EndedByRemoteUser: return party + " has cleared the call";
    case OpalConnection::EndedByRefusal: return party + " did not accept your call";
    case OpalConnection::EndedByNoAnswer: return party + " did not answer your call";
    case OpalConnection::EndedByCallerAbort: return party + " has stopped calling";
    case OpalConnection::EndedByTransportFail: return "Call with " + party + " ended abnormally";
    case OpalConnection::EndedByConnectFail: return "Transport error calling " + party;
    case OpalConnection::EndedByNoUser: return "Gatekeeper could find user " + party;
    case OpalConnection::EndedByNoBandwidth: return "Call to " + party + " aborted, insufficient bandwidth.";
    case OpalConnection::EndedByCapabilityExchange: return "Could not find common codec with " + party;
    case OpalConnection::EndedByUnreachable: return party + " could not be reached.";
    case OpalConnection::EndedByNoEndPoint: return "No phone running for " + party;
    case OpalConnection::EndedByOffline: return party + " is not online.";
    default: return {};
  }
}

// Registered by StartSIPStack through SetNatMethodFactory, so each request makes a new STUN client
// for the server it is given.
std::shared_ptr<plat::NatMethod> MakeSTUNClient(const std::string &server) {
  auto client = std::make_shared<NAT::SIPSTUNClient>(server, 0, 0, 0, 0);
  return client;
}

}  // namespace

// "Mon 9:05PM": the weekday and the time of day in local time.
std::string SoftPhoneManager::ShortTime(std::chrono::system_clock::time_point when) {
  // localtime_r fills a local copy, so no shared static struct is used.
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  localtime_r(&t, &local);
  char text[32];
  std::strftime(text, sizeof text, "%a %I:%M%p", &local);
  std::string out(text);
  // The hour begins one character after the first space. For example, "Mon 09:05PM" loses its
  // leading zero and becomes "Mon 9:05PM", while "Mon 12:30PM" stays as it is.
  const std::size_t hour = out.find(' ') + 1;
  if (out.compare(hour, 1, "0") == 0) out.erase(hour, 1);
  return out;
}

SoftPhoneManager::SoftPhoneManager(SoftPhoneInterface *phone) : phone_(phone) {
  // Once the ring time set in OnShowIncoming runs out, the timer calls OnRingTimeout on this
  // manager.
  ringTimer_.SetNotifier([this] { OnRingTimeout(); });
  playDevice_ = plat::PSoundChannel::GetDefaultDevice(plat::PSoundChannel::Player);
  recordDevice_ = plat::PSoundChannel::GetDefaultDevice(plat::PSoundChannel::Recorder);
  // <da> stands for the destination address, so a call placed from the PC side goes to that SIP
  // address and an incoming SIP call goes to the PC side.
  AddRouteEntry("pc:.*  = sip:<da>");
  AddRouteEntry("sip:.*  = pc:<da>");
  // Both endpoints must exist before BuildCodecList, which reads the PC endpoint's media formats.
  pcEndPoint_ = new SoftPhonePCSSEndPoint(*this);
  sipEndPoint_ = new SoftPhoneSIPEndPoint(*this);
  BuildCodecList();
}

// The timer stops first, so OnRingTimeout cannot clear a call during teardown. phone_ is nulled
// last, so any later callback that loads it notifies no one.
SoftPhoneManager::~SoftPhoneManager() {
  // No SIP event starts a call or reaches these overrides any more. Calls
  // end while the endpoints and these overrides still exist, their BYE or
  // final answer sent by the stack before the SIP endpoint goes.
  ringTimer_.Stop();
  CloseSIPHandlers();
  ClearAllCalls(OpalConnection::EndedByLocalUser, true);
  phone_ = nullptr;
}

void SoftPhoneManager::CloseSIPHandlers() { sipEndPoint_->CloseHandlers(); }

// field is one of this object's text members, taken by reference; textMutex_ guards every read and
// write of them.
void SoftPhoneManager::Set(std::string &field, const std::string &value) {
  std::lock_guard lock(textMutex_);
  field = value;
}

std::string SoftPhoneManager::Get(const std::string &field) const {
  std::lock_guard lock(textMutex_);
  return field;
}

// ---------------------------------------------------------------- codecs

void SoftPhoneManager::AddCodecs(const std::string &source, const OpalMediaFormatList &formats) {
  // Formats whose payload type equals MaxPayloadType are skipped. A name already listed keeps its
  // first entry, so a transcoded format that the PC endpoint also offers stays under PCPrefix. New
  // entries start at order -1, which means masked.
  for (const OpalMediaFormat &format : formats) {
    if (format.GetPayloadType() == OpalMediaFormat::MaxPayloadType) continue;
    const bool listed = std::any_of(codecNames_.begin(), codecNames_.end(),
                                    [&](const std::string &name) { return name == format.GetName(); });
    if (listed) continue;
    codecs_.push_back(CodecEntry{source, format, -1});
    codecNames_.push_back(format.GetName());
  }
}

void SoftPhoneManager::ApplyCodecOrder() {
  // Ascending sort puts the masked -1 entries first, but they go only into the mask list. The
  // stable sort keeps equal orders in their listed sequence.
  std::stable_sort(codecs_.begin(), codecs_.end(),
                   [](const CodecEntry &a, const CodecEntry &b) { return a.order < b.order; });
  std::vector<std::string> ordered, masked;
  for (const CodecEntry &entry : codecs_)
    (entry.order >= 0 ? ordered : masked).push_back(entry.mediaFormat.GetName());
  // With nothing ordered, the manager's earlier order and mask stay in force.
  if (ordered.empty()) return;
  // For example, u-law at 0, A-law at 1 and every other entry at -1 gives the order [u-law, A-law]
  // and masks the rest.
  SetMediaFormatOrder(ordered);
  SetMediaFormatMask(masked);
}

std::vector<SoftPhoneManager::CodecEntry> SoftPhoneManager::GetCodecList() const {
  // Returns a copy, so callers can read it without holding codecMutex_.
  std::lock_guard lock(codecMutex_);
  return codecs_;
}

std::vector<std::string> SoftPhoneManager::GetCodecNames() const {
  std::lock_guard lock(codecMutex_);
  return codecNames_;
}

void SoftPhoneManager::BuildCodecList() {
  // The lock stays held through AddCodecs and ApplyCodecOrder, which touch codecs_ without locking
  // it themselves.
  std::lock_guard lock(codecMutex_);
  codecs_.clear();
  codecNames_.clear();
  const OpalMediaFormatList own = pcEndPoint_->GetMediaFormats();
  AddCodecs(PCPrefix, own);
  AddCodecs(TranscodedSource, OpalTranscoder::GetPossibleFormats(own));
  // Until the front end orders the codecs, G.711 goes first and the rest stay out.
  std::int32_t order = 0;
  // Names are unique after AddCodecs, so each G.711 variant gets at most one number: u-law 0, then
  // A-law 1. If neither is present, ApplyCodecOrder changes nothing.
  for (const char *name : {OPAL_G711_ULAW_64K, OPAL_G711_ALAW_64K})
    for (CodecEntry &entry : codecs_)
      if (entry.mediaFormat.GetName() == name) entry.order = order++;
  ApplyCodecOrder();
}

// ---------------------------------------------------------------- start

bool SoftPhoneManager::Initialise() {
  plat::Trace::SetLevel(TraceLevel);
  plat::Trace::Open(TraceFile, LogFileLimit);
  PLAT_TRACE(1, "SoftPhoneManager::Initialise()");
  const std::string play = Get(playDevice_), record = Get(recordDevice_);
  // The && short-circuits, so the record device is not set when the play device fails.
  const bool devices = pcEndPoint_->SetSoundChannelPlayDevice(play) && pcEndPoint_->SetSoundChannelRecordDevice(record);
  pcEndPoint_->SetSoundChannelBufferDepth(5);
  SetAudioJitterDelay(100, 1000);
  // Rebuilt here because the device setup above may change the formats the PC endpoint offers.
  BuildCodecList();
  if (SoftPhoneInterface *phone = phone_.load()) phone->OnSoundSystemInitialised(record, play);
  // Fails when either device could not be set or no codec is listed.
  return devices && !GetCodecNames().empty();
}

void SoftPhoneManager::SetSIPListener(const plat::Address &address, std::uint16_t firstPort, std::uint16_t lastPort,
                                      std::uint16_t fallbackPort) {
  // Only stored here. StartSIPStack probes and binds with these values on its first run, so later
  // changes do not move the listener.
  listenAddress_ = address;
  firstPort_ = firstPort;
  lastPort_ = lastPort;
  fallbackPort_ = fallbackPort;
}

std::uint16_t SoftPhoneManager::ProbeUDPPort(const plat::Address &address, std::uint16_t first, std::uint16_t last,
                                             std::uint16_t fallback) {
  // The counter is unsigned, not 16-bit, so a last port of 65535 ends the loop instead of
  // wrapping. If first > last, the fallback comes back at once. For example, with 5060..5062 and
  // 5060 taken, the result is 5061.
  for (unsigned port = first; port <= last; ++port) {
    plat::UdpSocket probe;
    if (probe.Listen(address, static_cast<std::uint16_t>(port))) return static_cast<std::uint16_t>(port);
  }
  return fallback;
}

bool SoftPhoneManager::StartSIPStack() {
  // A logon step and a call may both get here: one start at a time.
  std::lock_guard start(startMutex_);
  // sipStarted_ becomes true after the first attempt even if Start fails, so later calls never
  // retry the endpoint start and just return the stored sipRunning_.
  const bool first = !sipStarted_;
  if (first) {
    Tools::Logger::SetDefaultLevel(SIPLogLevel);
    Tools::Logger::SetDefaultLogFile(SIPLogFile, LogFileLimit);
    if (Info != nullptr) Info->Log(__FILE__, __LINE__, "SIP Stack Initialization Started");
    sipPort_ = ProbeUDPPort(listenAddress_, firstPort_, lastPort_, fallbackPort_);
  }

  {
    // Every call copies the current names, domain, servers and credentials into the profile. The
    // order is textMutex_ first, then the profile lock.
    std::lock_guard lock(textMutex_);
    plat::Lock profileLock(sipEndPoint_->GetUserAgent().GetProfileLock());
    Profiles::ProfileUA &profile = sipEndPoint_->GetUserAgentProfile();
    profile.SetUser(userName_);
    SetDefaultUserName(userName_);
    profile.SetDisplayName(displayName_);
    SetDefaultDisplayName(displayName_);
    Profiles::ProfileRegister &registrar = profile.GetRegistration();
    registrar.SetDomain(domain_);
    registrar.SetServerURI(serverAddress_);
    // The registrar gets authUser_ both as its user and as its auth user.
    registrar.SetUser(authUser_);
    registrar.SetAuthUser(authUser_);
    registrar.SetPassword(authPassword_);
    Profiles::ProfileRegister &proxy = profile.GetProxy();
    proxy.SetDomain(domain_);
    proxy.SetServerURI(outboundProxy_);
    proxy.SetUser(proxyAuthUser_);
    proxy.SetAuthUser(proxyAuthUser_);
    proxy.SetPassword(proxyAuthPassword_);
    // The UDP listener is set only once, for the port probed on the first run.
    if (first) profile.GetTransport().SetUDPListener(listenAddress_, sipPort_);
  }
  sipEndPoint_->SetRegistrationInterval(std::chrono::seconds(registrationTTL_.load()));
  sipEndPoint_->SetProxyCredentials(Get(outboundProxy_), Get(proxyAuthUser_), Get(proxyAuthPassword_));

  if (first) {
    // Media and the NAT method must be in place before the first call can come.
    RTP_UDP::SetScrambleFunction(&ScrambleMedia);
    SetNatMethodFactory(&MakeSTUNClient);
    sipRunning_ = sipEndPoint_->Start();
    if (Info != nullptr) Info->Log(__FILE__, __LINE__, "SIP Stack Initialized");
  }
  // The phone works without its control server (its port may be taken by
  // another user's phone); a start that finds it missing tries again.
  if (sipRunning_ && GetServer() == nullptr) StartControlServer();
  if (first) {
    if (SoftPhoneInterface *phone = phone_.load()) {
      if (sipRunning_)
        phone->OnSIPInitialised("");
      else
        phone->OnSIPInitialiseError(0, ListenerError);
    }
  }
  sipStarted_ = true;
  return sipRunning_;
}

bool SoftPhoneManager::StartControlServer() {
  // An any-address listener keeps the control server on loopback; otherwise it shares the SIP
  // listen address.
  XMLRPCTransactionServer::SetListenAddress(listenAddress_.IsAny() ? plat::Address::Loopback() : listenAddress_);
  if (StartServer({}, controlPort_, ControlServerStack)) return true;
  if (Error != nullptr)
    Error->Log(__FILE__, __LINE__,
               "XML-RPC control server not started on port " + std::to_string(controlPort_) + ": " +
                   Tools::LogText(GetStartError()) + "; the phone runs without it");
  return false;
}

void SoftPhoneManager::SetPlayDevice(const std::string &device) {
  Set(playDevice_, device);
  // The device takes effect at once, and it is also stored for the next Initialise. The endpoint's
  // result is not checked.
  pcEndPoint_->SetSoundChannelPlayDevice(device);
}

void SoftPhoneManager::SetRecordDevice(const std::string &device) {
  Set(recordDevice_, device);
  pcEndPoint_->SetSoundChannelRecordDevice(device);
}

// ---------------------------------------------------------------- registration

bool SoftPhoneManager::Register() {
  // An existing registration returns true without sending again.
  if (sipEndPoint_->IsRegistered()) return true;
  // The registrar's scrambled flag must be set before the REGISTER goes out.
  sipEndPoint_->GetUserAgent().GetRegistrar().SetScrambled(xorHash_);
  if (sipEndPoint_->SendRegister(Get(authUser_), Get(authPassword_), Get(serverAddress_), Get(domain_), false))
    return true;
  // A send that cannot even start is reported to the front end as code 500 with
  // LocalTransportError.
  if (SoftPhoneInterface *phone = phone_.load()) phone->OnRegistrationError(500, LocalTransportError);
  return false;
}

bool SoftPhoneManager::Unregister() { return sipEndPoint_ != nullptr && sipEndPoint_->SendUnregister(); }

// ---------------------------------------------------------------- calls

std::string SoftPhoneManager::GetCurrentCallToken() const {
  std::lock_guard lock(phoneMutex_);
  return currentCallToken_;
}

void SoftPhoneManager::StopRingBack() {
  if (SoftPhoneInterface *phone = phone_.load()) phone->StopRingBackTone();
}

// Every shown caller holds phoneMutex_. Clearing the per-call fields stops an earlier call's
// pending answer or ringing from carrying over, and resetting clearedReported_ lets this call's
// end be reported once.
void SoftPhoneManager::TakePhone(std::int32_t state, const std::string &callToken) {
  callState_ = state;
  currentCallToken_ = callToken;
  incomingToken_.clear();
  ringingToken_.clear();
  answerPending_ = false;
  clearedReported_ = false;
}

void SoftPhoneManager::CallEnded(const std::string &callToken, const std::string &text) {
  // Only the call the front end knows of frees the phone, and all that
  // follows is done before another call can take it: that call's ringing,
  // its ring time and its own end report stay its own.
  std::lock_guard lock(phoneMutex_);
  // A late end report for an older call, or one when no call holds the phone, changes nothing.
  if (currentCallToken_.empty() || currentCallToken_ != callToken) return;
  callState_ = Idle;
  // The ring time of this call, if it was ringing, ends with it.
  ringingToken_.clear();
  StopRingBack();
  // std::exchange sets the flag and returns its old value, so a second report for the same call
  // stops here. Empty text reports nothing and leaves the flag unset.
  if (text.empty() || std::exchange(clearedReported_, true)) return;
  if (SoftPhoneInterface *phone = phone_.load()) phone->OnCallCleared(text);
}

namespace {

bool NamesHost(const std::string &destination) {
  static const std::regex dotted("[0-9]*[.][0-9]*[.][0-9]*[.][0-9]*");
  if (destination.find('@') != std::string::npos || std::regex_search(destination, dotted)) return true;
  const bool hasLetter =
      std::any_of(destination.begin(), destination.end(), [](unsigned char c) { return std::isalpha(c) != 0; });
  // All-digit input such as "1001" never names a host and gets the call host added.
  if (!hasLetter) return false;
  const std::string host = SIPParser::SIPURI(destination).GetHost();
  // A name with a letter counts only when the host parsed from it is localhost or contains a dot.
  return plat::EqualNoCase(host, "localhost") || host.find('.') != std::string::npos;
}

}  // namespace

std::string SoftPhoneManager::CompleteDestination(const std::string &destination, const std::string &host) {
  if (NamesHost(destination)) return destination;
  // An empty result makes MakeCall report NoDestinationError.
  if (host.empty()) return {};
  // A host without ':' gets a sip: scheme so it can be parsed. The destination then becomes the
  // user part, so "1001" with host "pbx.lan" becomes a URI for user 1001 at pbx.lan.
  SIPParser::SIPURI uri(host.find(':') == std::string::npos ? "sip:" + host : host);
  uri.SetUser(destination);
  return uri.AsString();
}

std::string SoftPhoneManager::GetCallHost() const {
  // The domain is tried first, then the registrar server, then the outbound proxy.
  std::string host = Get(domain_);
  if (host.empty()) host = Get(serverAddress_);
  if (host.empty()) host = Get(outboundProxy_);
  return host;
}

void SoftPhoneManager::MakeCall(const std::string &destination) {
  // A quick check without the lock; it is repeated under phoneMutex_ before the phone is taken.
  if (callState_ != Idle || destination.empty()) return;
  std::string target = CompleteDestination(destination, GetCallHost());
  if (target.empty()) {
    StopRingBack();
    if (SoftPhoneInterface *phone = phone_.load()) phone->OnCallFailed(0, NoDestinationError);
    return;
  }
  // substr on a shorter string returns the whole string. The comparison ignores case, so "SIP:" is
  // not prefixed twice.
  std::string scheme = target.substr(0, 4);
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
  if (scheme != "sip:") target = "sip:" + target;

  std::shared_ptr<OpalCall> call;
  {
    // The phone and the call's token are taken at once, before the set-up
    // begins: a caller that comes meanwhile finds the phone busy, and its
    // end report cannot free it.
    std::lock_guard lock(phoneMutex_);
    if (callState_ != Idle) return;
    call = CreateCall();
    TakePhone(Calling, call->GetToken());
  }
  // The call originates from any PC-side address.
  if (SetUpCreatedCall(*call, PCPrefix + std::string(":*"), target)) return;
  // Nothing was set up: the phone is free for the next call (the call's
  // end report, when it comes, still tells the front end).
  std::lock_guard lock(phoneMutex_);
  if (currentCallToken_ == call->GetToken()) callState_ = Idle;
}

// The SIP side asks for the phone here. A busy phone gives false.
bool SoftPhoneManager::OnIncomingCallTaken(const std::string &callToken) {
  std::lock_guard lock(phoneMutex_);
  if (callState_ != Idle) return false;
  TakePhone(Offered, callToken);
  return true;
}

bool SoftPhoneManager::OnShowIncoming(const OpalPCSSConnection &connection) {
  const std::string callToken = connection.GetCall().GetToken();
  std::string answerToken;
  {
    std::lock_guard lock(phoneMutex_);
    const std::int32_t state = callState_;
    if (state == Idle) {
      // Not announced by the SIP side; a call it announced has ended already.
      if (currentCallToken_ == callToken) return false;
      TakePhone(Offered, callToken);
    } else if ((state != Offered && state != Answering) || currentCallToken_ != callToken) {
      return false;
    }
    incomingToken_ = connection.GetToken();
    // If AnswerCall came before the PC side showed the call, it is accepted now and never rings.
    if (std::exchange(answerPending_, false))
      answerToken = incomingToken_;
    else
      ringingToken_ = callToken;
  }
  // The front end heard of the answer when it was given.
  if (answerToken.empty())
    ringTimer_.StartOnce(ringTime_.load());
  else
    pcEndPoint_->AcceptIncomingConnection(answerToken);
  return true;
}

void SoftPhoneManager::OnRingTimeout() {
  std::string token;
  {
    // Only the call still ringing for its ring time ends; the user's answer
    // and the ring time's end cannot both take it.
    std::lock_guard lock(phoneMutex_);
    // Fires only for the call currently holding the phone that is still marked ringing.
    if (ringingToken_.empty() || ringingToken_ != currentCallToken_) return;
    std::int32_t offered = Offered;
    // If AnswerCall has already moved the state to Answering, the exchange fails and the call is
    // not refused.
    if (!callState_.compare_exchange_strong(offered, Idle)) return;
    token = std::exchange(ringingToken_, std::string());
  }
  PLAT_TRACE(2, "SoftPhoneManager\tIncoming call unanswered for " + std::to_string(ringTime_.load().count()) +
                    " ms: refused");
  ClearCall(token, OpalConnection::EndedByNoAnswer);
}

void SoftPhoneManager::AnswerCall() {
  StopRingBack();
  std::int32_t offered = Offered;
  // Only an offered call can be answered. The exchange makes a second press, or one racing with
  // OnRingTimeout, do nothing.
  if (!callState_.compare_exchange_strong(offered, Answering)) return;
  ringTimer_.Stop();
  std::string token;
  {
    std::lock_guard lock(phoneMutex_);
    token = incomingToken_;
    // The PC side has not shown the call yet: it takes the answer when it does.
    answerPending_ = token.empty();
  }
  if (!token.empty()) pcEndPoint_->AcceptIncomingConnection(token);
  StopRingBack();
  // The token passed on may be empty when the answer is still pending.
  if (SoftPhoneInterface *phone = phone_.load()) phone->OnCallAnswered(token);
}

void SoftPhoneManager::HangUp() {
  StopRingBack();
  ringTimer_.Stop();
  if (callState_ == Idle) return;
  const std::string token = GetCurrentCallToken();
  // Cleared outside phoneMutex_, since the end report that ClearCall may cause takes that lock in
  // CallEnded.
  ClearCall(token, OpalConnection::EndedByLocalUser);
  // The call may have ended while it was cleared and the next one been
  // taken already: that one is not hung up.
  std::lock_guard lock(phoneMutex_);
  if (currentCallToken_ == token) callState_ = Idle;
}

std::shared_ptr<OpalCall> SoftPhoneManager::GetActiveCall() const {
  const std::string token = GetCurrentCallToken();
  if (token.empty()) return nullptr;
  // Gives null when no call holds the phone or the token is no longer found.
  return FindCallWithLock(token);
}

void SoftPhoneManager::SendDTMF(char tone, unsigned durationMs, bool rfc2833) {
  std::shared_ptr<OpalCall> call = GetActiveCall();
  if (!call) return;
  std::shared_ptr<OpalConnection> connection = call->GetConnection(1);
  // The PC-side connection is used: index 1 when it is the PCSS one, otherwise index 0.
  if (!std::dynamic_pointer_cast<OpalPCSSConnection>(connection)) connection = call->GetConnection(0);
  if (!connection) return;
  // Tones go inline as RFC 2833 events or as user-input strings.
  connection->SetSendUserInputMode(rfc2833 ? OpalConnection::SendUserInputAsInlineRFC2833
                                           : OpalConnection::SendUserInputAsString);
  connection->OnUserInputTone(tone, durationMs);
}

int SoftPhoneManager::QuerySTUNServer(const std::string &server, std::uint16_t portBase, std::uint16_t portMax,
                                      std::uint16_t pairBase, std::uint16_t pairMax) {
  // The server is stored on the manager as well as on the transport manager, whose result is
  // returned.
  SetSTUNServer(server);
  return sipEndPoint_->GetTransportManager().SetSTUNServer(server, portBase, portMax, pairBase, pairMax);
}

void SoftPhoneManager::OnEstablishedCall(OpalCall &call) {
  std::lock_guard lock(phoneMutex_);
  // The established call takes the phone's token outright, whatever call held it before.
  currentCallToken_ = call.GetToken();
  callState_ = Established;
}

void SoftPhoneManager::OnClearedCall(OpalCall &call) {
  {
    const std::string party = "\"" + Tools::LogText(call.GetRemoteParty()) + "\"";
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now() - call.GetStartTime());
    std::ostringstream line;
    line << EndSentence(call.GetCallEndReason(), party) << ", on " << ShortTime(call.GetStartTime()) << ". Duration "
         << std::setw(5) << seconds.count() << "s.";
    std::cout << line.str() << std::endl;
  }
  // A call the SIP side reported ending has been reported with the far
  // end's reason already; any other is reported here.
  CallEnded(call.GetToken(), call.GetCallEndReason() == OpalConnection::EndedByLocalUser
                                 ? LocalClearText
                                 : SoftPhoneSIPEndPoint::NormalDisconnect);
}

bool SoftPhoneManager::OnOpenMediaStream(OpalConnection &connection, OpalMediaStream &stream) {
  // The base class decides first; a refusal there stops the stream.
  if (!OpalManager::OnOpenMediaStream(connection, stream)) return false;
  // Only streams on the far side are traced. A source stream is media received from that endpoint.
  if (&connection.GetEndPoint() != pcEndPoint_) {
    PLAT_TRACE(1, std::string("Started ") + (stream.IsSource() ? "receiving " : "sending ") +
                      stream.GetMediaFormat().GetName() + (stream.IsSource() ? " from " : " to ") +
                      connection.GetEndPoint().GetPrefixName() + " endpoint");
  }
  return true;
}

void SoftPhoneManager::OnUserInputString(OpalConnection &connection, const std::string &value) {
  std::cout << "User input received: \"" << Tools::LogText(value) << "\"" << std::endl;
  // The input is passed to the base class after it is printed.
  OpalManager::OnUserInputString(connection, value);
}

bool SoftPhoneManager::CreateVideoOutputDevice(const OpalConnection &connection, const OpalMediaFormat &format,
                                               bool preview, PVideoOutputDevice *&device, bool &autoDelete) {
  // A preview window opens only when local video is on.
  if (preview && !localVideo_) return false;
  // The unique_ptr deletes a window that fails to open before the base class is tried.
  std::unique_ptr<PVideoOutputDevice> window(PVideoOutputDevice::CreateDevice(VideoWindowDriver));
  if (window &&
      window->Open(VideoWindowDeviceText(preview ? std::string(VideoPreviewTitle) : connection.GetRemotePartyName()))) {
    device = window.release();
    // The caller owns the released window and deletes it.
    autoDelete = true;
    return true;
  }
  return OpalManager::CreateVideoOutputDevice(connection, format, preview, device, autoDelete);
}

std::string SoftPhoneManager::VideoWindowDeviceText(const std::string &title) {
  char style[16];
  // The style is printed as eight hex digits, so style 1 becomes "0x00000001", which fits in 16
  // bytes with its terminator.
  std::snprintf(style, sizeof style, "0x%08X", static_cast<unsigned>(VideoWindowStyle));
  std::string text = std::string("MSWIN STYLE=") + style + " TITLE=\"";
  // The title goes through LogText with VideoTitleLimit, and quotes are escaped so the title
  // cannot close the TITLE field early.
  for (const char c : Tools::LogText(title, VideoTitleLimit)) {
    if (c == '"')
      plat::AppendEscapedByte(text, static_cast<unsigned char>(c));
    else
      text += c;
  }
  return text + "\"";
}

void SoftPhoneManager::OnUserAgentEventA(const SIPParser::SIPURI &uri) {
  // Only the user and host parts of the URI reach the front end.
  if (SoftPhoneInterface *phone = phone_.load()) phone->OnUserAgentEventA(uri.GetUser(), uri.GetHost());
}

void SoftPhoneManager::OnUserAgentEventB(const SIPParser::SIPURI &uri) {
  if (SoftPhoneInterface *phone = phone_.load()) phone->OnUserAgentEventB(uri.GetUser(), uri.GetHost());
}

void SoftPhoneManager::OnInstantMessage(const SIPParser::SIPMessage &message) {
  const std::string type = message.GetContentTypeText();
  std::string text;
  // Content types compare without case. HTML bodies lose their markup, and any type other than
  // HTML or plain text is dropped.
  if (plat::EqualNoCase(type, "text/html"))
    text = SIPParser::StripMarkup(message.GetBody());
  else if (plat::EqualNoCase(type, "text/plain"))
    text = message.GetBody();
  else
    return;
  if (SoftPhoneInterface *phone = phone_.load()) phone->OnInstantMessage(message.GetFromURI().AsString(), type, text);
}

}  // namespace Tlx
