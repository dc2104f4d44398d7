// What a message holds: the slots of its header objects and the rest of its
// content, shared by the copies of a message until one of them changes.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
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
struct RawLine {
  std::uint32_t lineOffset = 0;
  std::uint32_t lineSize = 0;
  std::uint32_t nameOffset = 0;
  std::uint32_t nameSize = 0;
  std::uint32_t valueOffset = 0;
  std::uint32_t valueSize = 0;
  // The full name when the line uses a compact form, else nullptr.
  const char *expandedName = nullptr;
  // The entry of the message's slot table for the name; -1 when it has none.
  int key = -1;
};

struct SIPMessage::Content {
  // The header lines read (folds joined, controls blanked), which the raw
  // lines point into; emptied by the full parse.
  std::string text;
  std::vector<RawLine> raw;
  std::optional<std::string> body;
  std::optional<StartLine> start;
  std::array<std::unique_ptr<SIPHeader>, kSingles> singles;
  std::array<std::unique_ptr<SIPHeaderCList>, kLists> lists;
  std::array<std::unique_ptr<SIPHeaderFList>, kRoutes> routes;
  std::optional<std::vector<Via>> vias;
  std::optional<CSeq> cseq;
  std::vector<SIPHeader> unknown;
  std::vector<SIPHeader> internal;
  // Further lines of names that have a single slot, as received, in order.
  std::vector<SIPHeader> repeated;
  bool parsed = false;
  bool bodyIncomplete = false;
  // Read with a second Call-ID, CSeq, From, To or Max-Forwards line, or with
  // Content-Length lines that disagree.
  bool conflicting = false;
  // The size of the text last read; what the printed form is expected to need.
  std::size_t readSize = 0;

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

// The lock of every message operation, held for the whole operation.
#define KVX_MESSAGE_LOCK std::lock_guard<std::recursive_mutex> messageLock_(SIPMessage::GetMessageLock())

}  // namespace SIPParser
