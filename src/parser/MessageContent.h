// What a message holds: the slots of its header objects and the rest of its
// content, shared by the copies of a message until one of them changes.
#pragma once

#include <array>
#include <memory>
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

struct RawLine {
  std::string text;
  std::string key;
};

struct SIPMessage::Content {
  std::vector<RawLine> raw;
  std::unique_ptr<std::string> body;
  std::unique_ptr<StartLine> start;
  std::array<std::unique_ptr<SIPHeader>, kSingles> singles;
  std::array<std::unique_ptr<SIPHeaderCList>, kLists> lists;
  std::array<std::unique_ptr<SIPHeaderFList>, kRoutes> routes;
  std::unique_ptr<std::vector<Via>> vias;
  std::unique_ptr<CSeq> cseq;
  std::vector<SIPHeader> unknown;
  std::vector<SIPHeader> internal;
  // Further lines of names that have a single slot, as received, in order.
  std::vector<SIPHeader> repeated;
  bool parsed = false;
  bool bodyIncomplete = false;
  // Read with a second Call-ID, CSeq, From, To or Max-Forwards line, or with
  // Content-Length lines that disagree.
  bool conflicting = false;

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
