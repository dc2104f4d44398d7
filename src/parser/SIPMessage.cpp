#include "parser/SIPMessage.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <optional>

#include <cstring>

#include <sanitizer/asan_interface.h>

#include "HeaderNamesInternal.h"
#include "MessageContent.h"
#include "TextView.h"
#include "parser/HeaderNames.h"
#include "parser/Identifiers.h"
#include "parser/SIPText.h"
#include "parser/Scramble.h"
#include "platform/Strings.h"
#include "platform/Trace.h"

namespace SIPParser {

namespace {

enum class SlotKind { Single, List, Route, Via, CSeq };

using Factory = SlotPtr<SIPHeader> (*)(const HeaderLine &, SlotArena &);
template <class H>
SlotPtr<SIPHeader> Make(const HeaderLine &line, SlotArena &arena) {
  return MakeInArena<H>(arena, line);
}
using EntryFactory = std::shared_ptr<SIPHeaderC> (*)(const HeaderLine &);
template <class H>
std::shared_ptr<SIPHeaderC> MakeEntry(const HeaderLine &line) {
  return std::make_shared<H>(line);
}
using RouteFactory = std::unique_ptr<SIPHeaderF> (*)(const HeaderLine &);
template <class H>
std::unique_ptr<SIPHeaderF> MakeRoute(const HeaderLine &line) {
  return std::make_unique<H>(line);
}
using ListFactory = SlotPtr<SIPHeaderCList> (*)(SlotArena &);
template <class L>
SlotPtr<SIPHeaderCList> MakeList(SlotArena &arena) {
  return MakeInArena<L>(arena);
}
using RouteListFactory = SlotPtr<SIPHeaderFList> (*)(SlotArena &);
template <class L>
SlotPtr<SIPHeaderFList> MakeRouteList(SlotArena &arena) {
  return MakeInArena<L>(arena);
}

struct SlotInfo {
  const char *key;  // lower-case header name as matched on the wire
  SlotKind kind;
  int slot;
  Factory make;
  EntryFactory makeEntry;
  ListFactory makeList;
  RouteFactory makeRoute;
  RouteListFactory makeRouteList;
};

#define KVX_SINGLE(key, slot, H) {key, SlotKind::Single, slot, Make<H>, nullptr, nullptr, nullptr, nullptr}
#define KVX_LIST(key, slot, H) {key, SlotKind::List, slot, nullptr, MakeEntry<H>, MakeList<H##List>, nullptr, nullptr}
#define KVX_ROUTE(key, slot, H) \
  {key, SlotKind::Route, slot, nullptr, nullptr, nullptr, MakeRoute<H>, MakeRouteList<H##List>}

// Every name the message gives a slot of its own. The numeric TimeStamp slot
// is reached by the name "time-stamp": a line named Timestamp stays among the
// unknown headers and prints back as received.
const std::array<SlotInfo, 54> kSlots{{
    KVX_SINGLE("alert-info", sAlertInfo, AlertInfo),
    KVX_SINGLE("call-id", sCallId, CallId),
    KVX_SINGLE("call-info", sCallInfo, CallInfo),
    KVX_SINGLE("content-disposition", sContentDisposition, ContentDisposition),
    KVX_SINGLE("content-language", sContentLanguage, ContentLanguage),
    KVX_SINGLE("content-length", sContentLength, ContentLength),
    KVX_SINGLE("content-type", sContentType, ContentType),
    KVX_SINGLE("date", sDate, Date),
    KVX_SINGLE("error-info", sErrorInfo, ErrorInfo),
    KVX_SINGLE("mime-version", sMIMEVersion, MIMEVersion),
    KVX_SINGLE("organization", sOrganization, Organization),
    KVX_SINGLE("event", sEvent, Event),
    KVX_SINGLE("sip-etag", sSIPETag, SIPETag),
    KVX_SINGLE("sip-if-match", sSIPIfMatch, SIPIfMatch),
    KVX_SINGLE("subscription-state", sSubscriptionState, SubscriptionState),
    KVX_SINGLE("priority", sPriority, Priority),
    KVX_SINGLE("retry-after", sRetryAfter, RetryAfter),
    KVX_SINGLE("server", sServer, Server),
    KVX_SINGLE("subject", sSubject, Subject),
    KVX_SINGLE("user-agent", sUserAgent, UserAgent),
    KVX_SINGLE("warning", sWarning, Warning),
    KVX_SINGLE("from", sFrom, From),
    KVX_SINGLE("to", sTo, To),
    KVX_SINGLE("refer-to", sReferTo, ReferTo),
    KVX_SINGLE("replaces", sReplaces, Replaces),
    KVX_SINGLE("reply-to", sReplyTo, ReplyTo),
    KVX_SINGLE("expires", sExpires, Expires),
    KVX_SINGLE("session-expires", sSessionExpires, SessionExpires),
    KVX_SINGLE("min-se", sMinSE, MinSE),
    KVX_SINGLE("max-forwards", sMaxForwards, MaxForwards),
    KVX_SINGLE("min-expires", sMinExpires, MinExpires),
    KVX_SINGLE("time-stamp", sTimeStamp, TimeStamp),
    KVX_SINGLE("authentication-info", sAuthenticationInfo, AuthenticationInfo),
    KVX_SINGLE("authorization", sAuthorization, Authorization),
    KVX_SINGLE("proxy-authenticate", sProxyAuthenticate, ProxyAuthenticate),
    KVX_SINGLE("proxy-authorization", sProxyAuthorization, ProxyAuthorization),
    KVX_SINGLE("www-authenticate", sWWWAuthenticate, WWWAuthenticate),
    KVX_LIST("accept", lAccept, Accept),
    KVX_LIST("allow-events", lAllowEvents, AllowEvents),
    KVX_LIST("accept-encoding", lAcceptEncoding, AcceptEncoding),
    KVX_LIST("accept-language", lAcceptLanguage, AcceptLanguage),
    KVX_LIST("allow", lAllow, Allow),
    KVX_LIST("content-encoding", lContentEncoding, ContentEncoding),
    KVX_LIST("contact", lContact, Contact),
    KVX_LIST("in-reply-to", lInReplyTo, InReplyTo),
    KVX_LIST("proxy-require", lProxyRequire, ProxyRequire),
    KVX_LIST("require", lRequire, Require),
    KVX_LIST("supported", lSupported, Supported),
    KVX_LIST("unsupported", lUnsupported, Unsupported),
    KVX_ROUTE("route", rRoute, Route),
    KVX_ROUTE("record-route", rRecordRoute, RecordRoute),
    KVX_ROUTE("path", rPath, Path),
    {"via", SlotKind::Via, 0, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"cseq", SlotKind::CSeq, 0, nullptr, nullptr, nullptr, nullptr, nullptr},
}};

#undef KVX_SINGLE
#undef KVX_LIST
#undef KVX_ROUTE

// The longest name the table holds, with room to spare.
constexpr std::size_t kMaxKeySize = 32;

struct SlotTables {
  // The table entries by the length of their names (at most kSameLength
  // names share a length), each with the first letter of its name; each run
  // ended by an index of -1.
  struct Candidate {
    char first = 0;
    std::int8_t index = -1;
  };
  static constexpr std::size_t kSameLength = 15;
  std::array<std::array<Candidate, kSameLength + 1>, kMaxKeySize + 1> byLength{};
  std::array<const SlotInfo *, kSingles> singles{};
  std::array<const SlotInfo *, kLists> lists{};
  std::array<const SlotInfo *, kRoutes> routes{};
  int via = -1;
  int cseq = -1;
  int contentLength = -1;
  SlotTables() {
    for (const auto &info : kSlots) {
      int index = static_cast<int>(&info - kSlots.data());
      auto &run = byLength[std::string_view(info.key).size()];
      std::size_t at = 0;
      while (run[at].index >= 0) ++at;
      if (at == kSameLength) std::abort();  // the table outgrew its room
      run[at] = Candidate{info.key[0], static_cast<std::int8_t>(index)};
      if (info.kind == SlotKind::Via) via = index;
      if (info.kind == SlotKind::CSeq) cseq = index;
      if (std::string_view(info.key) == "content-length") contentLength = index;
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

// The table entry of a header name (letter case ignored, compact form
// already expanded); -1 for a name without one.
int KeyOf(std::string_view name) {
  if (name.empty() || name.size() > kMaxKeySize) return -1;
  const char first = detail::LowerChar(name[0]);
  for (const auto *candidate = Tables().byLength[name.size()].data(); candidate->index >= 0; ++candidate) {
    if (candidate->first != first) continue;
    const char *key = kSlots[static_cast<std::size_t>(candidate->index)].key;
    std::size_t i = 1;
    while (i < name.size() && detail::LowerChar(name[i]) == key[i]) ++i;
    if (i == name.size()) return candidate->index;
  }
  return -1;
}

int KeyOfSlot(const SlotInfo &info) { return static_cast<int>(&info - kSlots.data()); }

std::atomic<std::int32_t> g_messageCounter{0};

std::int32_t NextMessageNumber() {
  std::int32_t current = g_messageCounter.load();
  std::int32_t next;
  do {
    next = current == INT32_MAX ? 1 : current + 1;
  } while (!g_messageCounter.compare_exchange_weak(current, next));
  return next;
}

// A decimal count without its leading zeros ("0" for zeros only), trimmed;
// any other text trimmed only.
std::string_view CountText(std::string_view value) {
  value = detail::TrimView(value);
  if (!detail::AllDigits(value)) return value;
  std::size_t first = value.find_first_not_of('0');
  return first == std::string_view::npos ? std::string_view("0") : value.substr(first);
}

constexpr bool IsControl(char ch) {
  auto c = static_cast<unsigned char>(ch);
  return (c < 0x20 && c != '\t') || c == 0x7f;
}

// Names a message may carry only once; a second line makes it invalid.
constexpr std::array<const char *, 5> kOnceOnly{"call-id", "cseq", "from", "to", "max-forwards"};

// True when the lines hold a second line of a once-only name, or
// Content-Length lines that give different counts.
bool HasConflictingLines(const RawLines &raw, std::string_view text) {
  // By slot-table key: true for the once-only names.
  static const std::array<bool, kSlots.size()> onceOnly = [] {
    std::array<bool, kSlots.size()> once{};
    for (const char *name : kOnceOnly) once[static_cast<std::size_t>(KeyOf(name))] = true;
    return once;
  }();
  const int contentLength = Tables().contentLength;
  std::array<bool, kSlots.size()> seen{};
  std::optional<std::string_view> length;
  for (const auto &line : raw) {
    if (line.key < 0) continue;
    const auto key = static_cast<std::size_t>(line.key);
    if (onceOnly[key]) {
      if (seen[key]) return true;
      seen[key] = true;
    }
    if (line.key != contentLength) continue;
    std::string_view value = CountText(text.substr(line.valueOffset, line.valueSize));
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

// A content is large (its arena holds the header objects), and a thread that
// reads messages makes and drops one after another: the block of the last
// content a thread let go of serves the next one it makes, instead of going
// back to the heap. Under AddressSanitizer the kept block is poisoned until
// it serves again, so a use of a dropped content is still reported.
struct ContentBlock {
  void *block = nullptr;
  std::size_t size = 0;
  // False once the thread's block is given back at its end: a content
  // dropped after that goes to the heap.
  bool open = true;
  ContentBlock() = default;
  ContentBlock(const ContentBlock &) = delete;
  ContentBlock &operator=(const ContentBlock &) = delete;
  ~ContentBlock() {
    ASAN_UNPOISON_MEMORY_REGION(block, size);
    ::operator delete(block);
    block = nullptr;
    open = false;
  }
};
thread_local ContentBlock t_contentBlock;

template <class T>
struct ContentAllocator {
  using value_type = T;
  ContentAllocator() = default;
  template <class U>
  ContentAllocator(const ContentAllocator<U> &) noexcept {}  // NOLINT: rebinds
  T *allocate(std::size_t n) {
    const std::size_t size = n * sizeof(T);
    ContentBlock &kept = t_contentBlock;
    if (kept.block != nullptr && kept.size == size) {
      void *block = kept.block;
      kept.block = nullptr;
      ASAN_UNPOISON_MEMORY_REGION(block, size);
      return static_cast<T *>(block);
    }
    return static_cast<T *>(::operator new(size));
  }
  void deallocate(T *p, std::size_t n) noexcept {
    ContentBlock &kept = t_contentBlock;
    if (kept.open && kept.block == nullptr) {
      kept.block = p;
      kept.size = n * sizeof(T);
      ASAN_POISON_MEMORY_REGION(p, kept.size);
      return;
    }
    ::operator delete(p);
  }
  template <class U>
  bool operator==(const ContentAllocator<U> &) const noexcept {
    return true;
  }
};

}  // namespace

std::shared_ptr<SIPMessage::Content> SIPMessage::Content::Make() {
  return std::allocate_shared<Content>(ContentAllocator<Content>());
}

std::shared_ptr<SIPMessage::Content> SIPMessage::Content::DeepCopy() const {
  auto c = Content::Make();
  if (!raw.empty() || bodyInText) c->text = text;
  c->raw = raw;
  c->body = body;
  c->bodyInText = bodyInText;
  c->bodyAt = bodyAt;
  c->bodySize = bodySize;
  c->start = start;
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
  c->vias = vias;
  c->cseq = cseq;
  c->unknown = unknown;
  c->repeated = repeated;
  c->parsed = parsed;
  c->bodyIncomplete = bodyIncomplete;
  c->conflicting = conflicting;
  c->readSize = readSize;
  return c;
}

// ---------------------------------------------------------------------------
// Life cycle

MessageLock &SIPMessage::GetMessageLock() {
  // Built on first use and never destroyed, so messages in static objects
  // may still lock it while the process ends. Held briefly by every thread
  // that touches a message, it is taken by spinning first.
  static auto *lock = new MessageLock;
  return *lock;
}

SIPMessage::SIPMessage() : content_(Content::Make()), number_(NextMessageNumber()) {}

SIPMessage::SIPMessage(Aside) : content_(Content::Make()) {}

// A message being built is reached by no other thread: reading its text
// takes no lock.
SIPMessage::SIPMessage(const std::string &text) : SIPMessage() { ReadText(std::string(text)); }

SIPMessage::SIPMessage(std::string &&text) : SIPMessage() { ReadText(std::move(text)); }

SIPMessage::SIPMessage(std::string &&text, ParseAll) : SIPMessage() {
  ReadText(std::move(text));
  ParseAllLocked();
}

SIPMessage::SIPMessage(const SIPMessage &other) {
  KVX_MESSAGE_LOCK;
  other.ParseAllLocked();
  content_ = other.content_;
  internal_ = other.internal_;
  number_ = other.number_;
}

SIPMessage &SIPMessage::operator=(const SIPMessage &other) {
  KVX_MESSAGE_LOCK;
  if (this == &other || content_ == other.content_) return *this;
  other.ParseAllLocked();
  std::shared_ptr<Content> old = std::move(content_);
  content_ = other.content_;
  internal_ = other.internal_;
  number_ = other.number_;
  GetMessageLock().Release(std::move(old));
  return *this;
}

void SIPMessage::Swap(SIPMessage &other) {
  KVX_MESSAGE_LOCK;
  std::swap(content_, other.content_);
  std::swap(internal_, other.internal_);
  std::swap(number_, other.number_);
}

SIPMessage::~SIPMessage() {
  // Takes no lock: the message itself is no longer used by anybody, and its
  // content is either reached by no other thread (this is its last holder)
  // or only loses a holder, which the reference count tells atomically. A
  // holder that later finds itself the only one changes the content under
  // the lock, after every hold in which this message read it.
  GetMessageLock().Release(std::move(content_));
}

void SIPMessage::MakeUnique() {
  if (content_.use_count() > 1) {
    content_ = content_->DeepCopy();
    number_ = NextMessageNumber();
  }
}

std::vector<SIPHeader> &SIPMessage::OwnInternalHeaders() {
  if (!internal_) {
    internal_ = std::make_shared<std::vector<SIPHeader>>();
  } else if (internal_.use_count() > 1) {
    internal_ = std::make_shared<std::vector<SIPHeader>>(*internal_);
    number_ = NextMessageNumber();
  }
  return *internal_;
}

std::int32_t SIPMessage::GetMessageNumber() const {
  KVX_MESSAGE_LOCK;
  return number_;
}

void SIPMessage::SetMessageCounter(std::int32_t value) { g_messageCounter.store(value); }

// ---------------------------------------------------------------------------
// Reading and writing

// The text is read before the lock is taken, into a content nobody else
// reaches; the lock is held only to put it in place.
void SIPMessage::SetWireText(const std::string &text) {
  std::shared_ptr<Content> read = ReadAside(std::string(text));
  KVX_MESSAGE_LOCK;
  if (read)
    Adopt(std::move(read));
  else
    MakeUnique();
}

void SIPMessage::SetText(const std::string &text) { SetText(std::string(text)); }

void SIPMessage::SetText(std::string &&text) {
  std::shared_ptr<Content> read = ReadAside(std::move(text));
  if (!read) return;
  KVX_MESSAGE_LOCK;
  Adopt(std::move(read));
}

std::shared_ptr<SIPMessage::Content> SIPMessage::ReadAside(std::string &&text) {
  SIPMessage aside{Aside{}};
  aside.ReadText(std::move(text));
  if (!aside.content_->start) return nullptr;
  return std::move(aside.content_);
}

void SIPMessage::Adopt(std::shared_ptr<Content> read) {
  // A new reading replaces everything read before, so that headers left from
  // an earlier text never mix into it (a datagram is read a second time when
  // the first reading gave no CSeq). A content shared with other copies is
  // left to them: this message takes a new number, as when it detaches.
  if (content_.use_count() > 1) number_ = NextMessageNumber();
  std::swap(content_, read);
  GetMessageLock().Release(std::move(read));
}

namespace {

// Line ends follow the first one met: CRLF, or else any single CR or LF.
enum class LineEnds { Unknown, CrLf, Single };

// A rough count of the header lines of a text, to size the line table.
std::size_t LineEstimate(std::string_view text) {
  std::size_t n = 1;
  const char *p = text.data();
  const char *end = p + text.size();
  while (n < 256) {
    const auto *lf = static_cast<const char *>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    if (lf == nullptr) break;
    ++n;
    p = lf + 1;
    // An empty line ends the header section.
    if (p < end && (*p == '\n' || (*p == '\r' && p + 1 < end && p[1] == '\n'))) break;
  }
  return n;
}

// Where the physical line that begins at pos ends, and where the next one
// begins (n when there is none); sets the mode at the first line end met.
void FindLineEnd(const char *buf, std::size_t n, std::size_t pos, LineEnds &mode, std::size_t &end,
                 std::size_t &next) {
  if (mode == LineEnds::CrLf) {
    // Only CRLF ends a line: a lone CR or LF is part of it.
    for (std::size_t from = pos;;) {
      const auto *cr = static_cast<const char *>(std::memchr(buf + from, '\r', n - from));
      if (cr == nullptr) break;
      auto at = static_cast<std::size_t>(cr - buf);
      if (at + 1 < n && buf[at + 1] == '\n') {
        end = at;
        next = at + 2;
        return;
      }
      from = at + 1;
    }
    end = n;
    next = n;
    return;
  }
  for (end = pos; end < n; ++end) {
    char c = buf[end];
    if (c != '\r' && c != '\n') continue;
    if (mode == LineEnds::Unknown)
      mode = (c == '\r' && end + 1 < n && buf[end + 1] == '\n') ? LineEnds::CrLf : LineEnds::Single;
    if (mode == LineEnds::CrLf) {
      if (c == '\r' && end + 1 < n && buf[end + 1] == '\n') {
        next = end + 2;
        return;
      }
    } else {
      next = end + 1;
      return;
    }
  }
  next = n;
}

}  // namespace

void SIPMessage::ReadText(std::string &&text) {
  // The logical lines are read where they stand; a fold is joined to its
  // line in place (its line end and blanks become one blank, so it never
  // reaches what is still to be read), and the body stays where it is.
  char *buf = text.data();
  const std::size_t n = text.size();
  // Most messages' lines fit in the table's own room; a longer one is sized
  // once, when its lines outgrow that room.
  RawLines lines;
  std::optional<std::pair<std::size_t, std::size_t>> startLine;

  // A logical line is done: controls become blanks (nothing read may print
  // as a line break or any other control), blanks around it go, and a line
  // left empty is no line.
  auto emit = [&](std::size_t from, std::size_t to) {
    bool controls = false;
    for (std::size_t i = from; i < to; ++i) controls |= IsControl(buf[i]);
    if (controls)
      for (std::size_t i = from; i < to; ++i)
        if (IsControl(buf[i])) buf[i] = ' ';
    std::string_view line = detail::TrimView(std::string_view(buf + from, to - from));
    if (line.empty()) return;
    auto offset = static_cast<std::size_t>(line.data() - buf);
    if (!startLine) {
      startLine.emplace(offset, line.size());
      return;
    }
    RawLine raw;
    raw.lineOffset = static_cast<std::uint32_t>(offset);
    raw.lineSize = static_cast<std::uint32_t>(line.size());
    std::string_view name, value;
    detail::SplitWholeHeaderLineView(line, name, value);
    raw.nameOffset = static_cast<std::uint32_t>(name.empty() ? offset : name.data() - buf);
    raw.nameSize = static_cast<std::uint32_t>(name.size());
    raw.valueOffset = static_cast<std::uint32_t>(value.data() - buf);
    raw.valueSize = static_cast<std::uint32_t>(value.size());
    raw.expandedName = detail::CompactExpansion(name);
    raw.key = KeyOf(raw.expandedName != nullptr ? std::string_view(raw.expandedName) : name);
    if (lines.size() == RawLines::kInPlace)
      lines.Reserve(lines.size() + LineEstimate(std::string_view(buf + to, n - to)));
    lines.push_back(raw);
  };

  LineEnds mode = LineEnds::Unknown;
  std::size_t pos = 0;
  std::size_t current = 0;    // where the line being joined begins
  std::size_t w = 0;          // where it ends, and where a fold joins it
  bool started = false;
  std::size_t bodyOffset = std::string::npos;
  while (pos < n) {
    // Find the end of this physical line.
    std::size_t end = pos;
    std::size_t next = n;
    FindLineEnd(buf, n, pos, mode, end, next);
    std::string_view raw(buf + pos, end - pos);
    pos = next;
    bool leadingSpace = !raw.empty() && detail::IsBlank(raw.front());
    std::string_view trimmed = detail::TrimView(raw);

    if (!started) {
      if (trimmed.empty()) continue;  // empty lines before the first line are skipped
      started = true;
      current = static_cast<std::size_t>(trimmed.data() - buf);
      w = current + trimmed.size();
      continue;
    }
    if (detail::IsBlankLine(raw)) continue;  // continues the line above, adding nothing
    if (leadingSpace && !trimmed.empty()) {
      // A fold: RFC 3261 treats it as a single blank. The piece moves to
      // the end of the line it continues, which lies before it.
      if (w > current) buf[w++] = ' ';
      std::memmove(buf + w, trimmed.data(), trimmed.size());
      w += trimmed.size();
      continue;
    }
    emit(current, w);
    if (trimmed.empty()) {
      started = false;
      bodyOffset = pos;
      break;
    }
    current = static_cast<std::size_t>(trimmed.data() - buf);
    w = current + trimmed.size();
  }
  if (started) emit(current, w);
  if (!startLine) return;

  Content &c = *content_;
  c.readSize = n;
  c.start.emplace();
  c.start->Read(std::string_view(buf + startLine->first, startLine->second));
  c.conflicting = HasConflictingLines(lines, std::string_view(buf, w));

  // The body: what follows the empty line, framed by Content-Length.
  std::string_view rest;
  if (bodyOffset != std::string::npos && bodyOffset < n) rest = std::string_view(text).substr(bodyOffset);

  const RawLine *lengthLine = nullptr;
  for (const auto &line : lines) {
    if (line.key == Tables().contentLength) {
      lengthLine = &line;
      break;
    }
  }
  std::optional<std::string_view> body;
  if (lengthLine != nullptr) {
    std::string_view value = CountText(std::string_view(buf + lengthLine->valueOffset, lengthLine->valueSize));
    if (!detail::AllDigits(value)) {
      c.bodyIncomplete = true;  // no usable count: the body cannot be framed
      if (!rest.empty()) body = rest;
    } else if (value.size() > 9 || plat::AsUnsigned(value) > rest.size()) {
      c.bodyIncomplete = true;  // promises more than the text holds
      if (!rest.empty()) body = rest;
    } else {
      std::size_t length = plat::AsUnsigned(value);
      if (length > 0) body = rest.substr(0, length);
    }
  } else {
    bool onlyLineEnds = std::all_of(rest.begin(), rest.end(), [](char ch) { return ch == '\r' || ch == '\n'; });
    if (!onlyLineEnds) body = rest;
  }

  // The header lines stay where they are, at the front, and the body behind
  // them until the text is no longer needed for the lines.
  if (body) {
    c.bodyInText = true;
    c.bodyAt = static_cast<std::size_t>(body->data() - text.data());
    c.bodySize = body->size();
  } else {
    text.resize(w);
  }
  c.text = std::move(text);
  c.raw = std::move(lines);
}

void SIPMessage::EnsureStartLine() const {
  Content &c = *content_;
  if (c.start || c.raw.empty()) return;
  c.start.emplace();
  c.start->Read(c.WholeLine(c.raw.front()));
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
  std::size_t unknown = 0;
  for (const RawLine &line : c.raw)
    if (line.key < 0) ++unknown;
  c.unknown.reserve(c.unknown.size() + unknown);
  for (const RawLine &line : c.raw) {
    HeaderLine header = c.LineOf(line);
    if (line.key < 0) {
      c.unknown.emplace_back(header);
      continue;
    }
    const SlotInfo &info = kSlots[static_cast<std::size_t>(line.key)];
    auto index = static_cast<std::size_t>(info.slot);
    switch (info.kind) {
      case SlotKind::Single:
        // A further line of the name is kept as it came.
        if (c.singles[index])
          c.repeated.emplace_back(header);
        else
          c.singles[index] = info.make(header, c.arena);
        break;
      case SlotKind::List:
        if (!c.lists[index]) c.lists[index] = info.makeList(c.arena);
        c.lists[index]->AppendOwned(info.makeEntry(header));
        break;
      case SlotKind::Route:
        if (!c.routes[index]) c.routes[index] = info.makeRouteList(c.arena);
        c.routes[index]->AppendOwned(info.makeRoute(header));
        break;
      case SlotKind::Via:
        if (!c.vias) c.vias.emplace();
        Via::AppendHops(header.value, *c.vias);
        break;
      case SlotKind::CSeq:
        if (c.cseq)
          c.repeated.emplace_back(header);
        else
          c.cseq.emplace(header);
        break;
    }
  }
  c.raw.clear();
  c.raw.shrink_to_fit();
  if (c.bodyInText) {
    c.TakeBody();  // the body takes the text over
  } else {
    c.text.clear();
    c.text.shrink_to_fit();
  }
}

namespace {

// Appends a list's lines and a line end, unless they print as blanks only.
template <class List>
void AppendListLines(std::string &out, const List &list) {
  if (list.IsEmpty()) return;
  std::size_t start = out.size();
  list.AppendTo(out);
  if (detail::TrimView(std::string_view(out).substr(start)).empty())
    out.resize(start);
  else
    out += "\r\n";
}

}  // namespace

void SIPMessage::PrintOn(std::ostream &out) const { out << AsString(); }

std::string SIPMessage::AsString() const {
  KVX_MESSAGE_LOCK;
  ParseAllLocked();
  Content &c = *content_;
  const std::string *body = c.Body();
  std::string out;
  out.reserve(c.readSize + (body != nullptr ? body->size() : 0) + 256);
  if (c.start) c.start->AppendTo(out);
  out += "\r\n";

  auto single = [&](int slot) {
    const auto &h = c.singles[static_cast<std::size_t>(slot)];
    if (h) {
      h->AppendTo(out);
      out += "\r\n";
    }
  };
  auto list = [&](int slot) {
    const auto &l = c.lists[static_cast<std::size_t>(slot)];
    if (l) AppendListLines(out, *l);
  };
  auto routes = [&](int slot) {
    const auto &l = c.routes[static_cast<std::size_t>(slot)];
    if (l) AppendListLines(out, *l);
  };

  single(sFrom);
  single(sTo);
  single(sReferTo);
  if (c.vias)
    for (const auto &via : *c.vias) {
      via.AppendTo(out);
      out += "\r\n";
    }
  if (c.cseq) {
    c.cseq->AppendTo(out);
    out += "\r\n";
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
    h.AppendTo(out);
    out += "\r\n";
  }
  single(sContentType);
  single(sContentLength);
  // Last, so that on a second reading the first line of each name is again
  // the one in its slot.
  for (const auto &h : c.repeated) {
    h.AppendTo(out);
    out += "\r\n";
  }
  out += "\r\n";
  if (body != nullptr) out += *body;
  return out;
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
  const int key = KeyOfSlot(info);
  for (auto it = c.raw.begin(); it != c.raw.end(); ++it) {
    if (it->key == key) {
      c.singles[index] = info.make(c.LineOf(*it), c.arena);
      c.raw.erase(it);
      break;
    }
  }
  return c.singles[index] != nullptr;
}

bool SIPMessage::ParseList(int slot) const {
  Content &c = *content_;
  auto &list = c.lists[static_cast<std::size_t>(slot)];
  if (list) return true;
  if (c.raw.empty()) return false;
  EnsureStartLine();
  const SlotInfo &info = *Tables().lists[static_cast<std::size_t>(slot)];
  // Every line of the name, in order, so the list is whole at once.
  c.TakeLines(KeyOfSlot(info), [&](const HeaderLine &line) {
    if (!list) list = info.makeList(c.arena);
    list->AppendOwned(info.makeEntry(line));
  });
  return list != nullptr;
}

bool SIPMessage::ParseRoute(int slot) const {
  Content &c = *content_;
  auto &routes = c.routes[static_cast<std::size_t>(slot)];
  if (routes) return true;
  if (c.raw.empty()) return false;
  EnsureStartLine();
  const SlotInfo &info = *Tables().routes[static_cast<std::size_t>(slot)];
  // Every line of the name, kept in the order received.
  c.TakeLines(KeyOfSlot(info), [&](const HeaderLine &line) {
    if (!routes) routes = info.makeRouteList(c.arena);
    routes->AppendOwned(info.makeRoute(line));
  });
  return routes != nullptr;
}

bool SIPMessage::ParseViaLines() const {
  Content &c = *content_;
  if (c.vias) return true;
  if (c.raw.empty()) return false;
  EnsureStartLine();
  c.TakeLines(Tables().via, [&](const HeaderLine &line) {
    if (!c.vias) c.vias.emplace();
    Via::AppendHops(line.value, *c.vias);
  });
  return c.vias.has_value();
}

bool SIPMessage::ParseCSeqLine() const {
  Content &c = *content_;
  if (c.cseq) return true;
  if (c.raw.empty()) return false;
  EnsureStartLine();
  const int key = Tables().cseq;
  for (auto it = c.raw.begin(); it != c.raw.end(); ++it) {
    if (it->key == key) {
      c.cseq.emplace(c.LineOf(*it));
      c.raw.erase(it);
      break;
    }
  }
  return c.cseq.has_value();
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
  const int index = KeyOf(key);
  c.TakeLines(index, [](const HeaderLine &) {});
  c.repeated.erase(std::remove_if(c.repeated.begin(), c.repeated.end(),
                                  [&key](const SIPHeader &h) { return plat::ToLower(h.GetName()) == key; }),
                   c.repeated.end());
}

}  // namespace SIPParser
