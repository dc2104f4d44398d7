#include "parser/SIPMessage.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <optional>
#include <sstream>
#include <unordered_map>

#include "LineSplit.h"
#include "MessageContent.h"
#include "parser/HeaderNames.h"
#include "parser/Identifiers.h"
#include "parser/SIPText.h"
#include "parser/Scramble.h"
#include "platform/Strings.h"
#include "platform/Trace.h"

namespace SIPParser {

namespace {

enum class SlotKind { Single, List, Route, Via, CSeq };

using Factory = std::unique_ptr<SIPHeader> (*)(const MimeHeader &);
template <class H>
std::unique_ptr<SIPHeader> Make(const MimeHeader &line) {
  return std::make_unique<H>(line);
}
using ListFactory = std::unique_ptr<SIPHeaderCList> (*)();
template <class L>
std::unique_ptr<SIPHeaderCList> MakeList() {
  return std::make_unique<L>();
}
using RouteListFactory = std::unique_ptr<SIPHeaderFList> (*)();
template <class L>
std::unique_ptr<SIPHeaderFList> MakeRouteList() {
  return std::make_unique<L>();
}

struct SlotInfo {
  const char *key;  // lower-case header name as matched on the wire
  SlotKind kind;
  int slot;
  Factory make;
  ListFactory makeList;
  RouteListFactory makeRouteList;
};

// Every name the message gives a slot of its own. The numeric TimeStamp slot
// is reached by the name "time-stamp": a line named Timestamp stays among the
// unknown headers and prints back as received.
const std::array<SlotInfo, 54> kSlots{{
    {"alert-info", SlotKind::Single, sAlertInfo, Make<AlertInfo>, nullptr, nullptr},
    {"call-id", SlotKind::Single, sCallId, Make<CallId>, nullptr, nullptr},
    {"call-info", SlotKind::Single, sCallInfo, Make<CallInfo>, nullptr, nullptr},
    {"content-disposition", SlotKind::Single, sContentDisposition, Make<ContentDisposition>, nullptr, nullptr},
    {"content-language", SlotKind::Single, sContentLanguage, Make<ContentLanguage>, nullptr, nullptr},
    {"content-length", SlotKind::Single, sContentLength, Make<ContentLength>, nullptr, nullptr},
    {"content-type", SlotKind::Single, sContentType, Make<ContentType>, nullptr, nullptr},
    {"date", SlotKind::Single, sDate, Make<Date>, nullptr, nullptr},
    {"error-info", SlotKind::Single, sErrorInfo, Make<ErrorInfo>, nullptr, nullptr},
    {"mime-version", SlotKind::Single, sMIMEVersion, Make<MIMEVersion>, nullptr, nullptr},
    {"organization", SlotKind::Single, sOrganization, Make<Organization>, nullptr, nullptr},
    {"event", SlotKind::Single, sEvent, Make<Event>, nullptr, nullptr},
    {"sip-etag", SlotKind::Single, sSIPETag, Make<SIPETag>, nullptr, nullptr},
    {"sip-if-match", SlotKind::Single, sSIPIfMatch, Make<SIPIfMatch>, nullptr, nullptr},
    {"subscription-state", SlotKind::Single, sSubscriptionState, Make<SubscriptionState>, nullptr, nullptr},
    {"priority", SlotKind::Single, sPriority, Make<Priority>, nullptr, nullptr},
    {"retry-after", SlotKind::Single, sRetryAfter, Make<RetryAfter>, nullptr, nullptr},
    {"server", SlotKind::Single, sServer, Make<Server>, nullptr, nullptr},
    {"subject", SlotKind::Single, sSubject, Make<Subject>, nullptr, nullptr},
    {"user-agent", SlotKind::Single, sUserAgent, Make<UserAgent>, nullptr, nullptr},
    {"warning", SlotKind::Single, sWarning, Make<Warning>, nullptr, nullptr},
    {"from", SlotKind::Single, sFrom, Make<From>, nullptr, nullptr},
    {"to", SlotKind::Single, sTo, Make<To>, nullptr, nullptr},
    {"refer-to", SlotKind::Single, sReferTo, Make<ReferTo>, nullptr, nullptr},
    {"replaces", SlotKind::Single, sReplaces, Make<Replaces>, nullptr, nullptr},
    {"reply-to", SlotKind::Single, sReplyTo, Make<ReplyTo>, nullptr, nullptr},
    {"expires", SlotKind::Single, sExpires, Make<Expires>, nullptr, nullptr},
    {"session-expires", SlotKind::Single, sSessionExpires, Make<SessionExpires>, nullptr, nullptr},
    {"min-se", SlotKind::Single, sMinSE, Make<MinSE>, nullptr, nullptr},
    {"max-forwards", SlotKind::Single, sMaxForwards, Make<MaxForwards>, nullptr, nullptr},
    {"min-expires", SlotKind::Single, sMinExpires, Make<MinExpires>, nullptr, nullptr},
    {"time-stamp", SlotKind::Single, sTimeStamp, Make<TimeStamp>, nullptr, nullptr},
    {"authentication-info", SlotKind::Single, sAuthenticationInfo, Make<AuthenticationInfo>, nullptr, nullptr},
    {"authorization", SlotKind::Single, sAuthorization, Make<Authorization>, nullptr, nullptr},
    {"proxy-authenticate", SlotKind::Single, sProxyAuthenticate, Make<ProxyAuthenticate>, nullptr, nullptr},
    {"proxy-authorization", SlotKind::Single, sProxyAuthorization, Make<ProxyAuthorization>, nullptr, nullptr},
    {"www-authenticate", SlotKind::Single, sWWWAuthenticate, Make<WWWAuthenticate>, nullptr, nullptr},
    {"accept", SlotKind::List, lAccept, Make<Accept>, MakeList<AcceptList>, nullptr},
    {"allow-events", SlotKind::List, lAllowEvents, Make<AllowEvents>, MakeList<AllowEventsList>, nullptr},
    {"accept-encoding", SlotKind::List, lAcceptEncoding, Make<AcceptEncoding>, MakeList<AcceptEncodingList>, nullptr},
    {"accept-language", SlotKind::List, lAcceptLanguage, Make<AcceptLanguage>, MakeList<AcceptLanguageList>, nullptr},
    {"allow", SlotKind::List, lAllow, Make<Allow>, MakeList<AllowList>, nullptr},
    {"content-encoding", SlotKind::List, lContentEncoding, Make<ContentEncoding>, MakeList<ContentEncodingList>, nullptr},
    {"contact", SlotKind::List, lContact, Make<Contact>, MakeList<ContactList>, nullptr},
    {"in-reply-to", SlotKind::List, lInReplyTo, Make<InReplyTo>, MakeList<InReplyToList>, nullptr},
    {"proxy-require", SlotKind::List, lProxyRequire, Make<ProxyRequire>, MakeList<ProxyRequireList>, nullptr},
    {"require", SlotKind::List, lRequire, Make<Require>, MakeList<RequireList>, nullptr},
    {"supported", SlotKind::List, lSupported, Make<Supported>, MakeList<SupportedList>, nullptr},
    {"unsupported", SlotKind::List, lUnsupported, Make<Unsupported>, MakeList<UnsupportedList>, nullptr},
    {"route", SlotKind::Route, rRoute, Make<Route>, nullptr, MakeRouteList<RouteList>},
    {"record-route", SlotKind::Route, rRecordRoute, Make<RecordRoute>, nullptr, MakeRouteList<RecordRouteList>},
    {"path", SlotKind::Route, rPath, Make<Path>, nullptr, MakeRouteList<PathList>},
    {"via", SlotKind::Via, 0, nullptr, nullptr, nullptr},
    {"cseq", SlotKind::CSeq, 0, nullptr, nullptr, nullptr},
}};

struct SlotTables {
  std::unordered_map<std::string, const SlotInfo *> byKey;
  std::array<const SlotInfo *, kSingles> singles{};
  std::array<const SlotInfo *, kLists> lists{};
  std::array<const SlotInfo *, kRoutes> routes{};
  SlotTables() {
    for (const auto &info : kSlots) {
      byKey.emplace(info.key, &info);
      if (info.kind == SlotKind::Single) singles[static_cast<std::size_t>(info.slot)] = &info;
      if (info.kind == SlotKind::List) lists[static_cast<std::size_t>(info.slot)] = &info;
      if (info.kind == SlotKind::Route) routes[static_cast<std::size_t>(info.slot)] = &info;
    }
  }
};

const SlotTables &Tables() {
  static const SlotTables tables;
  return tables;
}

std::atomic<std::int32_t> g_messageCounter{0};

std::int32_t NextMessageNumber() {
  std::int32_t current = g_messageCounter.load();
  std::int32_t next;
  do {
    next = current == INT32_MAX ? 1 : current + 1;
  } while (!g_messageCounter.compare_exchange_weak(current, next));
  return next;
}

// The lower-case name of a raw line, compact form expanded; empty for a line
// without a name.
std::string LineKey(const std::string &line) { return plat::ToLower(MimeHeader(line).GetName()); }

// A decimal text without its leading zeros ("0" for zeros only).
std::string WithoutLeadingZeros(const std::string &digits) {
  std::size_t first = digits.find_first_not_of('0');
  return first == std::string::npos ? std::string("0") : digits.substr(first);
}

// A received line as the message keeps it: every control character but the
// tab becomes a blank, so nothing read can print as a line break or as any
// other control. (A CR LF never reaches here; a lone CR or LF may.)
std::string WithoutControls(std::string line) {
  for (char &ch : line) {
    auto c = static_cast<unsigned char>(ch);
    if ((c < 0x20 && c != '\t') || c == 0x7f) ch = ' ';
  }
  return plat::Trim(line);
}

// Names a message may carry only once; a second line makes it invalid.
constexpr std::array<const char *, 5> kOnceOnly{"call-id", "cseq", "from", "to", "max-forwards"};

// True when the lines hold a second line of a once-only name, or
// Content-Length lines that give different counts.
bool HasConflictingLines(const std::vector<RawLine> &lines) {
  std::array<int, kOnceOnly.size()> seen{};
  std::optional<std::string> length;
  for (const auto &line : lines) {
    for (std::size_t i = 0; i < kOnceOnly.size(); ++i)
      if (line.key == kOnceOnly[i] && ++seen[i] > 1) return true;
    if (line.key != "content-length") continue;
    std::string value = plat::Trim(MimeHeader(line.text).GetValue());
    if (HasOnlyDigits(value)) value = WithoutLeadingZeros(value);
    if (!length)
      length = value;
    else if (*length != value)
      return true;
  }
  return false;
}

// A header whose collections are its own, so that a change to it never
// shows in the header it was copied from.
std::unique_ptr<SIPHeader> OwnCopy(const SIPHeader &header) {
  std::unique_ptr<SIPHeader> copy = header.Clone();
  copy->Detach();
  return copy;
}

}  // namespace

std::shared_ptr<SIPMessage::Content> SIPMessage::Content::DeepCopy() const {
  auto c = std::make_shared<Content>();
  c->raw = raw;
  if (body) c->body = std::make_unique<std::string>(*body);
  if (start) c->start.reset(start->Clone());
  for (std::size_t i = 0; i < singles.size(); ++i)
    if (singles[i]) c->singles[i] = OwnCopy(*singles[i]);
  for (std::size_t i = 0; i < lists.size(); ++i) {
    if (!lists[i]) continue;
    c->lists[i] = lists[i]->Clone();
    c->lists[i]->MakeUnique();
  }
  for (std::size_t i = 0; i < routes.size(); ++i) {
    if (!routes[i]) continue;
    c->routes[i] = routes[i]->Clone();
    c->routes[i]->MakeUnique();
  }
  if (vias) c->vias = std::make_unique<std::vector<Via>>(*vias);
  if (cseq) c->cseq = std::make_unique<CSeq>(*cseq);
  c->unknown = unknown;
  c->internal = internal;
  c->repeated = repeated;
  c->parsed = parsed;
  c->bodyIncomplete = bodyIncomplete;
  c->conflicting = conflicting;
  return c;
}

// ---------------------------------------------------------------------------
// Life cycle

std::recursive_mutex &SIPMessage::GetMessageLock() {
  // Built on first use and never destroyed, so messages in static objects
  // may still lock it while the process ends.
  static auto *lock = new std::recursive_mutex;
  return *lock;
}

SIPMessage::SIPMessage() : content_(std::make_shared<Content>()), number_(NextMessageNumber()) {}

SIPMessage::SIPMessage(const std::string &text) : SIPMessage() {
  KVX_MESSAGE_LOCK;
  SetText(text);
}

SIPMessage::SIPMessage(const SIPMessage &other) {
  KVX_MESSAGE_LOCK;
  other.ParseAllLocked();
  content_ = other.content_;
  number_ = other.number_;
}

SIPMessage &SIPMessage::operator=(const SIPMessage &other) {
  KVX_MESSAGE_LOCK;
  if (this == &other || content_ == other.content_) return *this;
  other.ParseAllLocked();
  content_ = other.content_;
  number_ = other.number_;
  return *this;
}

SIPMessage::~SIPMessage() {
  KVX_MESSAGE_LOCK;
  content_.reset();
}

void SIPMessage::MakeUnique() {
  if (content_.use_count() > 1) {
    content_ = content_->DeepCopy();
    number_ = NextMessageNumber();
  }
}

std::int32_t SIPMessage::GetMessageNumber() const {
  KVX_MESSAGE_LOCK;
  return number_;
}

void SIPMessage::SetMessageCounter(std::int32_t value) { g_messageCounter.store(value); }

// ---------------------------------------------------------------------------
// Reading and writing

void SIPMessage::SetWireText(const std::string &text) {
  KVX_MESSAGE_LOCK;
  MakeUnique();
  SetText(text);
}

void SIPMessage::SetText(const std::string &text) {
  KVX_MESSAGE_LOCK;
  std::vector<std::string> lines;
  detail::LineSplitResult split = detail::SplitLogicalLines(text, lines, true, true);
  // A line of control characters alone holds nothing: it is no line.
  for (auto &line : lines) line = WithoutControls(std::move(line));
  lines.erase(std::remove(lines.begin(), lines.end(), std::string()), lines.end());
  if (lines.empty()) return;
  MakeUnique();
  // A new reading replaces everything read before (a datagram is read a
  // second time when the first reading gave no CSeq): headers left from the
  // earlier text would otherwise mix into this one. Internal headers stay.
  auto fresh = std::make_shared<Content>();
  fresh->internal = std::move(content_->internal);
  content_ = fresh;
  Content &c = *content_;

  c.start = std::make_unique<StartLine>(lines.front());
  c.raw.reserve(lines.size() - 1);
  for (std::size_t i = 1; i < lines.size(); ++i) c.raw.push_back(RawLine{lines[i], LineKey(lines[i])});
  c.conflicting = HasConflictingLines(c.raw);

  // The body: what follows the empty line, framed by Content-Length.
  c.body.reset();
  c.bodyIncomplete = false;
  std::string_view rest;
  if (split.bodyOffset != std::string::npos && split.bodyOffset < text.size())
    rest = std::string_view(text).substr(split.bodyOffset);

  const RawLine *lengthLine = nullptr;
  for (const auto &line : c.raw) {
    if (line.key == "content-length") {
      lengthLine = &line;
      break;
    }
  }
  if (lengthLine != nullptr) {
    std::string value = plat::Trim(MimeHeader(lengthLine->text).GetValue());
    if (HasOnlyDigits(value)) value = WithoutLeadingZeros(value);  // "0005" counts 5
    if (!HasOnlyDigits(value)) {
      c.bodyIncomplete = true;  // no usable count: the body cannot be framed
      if (!rest.empty()) c.body = std::make_unique<std::string>(rest);
    } else if (value.size() > 9 || plat::AsUnsigned(value) > rest.size()) {
      c.bodyIncomplete = true;  // promises more than the text holds
      if (!rest.empty()) c.body = std::make_unique<std::string>(rest);
    } else {
      std::size_t length = plat::AsUnsigned(value);
      if (length > 0) c.body = std::make_unique<std::string>(rest.substr(0, length));
    }
  } else {
    bool onlyLineEnds = std::all_of(rest.begin(), rest.end(), [](char ch) { return ch == '\r' || ch == '\n'; });
    if (!onlyLineEnds) c.body = std::make_unique<std::string>(rest);
  }
}

void SIPMessage::EnsureStartLine() const {
  Content &c = *content_;
  if (c.start || c.raw.empty()) return;
  c.start = std::make_unique<StartLine>(c.raw.front().text);
  c.raw.erase(c.raw.begin());
}

void SIPMessage::ParseAllHeaders() {
  KVX_MESSAGE_LOCK;
  ParseAllLocked();
}

void SIPMessage::ParseAllLocked() const {
  Content &c = *content_;
  if (c.parsed) return;
  c.parsed = true;
  if (c.raw.empty()) return;
  EnsureStartLine();
  const SlotTables &tables = Tables();
  for (const RawLine &line : c.raw) {
    auto found = tables.byKey.find(line.key);
    MimeHeader mime(line.text);
    if (found == tables.byKey.end()) {
      c.unknown.emplace_back(mime);
      continue;
    }
    const SlotInfo &info = *found->second;
    auto index = static_cast<std::size_t>(info.slot);
    switch (info.kind) {
      case SlotKind::Single:
        // A further line of the name is kept as it came.
        if (c.singles[index])
          c.repeated.emplace_back(mime);
        else
          c.singles[index] = info.make(mime);
        break;
      case SlotKind::List: {
        if (!c.lists[index]) c.lists[index] = info.makeList();
        auto header = info.make(mime);
        c.lists[index]->Append(static_cast<const SIPHeaderC &>(*header));
        break;
      }
      case SlotKind::Route: {
        if (!c.routes[index]) c.routes[index] = info.makeRouteList();
        auto header = info.make(mime);
        c.routes[index]->Append(static_cast<const SIPHeaderC &>(*header));
        break;
      }
      case SlotKind::Via: {
        if (!c.vias) c.vias = std::make_unique<std::vector<Via>>();
        for (auto &hop : Via::ParseHops(mime)) c.vias->push_back(std::move(hop));
        break;
      }
      case SlotKind::CSeq:
        if (c.cseq)
          c.repeated.emplace_back(mime);
        else
          c.cseq = std::make_unique<CSeq>(mime);
        break;
    }
  }
  c.raw.clear();
  c.raw.shrink_to_fit();
}

void SIPMessage::PrintOn(std::ostream &out) const {
  KVX_MESSAGE_LOCK;
  ParseAllLocked();
  const Content &c = *content_;
  if (c.start) c.start->PrintOn(out);
  out << "\r\n";

  auto single = [&](int slot) {
    const auto &h = c.singles[static_cast<std::size_t>(slot)];
    if (h) {
      h->PrintOn(out);
      out << "\r\n";
    }
  };
  auto list = [&](int slot) {
    const auto &l = c.lists[static_cast<std::size_t>(slot)];
    if (!l || l->IsEmpty()) return;
    std::string text = l->AsString();
    if (!plat::Trim(text).empty()) out << text << "\r\n";
  };
  auto routes = [&](int slot) {
    const auto &l = c.routes[static_cast<std::size_t>(slot)];
    if (!l || l->IsEmpty()) return;
    std::string text = l->AsString();
    if (!plat::Trim(text).empty()) out << text << "\r\n";
  };

  single(sFrom);
  single(sTo);
  single(sReferTo);
  if (c.vias)
    for (const auto &via : *c.vias) {
      via.PrintOn(out);
      out << "\r\n";
    }
  if (c.cseq) {
    c.cseq->PrintOn(out);
    out << "\r\n";
  }
  single(sCallId);
  list(lContact);
  routes(rRoute);
  routes(rRecordRoute);
  routes(rPath);
  for (int slot : {sAlertInfo, sCallInfo, sContentDisposition, sContentLanguage, sDate, sErrorInfo, sMIMEVersion,
                   sEvent, sSIPETag, sSIPIfMatch, sSubscriptionState, sOrganization, sPriority, sRetryAfter, sServer,
                   sSubject, sUserAgent, sWarning, sReplyTo, sReplaces, sExpires, sMaxForwards, sMinExpires,
                   sTimeStamp, sAuthenticationInfo, sAuthorization, sProxyAuthenticate, sProxyAuthorization,
                   sWWWAuthenticate})
    single(slot);
  for (int slot : {lAccept, lAllowEvents, lAcceptEncoding, lAcceptLanguage, lAllow, lContentEncoding, lInReplyTo,
                   lProxyRequire, lRequire, lSupported, lUnsupported})
    list(slot);
  single(sSessionExpires);
  single(sMinSE);
  for (const auto &h : c.unknown) {
    h.PrintOn(out);
    out << "\r\n";
  }
  single(sContentType);
  single(sContentLength);
  // Last, so that on a second reading the first line of each name is again
  // the one in its slot.
  for (const auto &h : c.repeated) {
    h.PrintOn(out);
    out << "\r\n";
  }
  out << "\r\n";
  if (c.body) out << *c.body;
}

std::string SIPMessage::AsString() const {
  std::ostringstream s;
  PrintOn(s);
  return s.str();
}

// ---------------------------------------------------------------------------
// Targeted parses

bool SIPMessage::ParseSingle(int slot) const {
  Content &c = *content_;
  auto index = static_cast<std::size_t>(slot);
  if (c.singles[index]) return true;
  if (c.raw.empty()) return false;
  EnsureStartLine();
  const SlotInfo &info = *Tables().singles[index];
  for (auto it = c.raw.begin(); it != c.raw.end(); ++it) {
    if (it->key == info.key) {
      c.singles[index] = info.make(MimeHeader(it->text));
      c.raw.erase(it);
      break;
    }
  }
  return c.singles[index] != nullptr;
}

bool SIPMessage::ParseList(int slot) const {
  Content &c = *content_;
  auto index = static_cast<std::size_t>(slot);
  if (c.lists[index]) return true;
  if (c.raw.empty()) return false;
  EnsureStartLine();
  const SlotInfo &info = *Tables().lists[index];
  // Every line of the name, in order, so the list is whole at once.
  auto it = c.raw.begin();
  while (it != c.raw.end()) {
    if (it->key != info.key) {
      ++it;
      continue;
    }
    if (!c.lists[index]) c.lists[index] = info.makeList();
    auto header = info.make(MimeHeader(it->text));
    c.lists[index]->Append(static_cast<const SIPHeaderC &>(*header));
    it = c.raw.erase(it);
  }
  return c.lists[index] != nullptr;
}

bool SIPMessage::ParseRoute(int slot) const {
  Content &c = *content_;
  auto index = static_cast<std::size_t>(slot);
  if (c.routes[index]) return true;
  if (c.raw.empty()) return false;
  EnsureStartLine();
  const SlotInfo &info = *Tables().routes[index];
  // Every line of the name, kept in the order received.
  auto it = c.raw.begin();
  while (it != c.raw.end()) {
    if (it->key != info.key) {
      ++it;
      continue;
    }
    if (!c.routes[index]) c.routes[index] = info.makeRouteList();
    auto header = info.make(MimeHeader(it->text));
    c.routes[index]->Append(static_cast<const SIPHeaderC &>(*header));
    it = c.raw.erase(it);
  }
  return c.routes[index] != nullptr;
}

bool SIPMessage::ParseViaLines() const {
  Content &c = *content_;
  if (c.vias) return true;
  if (c.raw.empty()) return false;
  EnsureStartLine();
  auto it = c.raw.begin();
  while (it != c.raw.end()) {
    if (it->key != "via") {
      ++it;
      continue;
    }
    if (!c.vias) c.vias = std::make_unique<std::vector<Via>>();
    for (auto &hop : Via::ParseHops(MimeHeader(it->text))) c.vias->push_back(std::move(hop));
    it = c.raw.erase(it);
  }
  return c.vias != nullptr;
}

bool SIPMessage::ParseCSeqLine() const {
  Content &c = *content_;
  if (c.cseq) return true;
  if (c.raw.empty()) return false;
  EnsureStartLine();
  for (auto it = c.raw.begin(); it != c.raw.end(); ++it) {
    if (it->key == "cseq") {
      c.cseq = std::make_unique<CSeq>(MimeHeader(it->text));
      c.raw.erase(it);
      break;
    }
  }
  return c.cseq != nullptr;
}

void SIPMessage::SetSingle(int slot, std::unique_ptr<SIPHeader> header) {
  header->Detach();
  MakeUnique();
  ParseSingle(slot);
  DropRepeated(Tables().singles[static_cast<std::size_t>(slot)]->key);
  content_->singles[static_cast<std::size_t>(slot)] = std::move(header);
}

void SIPMessage::DropRepeated(const std::string &key) {
  Content &c = *content_;
  c.raw.erase(std::remove_if(c.raw.begin(), c.raw.end(), [&key](const RawLine &l) { return l.key == key; }),
              c.raw.end());
  c.repeated.erase(std::remove_if(c.repeated.begin(), c.repeated.end(),
                                  [&key](const SIPHeader &h) { return plat::ToLower(h.GetName()) == key; }),
                   c.repeated.end());
}

}  // namespace SIPParser
