// What a message holds: the slots of its header objects and the rest of its
// content, shared by the copies of a message until one of them changes.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstddef>
#include <memory>
#include <new>
#include <utility>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

#include "parser/SIPMessage.h"

namespace SIPParser {

namespace detail {

// The slots a message keeps its header objects in.
enum SingleSlot {
  sAlertInfo, sCallId, sCallInfo, sContentDisposition, sContentLanguage, sContentLength, sContentType, sDate,
  sErrorInfo, sMIMEVersion, sOrganization, sPriority, sRetryAfter, sServer, sSubject, sUserAgent, sWarning,
  sFrom, sTo, sReplyTo, sExpires, sMaxForwards, sMinExpires, sTimeStamp, sMinSE, sSessionExpires,
  sAuthenticationInfo, sAuthorization, sProxyAuthenticate, sProxyAuthorization, sWWWAuthenticate, sReferTo,
  sReplaces, sEvent, sSIPETag, sSIPIfMatch, sSubscriptionState, kSingles
};
enum ListSlot {
  lAccept, lAcceptEncoding, lAcceptLanguage, lAllow, lContentEncoding, lContact, lInReplyTo, lProxyRequire,
  lRequire, lSupported, lUnsupported, lAllowEvents, kLists
};
enum RouteSlot { rRoute, rRecordRoute, rPath, kRoutes };

}  // namespace detail

using namespace detail;  // NOLINT: the slot names read best unqualified in the message units

// A header line as read and not yet parsed: places in the message's text.
// (Left uninitialised until filled in: the message keeps a table of them.)
struct RawLine {
  std::uint32_t lineOffset;
  std::uint32_t lineSize;
  std::uint32_t nameOffset;
  std::uint32_t nameSize;
  std::uint32_t valueOffset;
  std::uint32_t valueSize;
  // The full name when the line uses a compact form, else nullptr.
  const char *expandedName;
  // The entry of the message's slot table for the name; -1 when it has none.
  int key;
};

// The raw lines of a message, the first ones held in place: most messages
// need no allocation for them.
class RawLines {
 public:
  RawLines() = default;
  RawLines(const RawLines &other) { *this = other; }
  RawLines &operator=(const RawLines &other) {
    if (this == &other) return *this;
    clear();
    Reserve(other.size());
    for (const auto &line : other) push_back(line);
    return *this;
  }
  RawLines(RawLines &&other) noexcept { *this = std::move(other); }
  RawLines &operator=(RawLines &&other) noexcept {
    if (this == &other) return *this;
    if (!other.spilled_) std::copy(other.inPlace_, other.inPlace_ + other.size_, inPlace_);
    heap_ = std::move(other.heap_);
    size_ = other.size_;
    spilled_ = other.spilled_;
    other.heap_.clear();
    other.size_ = 0;
    other.spilled_ = false;
    return *this;
  }

  RawLine *begin() { return Data(); }
  RawLine *end() { return Data() + size_; }
  const RawLine *begin() const { return Data(); }
  const RawLine *end() const { return Data() + size_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  RawLine &front() { return *Data(); }
  const RawLine &front() const { return *Data(); }

  void Reserve(std::size_t n) {
    if (spilled_)
      heap_.reserve(n);
    else if (n > kInPlace)
      Spill(n);
  }
  void push_back(const RawLine &line) {
    if (!spilled_ && size_ == kInPlace) Spill(2 * kInPlace);
    if (spilled_)
      heap_.push_back(line);
    else
      inPlace_[size_] = line;
    ++size_;
  }
  RawLine *erase(RawLine *pos) { return erase(pos, pos + 1); }
  RawLine *erase(RawLine *first, RawLine *last) {
    auto at = static_cast<std::size_t>(first - Data());
    if (spilled_) {
      heap_.erase(heap_.begin() + static_cast<std::ptrdiff_t>(at), heap_.begin() + (last - Data()));
      size_ = heap_.size();
    } else {
      std::copy(last, end(), first);
      size_ -= static_cast<std::size_t>(last - first);
    }
    return Data() + at;
  }
  void clear() {
    heap_.clear();
    size_ = 0;
    spilled_ = false;
  }
  void shrink_to_fit() {
    if (!spilled_) std::vector<RawLine>().swap(heap_);
  }

  // The lines held without an allocation.
  static constexpr std::size_t kInPlace = 16;

 private:

  RawLine *Data() { return spilled_ ? heap_.data() : inPlace_; }
  const RawLine *Data() const { return spilled_ ? heap_.data() : inPlace_; }
  void Spill(std::size_t capacity) {
    heap_.clear();
    heap_.reserve(capacity);
    heap_.insert(heap_.end(), inPlace_, inPlace_ + size_);
    spilled_ = true;
  }

  RawLine inPlace_[kInPlace];
  std::vector<RawLine> heap_;
  std::size_t size_ = 0;
  bool spilled_ = false;
};

// Room for the header objects a reading makes, inside the content's own
// allocation: a message read and parsed needs no allocation of its own for
// most of them. Space is taken, never given back; what does not fit comes
// from the heap.
class SlotArena {
 public:
  SlotArena() = default;
  SlotArena(const SlotArena &) = delete;
  SlotArena &operator=(const SlotArena &) = delete;

  // Room for an object of the size and alignment; nullptr when full.
  void *Take(std::size_t size, std::size_t align) {
    std::size_t at = (used_ + align - 1) / align * align;
    if (align > alignof(std::max_align_t) || at + size > kSize) return nullptr;
    used_ = at + size;
    return store_ + at;
  }

 private:
  // Room for the objects of a usual request or response: From, To, Call-ID,
  // Max-Forwards and a few more single headers, the lists, the top contact.
  static constexpr std::size_t kSize = 2560;
  alignas(std::max_align_t) std::byte store_[kSize];
  std::size_t used_ = 0;
};

// Deletes an object of a slot: one built in the arena is only destroyed.
// Pointers from std::make_unique convert to it and are deleted as usual.
struct SlotDelete {
  SlotDelete() = default;
  explicit SlotDelete(bool inArena) : inArena(inArena) {}
  template <class U>
  SlotDelete(std::default_delete<U>) {}  // NOLINT: converts from make_unique's pointers
  template <class T>
  void operator()(T *p) const {
    if (inArena)
      p->~T();
    else
      delete p;
  }
  bool inArena = false;
};
template <class T>
using SlotPtr = std::unique_ptr<T, SlotDelete>;

// An object of class H built from the arguments, in the arena when it fits.
template <class H, class... Args>
SlotPtr<H> MakeInArena(SlotArena &arena, Args &&...args) {
  if (void *room = arena.Take(sizeof(H), alignof(H))) return SlotPtr<H>(new (room) H(std::forward<Args>(args)...), SlotDelete(true));
  return SlotPtr<H>(new H(std::forward<Args>(args)...));
}

struct SIPMessage::Content {
  // Provided, so that making a content does not first zero its arena and
  // its raw lines held in place.
  Content() {}  // NOLINT(modernize-use-equals-default)
  Content(const Content &) = delete;
  Content &operator=(const Content &) = delete;

  // First, so that it goes last: the slots below may hold objects in it.
  SlotArena arena;
  // The header lines read (folds joined, controls blanked), which the raw
  // lines point into; emptied by the full parse.
  std::string text;
  RawLines raw;
  // The body as a text of its own; or, while bodyInText is set, the
  // octets of the text from bodyAt on (Body hands it out either way).
  std::optional<std::string> body;
  bool bodyInText = false;
  std::size_t bodyAt = 0;
  std::size_t bodySize = 0;
  std::optional<StartLine> start;
  std::array<SlotPtr<SIPHeader>, kSingles> singles;
  std::array<SlotPtr<SIPHeaderCList>, kLists> lists;
  std::array<SlotPtr<SIPHeaderFList>, kRoutes> routes;
  std::optional<std::vector<Via>> vias;
  std::optional<CSeq> cseq;
  std::vector<SIPHeader> unknown;
  // Further lines of names that have a single slot, as received, in order.
  std::vector<SIPHeader> repeated;
  bool parsed = false;
  bool bodyIncomplete = false;
  // Read with a second Call-ID, CSeq, From, To or Max-Forwards line, or with
  // Content-Length lines that disagree.
  bool conflicting = false;
  // The size of the text last read; what the printed form is expected to need.
  std::size_t readSize = 0;
  // The first Contact entry as read, kept until the Contact lines change:
  // asked for again, it is handed out without being read again.
  SlotPtr<ContactURI> topContact;

  // The name and value of a raw line, and the whole line.
  HeaderLine LineOf(const RawLine &line) const {
    std::string_view name = line.expandedName != nullptr
                                ? std::string_view(line.expandedName)
                                : std::string_view(text).substr(line.nameOffset, line.nameSize);
    return HeaderLine{name, std::string_view(text).substr(line.valueOffset, line.valueSize)};
  }
  std::string_view WholeLine(const RawLine &line) const {
    return std::string_view(text).substr(line.lineOffset, line.lineSize);
  }
  // Hands every raw line of the name (its slot-table key) to take, in the
  // order received, and drops those lines from the raw lines; the others
  // keep their order. True when there was such a line.
  template <class Take>
  bool TakeLines(int key, Take &&take) {
    RawLine *kept = raw.begin();
    bool any = false;
    for (RawLine *it = raw.begin(); it != raw.end(); ++it) {
      if (it->key == key) {
        take(LineOf(*it));
        any = true;
      } else {
        *kept++ = *it;
      }
    }
    raw.erase(kept, raw.end());
    return any;
  }

  bool HasBody() const { return body || bodyInText; }
  // The body, nullptr when there is none.
  const std::string *Body() {
    if (bodyInText) TakeBody();
    return body ? &*body : nullptr;
  }
  // Gives the body left in the text a text of its own: the text itself
  // (its front cut off, no copy) once no raw line points into it.
  void TakeBody() {
    if (raw.empty()) {
      text.erase(0, bodyAt);
      text.resize(bodySize);
      body = std::move(text);
      text = std::string();
    } else {
      body.emplace(text, bodyAt, bodySize);
    }
    bodyInText = false;
  }

  // A new, empty content.
  static std::shared_ptr<Content> Make();
  std::shared_ptr<Content> DeepCopy() const;
};

template <class H>
bool SIPMessage::GetSingle(int slot, H &out) const {
  if (!ParseSingle(slot)) return false;
  const auto *h = dynamic_cast<const H *>(content_->singles[static_cast<std::size_t>(slot)].get());
  if (h == nullptr) return false;
  out = *h;
  out.Detach();  // what leaves the message shares nothing with it
  return true;
}

template <class H>
const H *SIPMessage::ViewSingle(int slot) const {
  if (!ParseSingle(slot)) return nullptr;
  return dynamic_cast<const H *>(content_->singles[static_cast<std::size_t>(slot)].get());
}

template <class L>
const L *SIPMessage::ViewList(int slot) const {
  if (!ParseList(slot)) return nullptr;
  return dynamic_cast<const L *>(content_->lists[static_cast<std::size_t>(slot)].get());
}

// The lock of every message operation, held for the whole operation.
#define KVX_MESSAGE_LOCK std::lock_guard messageLock_(SIPMessage::GetMessageLock())

}  // namespace SIPParser
