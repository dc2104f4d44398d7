// One SIP request or response: start line, headers, body, and internal
// headers that travel with the message inside the program but are never sent.
//
// Reading text only splits it into a start line, raw header lines and a
// body; a header becomes an object of its class the first time it is asked
// for (a targeted parse), or with all the others at once (the full parse,
// which runs before the message is printed, copied or answered).
//
// Copies share their header objects until one of them changes: the change
// first detaches that copy with deep copies and a new message number. A
// header taken out of a message (Get...) or handed to one (Set..., Append...)
// is copied with collections of its own, so no change to it shows in any
// message and no header outside is changed by a message.
//
// Every operation of every message runs under one process-wide recursive
// lock, so messages may be handed between threads without further locking.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "parser/Headers.h"
#include "parser/Methods.h"
#include "parser/StartLine.h"
#include "parser/TransactionId.h"
#include "parser/MessageLock.h"

namespace SIPParser {

class SIPMessage {
 public:
  SIPMessage();
  explicit SIPMessage(const std::string &text);
  // As above, reading the text where it is.
  explicit SIPMessage(std::string &&text);
  // As above, and every header parsed at once (for a message all of whose
  // headers are read soon): the parse costs no hold of the message lock.
  struct ParseAll {};
  SIPMessage(std::string &&text, ParseAll);
  SIPMessage(const SIPMessage &other);
  SIPMessage &operator=(const SIPMessage &other);
  // Trades contents and numbers with the other message, which nobody else
  // may be using: a message read on one thread is handed over without being
  // parsed in full and without a copy.
  void Swap(SIPMessage &other);
  virtual ~SIPMessage();
  virtual SIPMessage *Clone() const { return new SIPMessage(*this); }

  // The lock held by every operation of every message.
  static MessageLock &GetMessageLock();

  // --- text ---------------------------------------------------------------
  // Detaches, then reads the text (SetText).
  void SetWireText(const std::string &text);
  // Reads the text: the start line, the raw header lines (folds joined) and
  // the body, framed by Content-Length when the message has one (leading
  // zeros allowed): extra octets are dropped, and a Content-Length larger
  // than what follows the headers (or one that is no number) makes the
  // message invalid. In the start line and the header lines every control
  // character but the tab becomes a blank (a line left empty is dropped), so
  // nothing read ever prints as a line break; the body is kept as it is.
  // What an earlier reading left is replaced; internal headers and the
  // message number stay. A text without any line leaves the message
  // unchanged.
  void SetText(const std::string &text);
  // As above, reading the text where it is (it is taken over).
  void SetText(std::string &&text);
  // Turns every remaining raw header line into its header object; runs once.
  void ParseAllHeaders();
  // The wire form (runs the full parse first).
  virtual void PrintOn(std::ostream &out) const;
  std::string AsString() const;

  // Identity of the content: copies that share their headers have the same
  // number; numbers run from 1 to 2147483647 and start again at 1.
  std::int32_t GetMessageNumber() const;
  // Sets the counter from which the next number is taken (tests of the wrap).
  static void SetMessageCounter(std::int32_t value);

  // The key of the transaction the message belongs to.
  TransactionId GetTransactionId() const;

  // --- start line and method ------------------------------------------------
  bool GetStartLine(StartLine &line) const;
  std::string GetStartLineText() const;
  void SetStartLine(const StartLine &line);
  void SetRequestLine(const RequestLine &line);
  bool IsRequest() const;
  bool GetRequestLine(RequestLine &line) const;
  bool GetStatusLine(StatusLine &line) const;
  std::string GetMethod() const;
  std::uint16_t GetStatusCode() const;
  // Exact comparison, letter case included.
  bool IsMethod(const std::string &method) const;
  bool IsInvite() const { return IsMethod(Method::Invite); }
  bool IsAck() const { return IsMethod(Method::Ack); }
  bool IsBye() const { return IsMethod(Method::Bye); }
  bool IsOptions() const { return IsMethod(Method::Options); }
  bool IsInfo() const { return IsMethod(Method::Info); }
  bool IsRegister() const { return IsMethod(Method::Register); }
  bool IsSubscribe() const { return IsMethod(Method::Subscribe); }
  bool IsNotify() const { return IsMethod(Method::Notify); }
  bool IsRefer() const { return IsMethod(Method::Refer); }
  bool IsMessage() const { return IsMethod(Method::Message); }
  bool IsUpdate() const { return IsMethod(Method::Update); }
  bool IsCancel() const { return IsMethod(Method::Cancel); }
  bool IsKeepAlive() const { return IsMethod(Method::KeepAlive); }
  // A response whose code c satisfies base <= c < base + 100.
  bool IsStatusClass(int base) const;
  bool Is1xx() const { return IsStatusClass(100); }
  bool Is2xx() const { return IsStatusClass(200); }
  bool Is3xx() const { return IsStatusClass(300); }
  bool Is4xx() const { return IsStatusClass(400); }
  bool Is5xx() const { return IsStatusClass(500); }
  bool Is6xx() const { return IsStatusClass(600); }
  // ACK, BYE, CANCEL, INFO, INVITE, MESSAGE, NOTIFY, OPTIONS, PRACK, PUBLISH,
  // REFER, REGISTER, SUBSCRIBE, UPDATE at 0 to 13; the empty text otherwise.
  static std::string GetMethodName(int index);

  // --- body -------------------------------------------------------------------
  // The body as the message holds it (empty when there is none); a view as
  // those below.
  const std::string &GetBody() const;
  bool CopyBody(std::string &body) const;
  // An empty text removes the body, sets Content-Length 0 and removes
  // Content-Type; any other text becomes the body and Content-Length its length.
  void SetBody(const std::string &body);
  // The body type of a session description.
  static constexpr const char *SDPContentType = "application/sdp";
  void SetSDP(const std::string &sdp);
  bool HasSDP() const;
  // False when the Content-Length was larger than the body that followed the
  // headers, or was no number.
  bool IsBodyComplete() const;

  // --- headers ------------------------------------------------------------------
  // Each Parse function turns the matching raw line(s) into the header object
  // and tells whether the header is there; Has does the same; Get copies the
  // header out (false when absent); Set replaces it.
  bool ParseAuthorization() const;
  bool HasAuthorization() const { return ParseAuthorization(); }
  bool GetAuthorization(Authorization &h) const;
  void SetAuthorization(const Authorization &h);

  bool ParseCallId() const;
  bool HasCallId() const { return ParseCallId(); }
  bool GetCallId(CallId &h) const;
  std::string GetCallIdText() const;
  void SetCallId(const CallId &h);
  // The id as it is: an id is never read as a header line.
  void SetCallId(const std::string &id);

  bool ParseContentType() const;
  bool HasContentType() const { return ParseContentType(); }
  bool GetContentType(ContentType &h) const;
  std::string GetContentTypeText() const;
  void SetContentType(const std::string &type);
  void SetContentTypeHeader(const ContentType &h);

  bool ParseContentLength() const;
  bool HasContentLength() const { return ParseContentLength(); }
  bool GetContentLength(ContentLength &h) const;
  void SetContentLength(std::size_t length);
  void SetContentLengthHeader(const ContentLength &h);

  bool ParseCSeq() const;
  bool HasCSeq() const { return ParseCSeq(); }
  bool GetCSeq(CSeq &h) const;
  // As written (methods are case-sensitive); empty when absent.
  std::string GetCSeqMethod() const;
  // 0 when absent, or when the number is not one of at most 2^32-1 (see
  // CSeq::IsReadable).
  std::uint32_t GetCSeqNumber() const;
  void SetCSeq(const CSeq &h);

  bool ParseFrom() const;
  bool HasFrom() const { return ParseFrom(); }
  bool GetFrom(From &h) const;
  SIPURI GetFromURI() const;
  // The header parameter "tag", or else the URI parameter "tag".
  std::string GetFromTag() const;
  void SetFrom(const From &h);
  // Sets the From's "tag" (creating a From holding only the tag when absent).
  void SetFromTag(const std::string &tag);

  bool ParseTo() const;
  bool HasTo() const { return ParseTo(); }
  bool GetTo(To &h) const;
  SIPURI GetToURI() const;
  std::string GetToTag() const;
  void SetTo(const To &h);

  bool ParseExpires() const;
  bool HasExpires() const { return ParseExpires(); }
  bool GetExpires(Expires &h) const;
  void SetExpires(const Expires &h);

  bool ParseMaxForwards() const;
  bool HasMaxForwards() const { return ParseMaxForwards(); }
  bool GetMaxForwards(MaxForwards &h) const;
  void SetMaxForwards(std::int64_t hops);
  void SetMaxForwardsHeader(const MaxForwards &h);

  bool ParseSessionExpires() const;
  bool HasSessionExpires() const { return ParseSessionExpires(); }
  bool GetSessionExpires(SessionExpires &h) const;
  void SetSessionExpires(const SessionExpires &h);
  bool GetMinSE(MinSE &h) const;
  void SetMinSE(const MinSE &h);

  bool ParseProxyAuthenticate() const;
  bool HasProxyAuthenticate() const { return ParseProxyAuthenticate(); }
  bool GetProxyAuthenticate(ProxyAuthenticate &h) const;
  bool ParseWWWAuthenticate() const;
  bool HasWWWAuthenticate() const { return ParseWWWAuthenticate(); }
  bool GetWWWAuthenticate(WWWAuthenticate &h) const;
  void SetWWWAuthenticate(const WWWAuthenticate &h);
  bool GetProxyAuthorization(ProxyAuthorization &h) const;
  void SetProxyAuthorization(const ProxyAuthorization &h);

  bool ParseEvent() const;
  bool HasEvent() const { return ParseEvent(); }
  bool GetEvent(Event &h) const;
  void SetEvent(const Event &h);
  bool ParseSubscriptionState() const;
  bool HasSubscriptionState() const { return ParseSubscriptionState(); }
  bool GetSubscriptionState(SubscriptionState &h) const;
  void SetSubscriptionState(const SubscriptionState &h);
  bool GetReferTo(ReferTo &h) const;
  void SetReferTo(const ReferTo &h);
  bool GetWarning(Warning &h) const;
  void SetWarning(const Warning &h);

  // Any header by name (compact forms and letter case as on the wire): the
  // printed value of its first line, or false when absent. Lists give their
  // lines' values joined by ", ".
  bool GetHeaderValue(const std::string &name, std::string &value) const;

  // Via: one entry per hop, top first.
  bool ParseVias() const;
  bool GetViaAt(std::size_t index, Via &via) const;
  std::size_t GetViaSize() const;
  // The Vias as the message holds them (empty when there is none); a view as
  // those below.
  const std::vector<Via> &GetViaList() const;
  void SetViaList(const std::vector<Via> &vias);
  bool SetViaAt(std::size_t index, const Via &via);
  // The new Via becomes the top; refused (false) when its sent-by is the
  // current top Via's (same address, or same host text where a host does not
  // resolve; an absent port counting as 5060).
  bool PushVia(const Via &via);
  // Removes and returns the top Via; a default Via when there is none.
  Via PopTopVia();
  void RemoveAllVias();
  bool SetTopViaParameter(const std::string &name, const std::string &value);
  // Stamps the top Via with the internal headers RCVADDR ("received") and
  // RCVPORT ("rport"); false without a Via.
  bool SetViaReceivedFromSource();

  // Contact: one Contact header per line, each a list of entries.
  bool ParseContacts() const;
  bool GetContactAt(std::size_t index, Contact &contact) const;
  std::size_t GetContactSize() const;
  bool GetContactList(ContactList &list) const;
  void SetContactList(const ContactList &list);
  void AppendContact(const Contact &contact);
  void AppendContactURI(const ContactURI &contact);
  void RemoveContacts();
  // The first entry of the first Contact line; an empty one when absent.
  ContactURI GetTopContactURI() const;

  // Route, Record-Route and Path: one header per line, in the order received.
  bool ParseRoutes() const;
  bool GetRouteAt(std::size_t index, Route &route) const;
  std::size_t GetRouteSize() const;
  bool GetRouteList(RouteList &list) const;
  void SetRouteList(const SIPHeaderFList &list);
  void RemoveRoutes();
  bool ParseRecordRoutes() const;
  bool GetRecordRouteList(RecordRouteList &list) const;
  void SetRecordRouteList(const SIPHeaderFList &list);
  bool GetPathList(PathList &list) const;
  void SetPathList(const SIPHeaderFList &list);

  bool ParseAllow() const;
  bool GetAllowList(AllowList &list) const;
  void AppendAllow(const Allow &allow);
  bool ParseSupported() const;
  // The option tag at the index over every Supported line; empty when out of range.
  std::string GetSupportedAt(std::size_t index) const;
  std::vector<std::string> GetSupportedOptions() const;
  // Compared without letter case.
  bool IsSupportedOption(const std::string &option) const;
  void AppendSupported(const Supported &supported);
  bool GetAllowEventsList(AllowEventsList &list) const;

  // Headers of names without a class of their own, in the order received.
  std::vector<SIPHeader> GetUnknownHeaders() const;

  // --- views ------------------------------------------------------------------
  // What the message holds, handed out without a copy; nullptr when absent.
  // A view is only to be read. It stays good while the message lives and is
  // not changed (no Set..., Append..., Push..., Pop..., Remove..., SetText,
  // assignment or CreateResponse on it); copies of the message made before
  // or after do not disturb it.
  const StartLine *ViewStartLine() const;
  const Authorization *ViewAuthorization() const;
  const CallId *ViewCallId() const;
  const ContentType *ViewContentType() const;
  const ContentLength *ViewContentLength() const;
  const CSeq *ViewCSeq() const;
  const From *ViewFrom() const;
  const To *ViewTo() const;
  const Expires *ViewExpires() const;
  const MaxForwards *ViewMaxForwards() const;
  const SessionExpires *ViewSessionExpires() const;
  const MinSE *ViewMinSE() const;
  const ProxyAuthenticate *ViewProxyAuthenticate() const;
  const WWWAuthenticate *ViewWWWAuthenticate() const;
  const ProxyAuthorization *ViewProxyAuthorization() const;
  const Event *ViewEvent() const;
  const SubscriptionState *ViewSubscriptionState() const;
  const ReferTo *ViewReferTo() const;
  const Warning *ViewWarning() const;
  // Every Contact line, each a list of entries.
  const ContactList *ViewContacts() const;
  // The first entry of the first Contact line, read (the same reading
  // GetTopContactURI copies out); nullptr when there is none.
  const ContactURI *ViewTopContactURI() const;
  const SIPHeaderFList *ViewRoutes() const;
  const SIPHeaderFList *ViewRecordRoutes() const;
  const SIPHeaderFList *ViewPaths() const;
  const AllowList *ViewAllow() const;
  const SupportedList *ViewSupported() const;
  const AllowEventsList *ViewAllowEvents() const;

  // --- tests over several headers -------------------------------------------
  // A start line, a CSeq method, a Call-ID, a complete body, and no repeated
  // headers (HasRepeatedHeaders).
  bool IsValid() const;
  // True when the message was read with a second Call-ID, CSeq, From, To or
  // Max-Forwards line, or with Content-Length lines that give different
  // counts: such a message is not valid. (Every line read is kept: a further
  // line of a name that has a single header prints after the header section's
  // other lines.)
  bool HasRepeatedHeaders() const;
  // True when a From, To, Reply-To or Refer-To header, a Contact entry, or a
  // Route, Record-Route or Path entry cannot be kept as read: printed, it
  // would read back into another display name, URI or parameters. Such a
  // header prints as it came but holds no address; a message holding one is
  // not to be handled (a request is answered 400).
  bool HasUnreadableAddress() const;
  bool IsUnregister() const;
  bool IsUnsubscribe() const;

  // --- internal headers (never sent) ------------------------------------------
  // Occurrence n (from 0) of the name, compared without letter case.
  bool GetInternalHeaderAt(const std::string &name, SIPHeader &out, std::size_t n = 0) const;
  // As above, with the name compared exactly.
  bool GetInternalHeaderExact(const std::string &name, SIPHeader &out, std::size_t n = 0) const;
  std::string GetInternalHeader(const std::string &name, std::size_t n = 0) const;
  // The first occurrence exists and is not empty.
  bool HasInternalHeader(const std::string &name) const;
  // Removes occurrence n of the exact name, copying it out.
  bool RemoveInternalHeader(const std::string &name, SIPHeader &out, std::size_t n = 0);
  void AppendInternalHeader(const SIPHeader &header);
  void AddInternalHeader(const std::string &name, const std::string &value);
  void ReplaceInternalHeader(const std::string &name, const SIPHeader &header, std::size_t n = 0);
  void SetInternalHeader(const std::string &name, const std::string &value, std::size_t n = 0);
  void ClearInternalHeaders();
  std::vector<SIPHeader> GetInternalHeaders() const;

  bool SetSendAddress(const SIPURI &target);
  void SetInterfaceAddress(const std::string &address);
  void SetInterfacePort(std::uint16_t port);
  void SetUACoreName(const std::string &name);
  std::string GetInterfaceAddress() const;
  // 5060 when unset.
  std::uint16_t GetInterfacePort() const;
  std::string GetUACoreName() const;
  bool SetXORHash(bool on);
  bool HasXORHash() const;

  // --- responses and scrambled encoding -----------------------------------------
  // Builds the response to this request: status line, To (with a tag for
  // every code but 100, which this request then keeps in its own To so that
  // every later response to it carries the same one), From, CSeq, Call-ID,
  // the Vias, Record-Route, Content-Length 0 and the scramble mark. The
  // response shares nothing with the request, and copies of the request
  // made before do not change. False when To, From, CSeq, Call-ID or Via is
  // missing.
  bool CreateResponse(SIPMessage &response, std::uint16_t code, const std::string &reason = std::string());
  // The printed message scrambled with the message scramble keys; returns
  // the length.
  std::size_t EncodeScrambled(std::vector<std::uint8_t> &out) const;
  std::size_t EncodeScrambled(std::vector<std::uint8_t> &out, std::uint16_t key, std::uint8_t tailKey) const;

 private:
  struct Content;

  // A message of no number, only ever used by the thread that builds it.
  struct Aside {};
  explicit SIPMessage(Aside);

  void MakeUnique();
  void ParseAllLocked() const;
  // Reads the text into the content the message was made with: only for a
  // message being built, which no other thread reaches (no lock is taken).
  void ReadText(std::string &&text);
  // The text read into a content of its own, without the lock; nothing when
  // the text holds no line.
  static std::shared_ptr<Content> ReadAside(std::string &&text);
  // With the lock held: the content read aside replaces this message's.
  void Adopt(std::shared_ptr<Content> read);
  // The internal headers, for reading.
  const std::vector<SIPHeader> &InternalHeaders() const;
  void EnsureStartLine() const;
  bool ParseSingle(int slot) const;
  bool ParseList(int slot) const;
  bool ParseRoute(int slot) const;
  bool ParseViaLines() const;
  bool ParseCSeqLine() const;
  template <class H>
  bool GetSingle(int slot, H &out) const;
  template <class H>
  const H *ViewSingle(int slot) const;
  template <class L>
  const L *ViewList(int slot) const;
  // Replaces the header in the slot; further lines of its name go with it.
  void SetSingle(int slot, std::unique_ptr<SIPHeader> header);
  void DropRepeated(const std::string &key);
  template <class L>
  bool GetRouteList(int slot, L &out) const;
  void SetRoute(int slot, const SIPHeaderFList &list);
  std::string GetTag(int slot) const;
  void SetInternalIfNotEmpty(const std::string &name, const std::string &value);

  // The internal headers, for changing: a list shared with copies is copied
  // first (the message takes a new number, as when it detaches).
  std::vector<SIPHeader> &OwnInternalHeaders();

  std::shared_ptr<Content> content_;
  // The internal headers belong to this copy of the message, not to the
  // content it shares: copies share the list until one of them changes it,
  // and a change to it never copies the content. None: no internal header.
  std::shared_ptr<std::vector<SIPHeader>> internal_;
  std::int32_t number_ = 0;
};

inline std::ostream &operator<<(std::ostream &out, const SIPMessage &m) {
  m.PrintOn(out);
  return out;
}

}  // namespace SIPParser
