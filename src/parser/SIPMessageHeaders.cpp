// The start line, body and header accessors of a message.
#include <algorithm>
#include <array>

#include "MessageContent.h"
#include "parser/HeaderNames.h"
#include "parser/ProtocolDefaults.h"
#include "parser/SIPMessage.h"
#include "platform/Strings.h"

namespace SIPParser {

namespace {

// A typed copy of the header in a slot; false when it is of another class.
template <class H>
bool CopyAs(const SIPHeader *from, H &out) {
  // dynamic_cast on a pointer gives nullptr both when from is null and when the header is of
  // another class, so an empty slot also returns false and out keeps its old value.
  const auto *h = dynamic_cast<const H *>(from);
  if (h == nullptr) return false;
  out = *h;
  out.Detach();  // what leaves the message shares nothing with it
  return true;
}

// Appends a copy of the header that shares nothing with it.
void AppendOwn(SIPHeaderCList &list, const SIPHeaderC &header) {
  list.Append(header);
  // Detach is applied to the element now at the last index, GetSize() - 1, and not to the caller's
  // header, which is const and stays as it was.
  list.GetAt(list.GetSize() - 1)->Detach();
}

// A copy of a list that shares nothing with the message's list.
template <class L>
bool CopyListAs(const SIPHeaderCList *from, L &out) {
  // As CopyAs, but for whole lists: a null list or a list of another class gives false and leaves
  // out unchanged.
  const auto *l = dynamic_cast<const L *>(from);
  if (l == nullptr) return false;
  out = *l;
  out.MakeUnique();
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Start line and method

bool SIPMessage::GetStartLine(StartLine &line) const {
  KVX_MESSAGE_LOCK;
  // EnsureStartLine runs before content_->start is read, as in every start-line reader here; the
  // start line is optional, so a message without one gives false and line keeps its old value.
  EnsureStartLine();
  if (!content_->start) return false;
  line = *content_->start;
  return true;
}

const StartLine *SIPMessage::ViewStartLine() const {
  KVX_MESSAGE_LOCK;
  EnsureStartLine();
  // The pointer refers into the message's content rather than to a copy; nullptr means the message
  // has no start line.
  return content_->start ? &*content_->start : nullptr;
}

std::string SIPMessage::GetStartLineText() const {
  KVX_MESSAGE_LOCK;
  EnsureStartLine();
  // A message without a start line gives an empty string.
  return content_->start ? content_->start->AsString() : std::string();
}

void SIPMessage::SetStartLine(const StartLine &line) {
  KVX_MESSAGE_LOCK;
  // MakeUnique comes before any write to content_, and EnsureStartLine runs before the assignment,
  // so any start line it fills in is replaced by line and not the other way round.
  MakeUnique();
  EnsureStartLine();
  content_->start = line;
}

// The request line is wrapped in a StartLine and goes through SetStartLine, so the same lock and
// order of steps apply.
void SIPMessage::SetRequestLine(const RequestLine &line) { SetStartLine(StartLine(line)); }

bool SIPMessage::IsRequest() const {
  KVX_MESSAGE_LOCK;
  EnsureStartLine();
  // False both when there is no start line and when the start line is a status line.
  return content_->start && content_->start->IsRequest();
}

bool SIPMessage::GetRequestLine(RequestLine &line) const {
  KVX_MESSAGE_LOCK;
  EnsureStartLine();
  // GetRequestLine on the start line yields null for a status line, so both a missing start line
  // and a response give false.
  if (!content_->start || !content_->start->GetRequestLine()) return false;
  line = *content_->start->GetRequestLine();
  return true;
}

bool SIPMessage::GetStatusLine(StatusLine &line) const {
  KVX_MESSAGE_LOCK;
  EnsureStartLine();
  if (!content_->start || !content_->start->GetStatusLine()) return false;
  line = *content_->start->GetStatusLine();
  return true;
}

std::string SIPMessage::GetMethod() const {
  KVX_MESSAGE_LOCK;
  EnsureStartLine();
  // Responses and messages without a start line both give an empty string, which a caller cannot
  // tell apart from an empty method.
  if (!content_->start || !content_->start->GetRequestLine()) return std::string();
  return content_->start->GetRequestLine()->GetMethod();
}

std::uint16_t SIPMessage::GetStatusCode() const {
  KVX_MESSAGE_LOCK;
  EnsureStartLine();
  // 0 is the result for requests and for messages without a start line.
  if (!content_->start || !content_->start->GetStatusLine()) return 0;
  return content_->start->GetStatusLine()->GetStatusCode();
}

bool SIPMessage::IsMethod(const std::string &method) const {
  KVX_MESSAGE_LOCK;
  // The comparison is case-sensitive: a method read as "INVITE" does not match "invite".
  return IsRequest() && GetMethod() == method;
}

bool SIPMessage::IsStatusClass(int base) const {
  KVX_MESSAGE_LOCK;
  EnsureStartLine();
  // This check keeps requests out: GetStatusCode gives 0 for them, and without it IsStatusClass(0)
  // would match since 0 >= 0 and 0 < 100.
  if (!content_->start || !content_->start->GetStatusLine()) return false;
  int code = GetStatusCode();
  // base is the lower end of a class a hundred wide: with base 200, codes 200 to 299 match and 300
  // does not.
  return code >= base && code < base + 100;
}

std::string SIPMessage::GetMethodName(int index) {
  // Fourteen names in alphabetical order, indexed from 0: GetMethodName(4) gives Method::Invite,
  // and -1 or 14 give an empty string.
  static const std::array<const char *, 14> names{
      Method::Ack,   Method::Bye,   Method::Cancel,   Method::Info,     Method::Invite,
      Method::Message, Method::Notify, Method::Options, Method::Prack,    Method::Publish,
      Method::Refer, Method::Register, Method::Subscribe, Method::Update};
  // The sign is tested before the cast to std::size_t, since a negative index would otherwise turn
  // into a huge unsigned value.
  if (index < 0 || static_cast<std::size_t>(index) >= names.size()) return std::string();
  return names[static_cast<std::size_t>(index)];
}

// ---------------------------------------------------------------------------
// Body

const std::string &SIPMessage::GetBody() const {
  KVX_MESSAGE_LOCK;
  // A missing body returns a reference to this static empty string, which lives for the whole
  // program; a present body returns a reference into the message's content.
  static const std::string kNone;
  const std::string *body = content_->Body();
  return body != nullptr ? *body : kNone;
}

bool SIPMessage::CopyBody(std::string &body) const {
  KVX_MESSAGE_LOCK;
  const std::string *kept = content_->Body();
  // Unlike GetBody, a missing body is reported as false, and body is then left as it was.
  if (kept == nullptr) return false;
  body = *kept;
  return true;
}

void SIPMessage::SetBody(const std::string &body) {
  KVX_MESSAGE_LOCK;
  MakeUnique();
  // Both flags are cleared for any body, so IsBodyComplete reports true afterwards and IsValid no
  // longer fails on an incomplete body.
  content_->bodyIncomplete = false;
  content_->bodyInText = false;
  // An empty body removes the body entirely: Content-Length becomes 0, and Content-Type goes too,
  // by parsing its slot, dropping every repeated "content-type" line and then clearing the slot.
  if (body.empty()) {
    content_->body.reset();
    SetContentLength(0);
    ParseSingle(sContentType);
    DropRepeated("content-type");
    content_->singles[sContentType].reset();
    return;
  }
  content_->body = body;
  // The length is the byte count from std::string::size: a body "v=0\r\n" gives Content-Length 5.
  SetContentLength(body.size());
}

void SIPMessage::SetSDP(const std::string &sdp) {
  KVX_MESSAGE_LOCK;
  // Content-Type is set before the body, so SetSDP("") ends with neither: SetBody with an empty
  // string removes the Content-Type just written.
  SetContentType(SDPContentType);
  SetBody(sdp);
}

bool SIPMessage::HasSDP() const {
  KVX_MESSAGE_LOCK;
  // Both a body and a Content-Type whose trimmed text equals SDPContentType, ignoring case, are
  // needed.
  return content_->HasBody() && plat::EqualNoCase(GetContentTypeText(), SDPContentType);
}

bool SIPMessage::IsBodyComplete() const {
  KVX_MESSAGE_LOCK;
  // Only the bodyIncomplete flag is read; no header is parsed.
  return !content_->bodyIncomplete;
}

// ---------------------------------------------------------------------------
// Single headers

#define KVX_SINGLE_HEADER(Name, Type, slot)                   \
  bool SIPMessage::Parse##Name() const {                      \
    KVX_MESSAGE_LOCK;                                         \
    return ParseSingle(slot);                                 \
  }                                                           \
  KVX_SINGLE_GETTER(Name, Type, slot)
// KVX_SINGLE_HEADER, above, uses KVX_SINGLE_GETTER before its #define; that works because a macro
// body is only expanded where it is used, and all three are defined before the first use. The
// setter wraps a copy of h in a unique_ptr and hands it to SetSingle.
#define KVX_SINGLE_SETTER(Setter, Type, slot)                 \
  void SIPMessage::Setter(const Type &h) {                    \
    KVX_MESSAGE_LOCK;                                         \
    SetSingle(slot, std::make_unique<Type>(h));               \
  }
// Get##Name fills the caller's object through GetSingle, while View##Name returns a pointer into
// the message through ViewSingle<Type>, with no copy.
#define KVX_SINGLE_GETTER(Name, Type, slot)                   \
  bool SIPMessage::Get##Name(Type &h) const {                 \
    KVX_MESSAGE_LOCK;                                         \
    return GetSingle(slot, h);                                \
  }                                                           \
  const Type *SIPMessage::View##Name() const {                \
    KVX_MESSAGE_LOCK;                                         \
    return ViewSingle<Type>(slot);                            \
  }

// MinSE, ProxyAuthorization, ReferTo and Warning get only Get and View, with no Parse##Name;
// ProxyAuthenticate gets Parse, Get and View but no setter. The setters for ContentType,
// ContentLength and MaxForwards carry a Header suffix, so they stay apart from the SetContentType,
// SetContentLength and SetMaxForwards overloads below that take a string or a number.
KVX_SINGLE_HEADER(Authorization, Authorization, sAuthorization)
KVX_SINGLE_SETTER(SetAuthorization, Authorization, sAuthorization)
KVX_SINGLE_HEADER(CallId, CallId, sCallId)
KVX_SINGLE_SETTER(SetCallId, CallId, sCallId)
KVX_SINGLE_HEADER(ContentType, ContentType, sContentType)
KVX_SINGLE_SETTER(SetContentTypeHeader, ContentType, sContentType)
KVX_SINGLE_HEADER(ContentLength, ContentLength, sContentLength)
KVX_SINGLE_SETTER(SetContentLengthHeader, ContentLength, sContentLength)
KVX_SINGLE_HEADER(From, From, sFrom)
KVX_SINGLE_SETTER(SetFrom, From, sFrom)
KVX_SINGLE_HEADER(To, To, sTo)
KVX_SINGLE_SETTER(SetTo, To, sTo)
KVX_SINGLE_HEADER(Expires, Expires, sExpires)
KVX_SINGLE_SETTER(SetExpires, Expires, sExpires)
KVX_SINGLE_HEADER(MaxForwards, MaxForwards, sMaxForwards)
KVX_SINGLE_SETTER(SetMaxForwardsHeader, MaxForwards, sMaxForwards)
KVX_SINGLE_HEADER(SessionExpires, SessionExpires, sSessionExpires)
KVX_SINGLE_SETTER(SetSessionExpires, SessionExpires, sSessionExpires)
KVX_SINGLE_GETTER(MinSE, MinSE, sMinSE)
KVX_SINGLE_SETTER(SetMinSE, MinSE, sMinSE)
KVX_SINGLE_HEADER(ProxyAuthenticate, ProxyAuthenticate, sProxyAuthenticate)
KVX_SINGLE_HEADER(WWWAuthenticate, WWWAuthenticate, sWWWAuthenticate)
KVX_SINGLE_SETTER(SetWWWAuthenticate, WWWAuthenticate, sWWWAuthenticate)
KVX_SINGLE_GETTER(ProxyAuthorization, ProxyAuthorization, sProxyAuthorization)
KVX_SINGLE_SETTER(SetProxyAuthorization, ProxyAuthorization, sProxyAuthorization)
KVX_SINGLE_HEADER(Event, Event, sEvent)
KVX_SINGLE_SETTER(SetEvent, Event, sEvent)
KVX_SINGLE_HEADER(SubscriptionState, SubscriptionState, sSubscriptionState)
KVX_SINGLE_SETTER(SetSubscriptionState, SubscriptionState, sSubscriptionState)
KVX_SINGLE_GETTER(ReferTo, ReferTo, sReferTo)
KVX_SINGLE_SETTER(SetReferTo, ReferTo, sReferTo)
KVX_SINGLE_GETTER(Warning, Warning, sWarning)
KVX_SINGLE_SETTER(SetWarning, Warning, sWarning)

#undef KVX_SINGLE_HEADER
#undef KVX_SINGLE_SETTER
#undef KVX_SINGLE_GETTER

std::string SIPMessage::GetCallIdText() const {
  KVX_MESSAGE_LOCK;
  if (!ParseSingle(sCallId)) return std::string();
  // Surrounding whitespace is trimmed, so a value " abc " reads as "abc", and a whitespace-only
  // Call-ID counts as empty in IsValid.
  return plat::Trim(content_->singles[sCallId]->GetValue());
}

void SIPMessage::SetCallId(const std::string &id) {
  KVX_MESSAGE_LOCK;
  // id goes into a fresh CallId as given, and the call resolves to the SetCallId(const CallId &)
  // made by KVX_SINGLE_SETTER.
  CallId header;
  header.SetValue(id);
  SetCallId(header);
}

std::string SIPMessage::GetContentTypeText() const {
  KVX_MESSAGE_LOCK;
  if (!ParseSingle(sContentType)) return std::string();
  // Trimmed in the same way as the Call-ID, so HasSDP compares the type without surrounding
  // whitespace.
  return plat::Trim(content_->singles[sContentType]->GetValue());
}

void SIPMessage::SetContentType(const std::string &type) {
  KVX_MESSAGE_LOCK;
  SetSingle(sContentType, std::make_unique<ContentType>(std::string_view(type)));
}

void SIPMessage::SetContentLength(std::size_t length) {
  KVX_MESSAGE_LOCK;
  // The length is written as decimal text: 0 gives "0", 1500 gives "1500".
  SetSingle(sContentLength, std::make_unique<ContentLength>(std::string_view(std::to_string(length))));
}

void SIPMessage::SetMaxForwards(std::int64_t hops) {
  KVX_MESSAGE_LOCK;
  // Unlike Content-Length, the hop count goes to the MaxForwards constructor as a number, not as
  // text.
  SetSingle(sMaxForwards, std::make_unique<MaxForwards>(hops));
}

bool SIPMessage::ParseCSeq() const {
  KVX_MESSAGE_LOCK;
  // CSeq is kept apart from the single-header slots, in content_->cseq, and every reader goes
  // through ParseCSeqLine.
  return ParseCSeqLine();
}

bool SIPMessage::GetCSeq(CSeq &h) const {
  KVX_MESSAGE_LOCK;
  if (!ParseCSeqLine()) return false;
  // content_->cseq is only dereferenced after ParseCSeqLine returns true.
  h = *content_->cseq;
  return true;
}

const CSeq *SIPMessage::ViewCSeq() const {
  KVX_MESSAGE_LOCK;
  return ParseCSeqLine() ? &*content_->cseq : nullptr;
}

std::string SIPMessage::GetCSeqMethod() const {
  KVX_MESSAGE_LOCK;
  // An empty method on failure is what IsValid tests for.
  return ParseCSeqLine() ? content_->cseq->GetMethod() : std::string();
}

std::uint32_t SIPMessage::GetCSeqNumber() const {
  KVX_MESSAGE_LOCK;
  // 0 is the result when there is no readable CSeq.
  return ParseCSeqLine() ? content_->cseq->GetSequence() : 0;
}

void SIPMessage::SetCSeq(const CSeq &h) {
  KVX_MESSAGE_LOCK;
  // MakeUnique, then ParseCSeqLine, then the removal of every repeated "cseq" line, and only then
  // the new value, in the same order SetBody uses to remove Content-Type.
  MakeUnique();
  ParseCSeqLine();
  DropRepeated("cseq");
  content_->cseq = h;
}

std::string SIPMessage::GetTag(int slot) const {
  // GetTag takes no lock of its own; GetFromTag and GetToTag take it before calling here.
  if (!ParseSingle(slot)) return std::string();
  const auto *h = dynamic_cast<const SIPHeaderB *>(content_->singles[static_cast<std::size_t>(slot)].get());
  if (h == nullptr) return std::string();
  std::string tag;
  h->GetParameter("tag", tag);
  // The "tag" parameter of the header is read first; only when that is empty is a "tag" parameter
  // on the URI used. A slot that is missing, unreadable or not a SIPHeaderB gives an empty string.
  if (tag.empty()) h->GetURI().GetParameter("tag", tag);
  return tag;
}

SIPURI SIPMessage::GetFromURI() const {
  KVX_MESSAGE_LOCK;
  if (!ParseSingle(sFrom)) return SIPURI();
  const auto *h = dynamic_cast<const From *>(content_->singles[sFrom].get());
  // A From slot holding another class gives a default SIPURI, the same as a missing From.
  return h != nullptr ? h->GetURI() : SIPURI();
}

std::string SIPMessage::GetFromTag() const {
  KVX_MESSAGE_LOCK;
  return GetTag(sFrom);
}

void SIPMessage::SetFromTag(const std::string &tag) {
  KVX_MESSAGE_LOCK;
  MakeUnique();
  // When From is missing or cannot be parsed, the slot is replaced by a new empty From so that the
  // tag has somewhere to go.
  if (!ParseSingle(sFrom)) content_->singles[sFrom] = std::make_unique<From>();
  // The cast guards against a slot whose header does not derive from SIPHeaderB; then no tag is
  // set.
  if (auto *h = dynamic_cast<SIPHeaderB *>(content_->singles[sFrom].get())) h->SetParameter("tag", tag);
}

SIPURI SIPMessage::GetToURI() const {
  KVX_MESSAGE_LOCK;
  if (!ParseSingle(sTo)) return SIPURI();
  const auto *h = dynamic_cast<const To *>(content_->singles[sTo].get());
  return h != nullptr ? h->GetURI() : SIPURI();
}

std::string SIPMessage::GetToTag() const {
  KVX_MESSAGE_LOCK;
  return GetTag(sTo);
}

bool SIPMessage::GetHeaderValue(const std::string &name, std::string &value) const {
  KVX_MESSAGE_LOCK;
  // ParseAllLocked runs before any of the content_ containers are searched.
  ParseAllLocked();
  const Content &c = *content_;
  // The name is trimmed, expanded from its compact form and lower-cased, so " CSeq " becomes
  // "cseq".
  std::string key = plat::ToLower(ExpandCompactHeaderName(plat::Trim(name)));
  // Non-empty header bodies are joined with ", ": bodies "a", "" and "b" give "a, b". The result
  // is true even when every body is empty, and value is then "".
  auto join = [&value](auto &list) {
    std::string out;
    for (std::size_t i = 0; i < list.GetSize(); ++i) {
      std::string body = list.GetAt(i)->GetHeaderBody();
      if (body.empty()) continue;
      if (!out.empty()) out += ", ";
      out += body;
    }
    value = out;
    return true;
  };
  if (key == "via") {
    if (!c.vias || c.vias->empty()) return false;
    // Only the top Via is returned, not every Via line.
    value = c.vias->front().BuildValue();
    return true;
  }
  if (key == "cseq") {
    if (!c.cseq) return false;
    value = c.cseq->GetValue();
    return true;
  }
  // The key is in lower case: a caseless comparison is the same as one with
  // the lower-cased name.
  for (std::size_t i = 0; i < c.singles.size(); ++i) {
    if (c.singles[i] && plat::EqualNoCase(c.singles[i]->GetName(), key)) {
      value = c.singles[i]->BuildValue();
      return true;
    }
  }
  for (const auto &l : c.lists)
    if (l && !l->IsEmpty() && plat::EqualNoCase(l->GetAt(0)->GetName(), key)) return join(*l);
  for (const auto &l : c.routes)
    if (l && !l->IsEmpty() && plat::EqualNoCase(l->GetAt(0)->GetName(), key)) return join(*l);
  for (const auto &h : c.unknown) {
    // Unknown names are expanded from their compact form before the comparison, so they match the
    // same way as the key.
    if (plat::EqualNoCase(ExpandCompactHeaderName(h.GetName()), key)) {
      value = h.GetValue();
      return true;
    }
  }
  return false;
}

std::vector<SIPHeader> SIPMessage::GetUnknownHeaders() const {
  KVX_MESSAGE_LOCK;
  ParseAllLocked();
  // The unknown headers are returned by value, as a new vector.
  return content_->unknown;
}

// ---------------------------------------------------------------------------
// Via

bool SIPMessage::ParseVias() const {
  KVX_MESSAGE_LOCK;
  return ParseViaLines();
}

bool SIPMessage::GetViaAt(std::size_t index, Via &via) const {
  KVX_MESSAGE_LOCK;
  // vias is only dereferenced after ParseViaLines succeeds; an index past the end gives false and
  // leaves via unchanged.
  if (!ParseViaLines() || index >= content_->vias->size()) return false;
  via = (*content_->vias)[index];
  return true;
}

std::size_t SIPMessage::GetViaSize() const {
  KVX_MESSAGE_LOCK;
  return ParseViaLines() ? content_->vias->size() : 0;
}

const std::vector<Via> &SIPMessage::GetViaList() const {
  KVX_MESSAGE_LOCK;
  static const std::vector<Via> kNone;
  // On failure a reference to a static empty vector is returned; otherwise the reference points
  // into the message's content.
  return ParseViaLines() ? *content_->vias : kNone;
}

void SIPMessage::SetViaList(const std::vector<Via> &vias) {
  KVX_MESSAGE_LOCK;
  MakeUnique();
  // ParseViaLines runs before the list is replaced, although its result is not used.
  ParseViaLines();
  content_->vias = vias;
}

bool SIPMessage::SetViaAt(std::size_t index, const Via &via) {
  KVX_MESSAGE_LOCK;
  // The index is checked before MakeUnique, so a failed call never reaches MakeUnique.
  if (!ParseViaLines() || index >= content_->vias->size()) return false;
  MakeUnique();
  (*content_->vias)[index] = via;
  return true;
}

bool SIPMessage::PushVia(const Via &via) {
  KVX_MESSAGE_LOCK;
  ParseViaLines();
  MakeUnique();
  Content &c = *content_;
  // A Via equal to the current top is refused: the ports match with 0 counted as DefaultPort, and
  // the hosts match. For example, a top Via with port 0 and a new Via with port DefaultPort on the
  // same host give false and nothing is inserted.
  if (c.vias && !c.vias->empty()) {
    const Via &top = c.vias->front();
    auto port = [](const Via &v) { return v.GetPort() == 0 ? DefaultPort : v.GetPort(); };
    // Hosts compare by the address they resolve to when both resolve (the
    // transport layer installs the resolver), else by their text.
    auto host = [](const Via &v) {
      SIPURI uri;
      uri.SetHost(v.GetAddress());
      std::string address = uri.GetHostAddress();
      // When an address does not resolve, its lower-cased text is used, so "Host" and "host"
      // compare equal; a host that resolves against one that does not compares an address with
      // text.
      return address.empty() ? plat::ToLower(v.GetAddress()) : address;
    };
    if (port(top) == port(via) && host(top) == host(via)) return false;
  }
  if (!c.vias) c.vias.emplace();
  // vias is created when absent, and the insert at begin() makes via the new top, at index 0.
  c.vias->insert(c.vias->begin(), via);
  return true;
}

Via SIPMessage::PopTopVia() {
  KVX_MESSAGE_LOCK;
  // With no Via a default Via is returned, which the caller can only tell from a real one through
  // GetViaSize.
  if (!ParseViaLines() || content_->vias->empty()) return Via();
  MakeUnique();
  Via top = content_->vias->front();
  content_->vias->erase(content_->vias->begin());
  return top;
}

void SIPMessage::RemoveAllVias() {
  KVX_MESSAGE_LOCK;
  MakeUnique();
  ParseViaLines();
  // vias is left with no value rather than an empty vector; GetHeaderValue("via") treats both the
  // same.
  content_->vias.reset();
}

bool SIPMessage::SetTopViaParameter(const std::string &name, const std::string &value) {
  KVX_MESSAGE_LOCK;
  if (!ParseViaLines() || content_->vias->empty()) return false;
  MakeUnique();
  content_->vias->front().SetParameter(name, value);
  return true;
}

bool SIPMessage::SetViaReceivedFromSource() {
  KVX_MESSAGE_LOCK;
  if (!ParseViaLines() || content_->vias->empty()) return false;
  // Both internal values are read before MakeUnique and are applied only when they are not empty.
  std::string address = GetInternalHeader("RCVADDR");
  std::string port = GetInternalHeader("RCVPORT");
  MakeUnique();
  Via &top = content_->vias->front();
  if (!address.empty()) top.SetReceiveAddress(address);
  // The port text is converted to a number and narrowed to 16 bits for the rport.
  if (!port.empty()) top.SetRPort(static_cast<std::uint16_t>(plat::AsUnsigned(port)));
  return true;
}

// ---------------------------------------------------------------------------
// Contact

bool SIPMessage::ParseContacts() const {
  KVX_MESSAGE_LOCK;
  return ParseList(lContact);
}

bool SIPMessage::GetContactAt(std::size_t index, Contact &contact) const {
  KVX_MESSAGE_LOCK;
  if (!ParseList(lContact)) return false;
  // If GetAt yields null, or an entry of another class, CopyAs returns false.
  return CopyAs(content_->lists[lContact]->GetAt(index), contact);
}

std::size_t SIPMessage::GetContactSize() const {
  KVX_MESSAGE_LOCK;
  return ParseList(lContact) ? content_->lists[lContact]->GetSize() : 0;
}

bool SIPMessage::GetContactList(ContactList &list) const {
  KVX_MESSAGE_LOCK;
  return ParseList(lContact) && CopyListAs(content_->lists[lContact].get(), list);
}

void SIPMessage::SetContactList(const ContactList &list) {
  KVX_MESSAGE_LOCK;
  MakeUnique();
  // Every Contact change (SetContactList, AppendContact, RemoveContacts) clears topContact, the
  // parsed entry that ViewTopContactURI keeps.
  content_->topContact.reset();
  ParseList(lContact);
  content_->lists[lContact] = std::make_unique<ContactList>(list);
  // The list is copied from the caller and then made unique within the message.
  content_->lists[lContact]->MakeUnique();
}

void SIPMessage::AppendContact(const Contact &contact) {
  KVX_MESSAGE_LOCK;
  MakeUnique();
  content_->topContact.reset();
  // When the Contact lines are missing or cannot be parsed, the slot is replaced by a new empty
  // list before the append.
  if (!ParseList(lContact)) content_->lists[lContact] = std::make_unique<ContactList>();
  AppendOwn(*content_->lists[lContact], contact);
}

void SIPMessage::AppendContactURI(const ContactURI &contact) {
  KVX_MESSAGE_LOCK;
  Contact line;
  // The URI is wrapped in a new Contact line of its own, which AppendContact then adds at the end.
  line.AppendURI(contact);
  AppendContact(line);
}

void SIPMessage::RemoveContacts() {
  KVX_MESSAGE_LOCK;
  MakeUnique();
  content_->topContact.reset();
  ParseList(lContact);
  content_->lists[lContact].reset();
}

const ContactList *SIPMessage::ViewContacts() const {
  KVX_MESSAGE_LOCK;
  return ViewList<ContactList>(lContact);
}

const ContactURI *SIPMessage::ViewTopContactURI() const {
  KVX_MESSAGE_LOCK;
  const ContactList *lines = ViewList<ContactList>(lContact);
  // Only the first entry of the first Contact line is read; a missing list, a missing first line
  // or a line without entries give nullptr.
  const Contact *first = lines != nullptr ? lines->GetAt(0) : nullptr;
  if (first == nullptr || first->GetSize() == 0) return nullptr;
  // The entry is read where it is, without a copy of its line, once for as
  // long as the Contact lines stay as they are.
  Content &c = *content_;
  const std::string &entry = first->GetEntries()[0].GetText();
  if (entry.empty()) return nullptr;
  // The entry is parsed into the message's arena on the first call only and reused until a Contact
  // change clears topContact; this const method writes it through content_.
  if (!c.topContact) {
    // As Contact::GetContactURI reads it, straight into the kept copy.
    auto parsed = MakeInArena<ContactURI>(c.arena);
    parsed->ParseValue(entry);
    c.topContact = std::move(parsed);
  }
  return c.topContact.get();
}

ContactURI SIPMessage::GetTopContactURI() const {
  KVX_MESSAGE_LOCK;
  if (const ContactURI *kept = ViewTopContactURI()) {
    ContactURI top(*kept);
    top.Detach();  // what leaves the message shares nothing with it
    return top;
  }
  // A first line without entries reads as GetContactURI reads it.
  const ContactList *lines = ViewList<ContactList>(lContact);
  const Contact *first = lines != nullptr ? lines->GetAt(0) : nullptr;
  ContactURI top;
  // Only a first line without entries goes through GetContactURI; any other case leaves a default
  // ContactURI, for example when there are no Contact lines.
  if (first != nullptr && first->GetSize() == 0) first->GetContactURI(top, 0);
  return top;
}

// ---------------------------------------------------------------------------
// Route, Record-Route, Path

template <class L>
bool SIPMessage::GetRouteList(int slot, L &out) const {
  // This template takes no lock; the public GetRouteList, GetRecordRouteList and GetPathList take
  // it before calling here.
  if (!ParseRoute(slot)) return false;
  out = L(*content_->routes[static_cast<std::size_t>(slot)]);
  out.MakeUnique();
  return true;
}

void SIPMessage::SetRoute(int slot, const SIPHeaderFList &list) {
  // SetRoute takes no lock either; its callers take it. The slot picks the list class, and any
  // slot other than rRoute and rRecordRoute gets a PathList; the entries are appended one by one
  // and the list is then made unique.
  MakeUnique();
  ParseRoute(slot);
  auto index = static_cast<std::size_t>(slot);
  switch (slot) {
    case rRoute: content_->routes[index] = std::make_unique<RouteList>(); break;
    case rRecordRoute: content_->routes[index] = std::make_unique<RecordRouteList>(); break;
    default: content_->routes[index] = std::make_unique<PathList>(); break;
  }
  for (std::size_t i = 0; i < list.GetSize(); ++i) content_->routes[index]->Append(*list.GetAt(i));
  content_->routes[index]->MakeUnique();
}

const SIPHeaderFList *SIPMessage::ViewRoutes() const {
  KVX_MESSAGE_LOCK;
  return ParseRoute(rRoute) ? content_->routes[rRoute].get() : nullptr;
}

const SIPHeaderFList *SIPMessage::ViewRecordRoutes() const {
  KVX_MESSAGE_LOCK;
  return ParseRoute(rRecordRoute) ? content_->routes[rRecordRoute].get() : nullptr;
}

const SIPHeaderFList *SIPMessage::ViewPaths() const {
  KVX_MESSAGE_LOCK;
  return ParseRoute(rPath) ? content_->routes[rPath].get() : nullptr;
}

bool SIPMessage::ParseRoutes() const {
  KVX_MESSAGE_LOCK;
  return ParseRoute(rRoute);
}

bool SIPMessage::GetRouteAt(std::size_t index, Route &route) const {
  KVX_MESSAGE_LOCK;
  if (!ParseRoute(rRoute)) return false;
  const SIPHeaderF *h = content_->routes[rRoute]->GetAt(index);
  if (h == nullptr) return false;
  // The header is viewed as a SIPHeaderC to build the Route, which is then detached from the
  // message.
  route = Route(static_cast<const SIPHeaderC &>(*h));
  route.Detach();
  return true;
}

std::size_t SIPMessage::GetRouteSize() const {
  KVX_MESSAGE_LOCK;
  return ParseRoute(rRoute) ? content_->routes[rRoute]->GetSize() : 0;
}

bool SIPMessage::GetRouteList(RouteList &list) const {
  KVX_MESSAGE_LOCK;
  return GetRouteList(rRoute, list);
}

void SIPMessage::SetRouteList(const SIPHeaderFList &list) {
  KVX_MESSAGE_LOCK;
  SetRoute(rRoute, list);
}

void SIPMessage::RemoveRoutes() {
  KVX_MESSAGE_LOCK;
  MakeUnique();
  ParseRoute(rRoute);
  // After the reset the message has no Route list at all.
  content_->routes[rRoute].reset();
}

bool SIPMessage::ParseRecordRoutes() const {
  KVX_MESSAGE_LOCK;
  return ParseRoute(rRecordRoute);
}

bool SIPMessage::GetRecordRouteList(RecordRouteList &list) const {
  KVX_MESSAGE_LOCK;
  return GetRouteList(rRecordRoute, list);
}

void SIPMessage::SetRecordRouteList(const SIPHeaderFList &list) {
  KVX_MESSAGE_LOCK;
  SetRoute(rRecordRoute, list);
}

bool SIPMessage::GetPathList(PathList &list) const {
  KVX_MESSAGE_LOCK;
  return GetRouteList(rPath, list);
}

void SIPMessage::SetPathList(const SIPHeaderFList &list) {
  KVX_MESSAGE_LOCK;
  SetRoute(rPath, list);
}

// ---------------------------------------------------------------------------
// Allow, Supported, Allow-Events

bool SIPMessage::ParseAllow() const {
  KVX_MESSAGE_LOCK;
  return ParseList(lAllow);
}

bool SIPMessage::GetAllowList(AllowList &list) const {
  KVX_MESSAGE_LOCK;
  return ParseList(lAllow) && CopyListAs(content_->lists[lAllow].get(), list);
}

void SIPMessage::AppendAllow(const Allow &allow) {
  KVX_MESSAGE_LOCK;
  MakeUnique();
  // As with Contact, a missing or unreadable Allow list is replaced by a new empty one before the
  // append.
  if (!ParseList(lAllow)) content_->lists[lAllow] = std::make_unique<AllowList>();
  AppendOwn(*content_->lists[lAllow], allow);
}

void SIPMessage::AppendSupported(const Supported &supported) {
  KVX_MESSAGE_LOCK;
  MakeUnique();
  if (!ParseList(lSupported)) content_->lists[lSupported] = std::make_unique<SupportedList>();
  // Unlike AppendAllow and AppendContact, the header is appended directly rather than through
  // AppendOwn.
  content_->lists[lSupported]->Append(supported);
}

bool SIPMessage::ParseSupported() const {
  KVX_MESSAGE_LOCK;
  return ParseList(lSupported);
}

std::vector<std::string> SIPMessage::GetSupportedOptions() const {
  KVX_MESSAGE_LOCK;
  std::vector<std::string> options;
  if (!ParseList(lSupported)) return options;
  const SIPHeaderCList &list = *content_->lists[lSupported];
  for (std::size_t i = 0; i < list.GetSize(); ++i) {
    const SIPHeaderC *h = list.GetAt(i);
    // Every entry of every Supported line is flattened in order: a line with entries A and B
    // followed by one with C gives A, B, C.
    for (std::size_t j = 0; j < h->GetSize(); ++j) options.push_back(h->GetEntry(j));
  }
  return options;
}

std::string SIPMessage::GetSupportedAt(std::size_t index) const {
  KVX_MESSAGE_LOCK;
  // The whole option vector is rebuilt on each call, and an index past its end gives an empty
  // string.
  std::vector<std::string> options = GetSupportedOptions();
  return index < options.size() ? options[index] : std::string();
}

bool SIPMessage::IsSupportedOption(const std::string &option) const {
  KVX_MESSAGE_LOCK;
  for (const auto &o : GetSupportedOptions())
    if (plat::EqualNoCase(o, option)) return true;
  return false;
}

const AllowList *SIPMessage::ViewAllow() const {
  KVX_MESSAGE_LOCK;
  return ViewList<AllowList>(lAllow);
}

const SupportedList *SIPMessage::ViewSupported() const {
  KVX_MESSAGE_LOCK;
  return ViewList<SupportedList>(lSupported);
}

const AllowEventsList *SIPMessage::ViewAllowEvents() const {
  KVX_MESSAGE_LOCK;
  return ViewList<AllowEventsList>(lAllowEvents);
}

bool SIPMessage::GetAllowEventsList(AllowEventsList &list) const {
  KVX_MESSAGE_LOCK;
  return ParseList(lAllowEvents) && CopyListAs(content_->lists[lAllowEvents].get(), list);
}

// ---------------------------------------------------------------------------
// Tests over several headers

bool SIPMessage::IsValid() const {
  KVX_MESSAGE_LOCK;
  EnsureStartLine();
  // All five tests must pass; the && order means the CSeq and Call-ID parses are skipped once an
  // earlier test fails.
  return content_->start && !content_->bodyIncomplete && !content_->conflicting && !GetCSeqMethod().empty() &&
         !GetCallIdText().empty();
}

bool SIPMessage::HasRepeatedHeaders() const {
  KVX_MESSAGE_LOCK;
  // The flag is read as it stands; no header is parsed first.
  return content_->conflicting;
}

bool SIPMessage::HasUnreadableAddress() const {
  KVX_MESSAGE_LOCK;
  const Content &c = *content_;
  for (int slot : {sFrom, sTo, sReplyTo, sReferTo}) {
    // A missing or unparsable address header, or one that is not a SIPHeaderB, is skipped rather
    // than counted as unreadable.
    if (!ParseSingle(slot)) continue;
    const auto *h = dynamic_cast<const SIPHeaderB *>(c.singles[static_cast<std::size_t>(slot)].get());
    if (h != nullptr && !h->IsReadable()) return true;
  }
  // One entry object reads every entry in turn.
  if (ParseList(lContact)) {
    ContactURI contact;
    const SIPHeaderCList &lines = *c.lists[lContact];
    for (std::size_t i = 0; i < lines.GetSize(); ++i)
      for (const StringParam &entry : lines.GetAt(i)->GetEntries()) {
        contact.ParseValue(entry.GetText());
        // The first unreadable entry returns true at once, without reading the rest.
        if (!contact.IsReadable()) return true;
      }
  }
  // As with Contact, one RouteURI object is reused for every entry of Route, Record-Route and Path
  // in turn.
  RouteURI route;
  for (int slot : {rRoute, rRecordRoute, rPath}) {
    if (!ParseRoute(slot)) continue;
    const SIPHeaderFList &lines = *c.routes[static_cast<std::size_t>(slot)];
    for (std::size_t i = 0; i < lines.GetSize(); ++i)
      for (const StringParam &entry : lines.GetAt(i)->GetEntries()) {
        route.Parse(entry.GetText());
        if (!route.IsReadable()) return true;
      }
  }
  return false;
}

bool SIPMessage::IsUnregister() const {
  KVX_MESSAGE_LOCK;
  // The CSeq method is trimmed and upper-cased, so " register" matches Method::Register.
  if (plat::ToUpper(plat::Trim(GetCSeqMethod())) != Method::Register) return false;
  Contact first;
  // Only the first entry of the first Contact line is inspected, for "*" or expires=0; failing
  // both, the Expires header decides, so a Contact with expires=3600 together with Expires 0 still
  // gives true.
  if (GetContactAt(0, first)) {
    if (plat::Trim(first.GetHeaderBody()) == "*") return true;
    ContactURI entry;
    std::string expires;
    if (first.GetContactURI(entry, 0) && entry.GetParameter("expires", expires) && plat::Trim(expires) == "0")
      return true;
  }
  Expires e;
  return GetExpires(e) && e.AsInt64() == 0;
}

bool SIPMessage::IsUnsubscribe() const {
  KVX_MESSAGE_LOCK;
  if (plat::ToUpper(plat::Trim(GetCSeqMethod())) != Method::Subscribe) return false;
  // Only the Expires header decides an unsubscribe, and a missing Expires gives false.
  Expires e;
  return GetExpires(e) && e.AsInt64() == 0;
}

}  // namespace SIPParser
