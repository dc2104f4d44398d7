// The header catalogue: every named header class of the message model, the
// list classes for headers that may occur on several lines, and a factory
// that builds the right class for a raw header line.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "parser/CSeq.h"
#include "parser/Contact.h"
#include "parser/MimeHeader.h"
#include "parser/SIPHeader.h"
#include "parser/SIPHeaderB.h"
#include "parser/SIPHeaderC.h"
#include "parser/SIPHeaderD.h"
#include "parser/SIPHeaderE.h"
#include "parser/SIPHeaderF.h"
#include "parser/Via.h"

namespace SIPParser {

// Every class below has a default constructor (its canonical name, empty
// value), a constructor from a value text (the text itself, or the value
// part of a whole line of the class's own name, so "abc" and "Name: abc" are
// the same while "t:abc" stays whole) and one from a
// raw line. Classes marked "line name" keep the line's own name (compact
// form expanded) when built from a line; the others take their canonical name.

#define SIPPARSER_PLAIN_HEADER(cls, canonical, lineName)                                   \
  class cls : public SIPHeader {                                                            \
    SIPPARSER_HEADER_CLASS(cls)                                                             \
   public:                                                                                  \
    static constexpr const char* kName = canonical;                                         \
    cls() : SIPHeader(kName, std::string_view()) {}                                         \
    explicit cls(std::string_view text) : SIPHeader(kName, text) {}                         \
    explicit cls(const MimeHeader& line) : cls(line.View()) {}                               \
    explicit cls(const HeaderLine& line)                                                    \
        : SIPHeader((lineName) && !line.name.empty() ? line.name : std::string_view(kName), line) {} \
  };

SIPPARSER_PLAIN_HEADER(AlertInfo, "Alert-Info", true)
SIPPARSER_PLAIN_HEADER(CallId, "Call-ID", false)
SIPPARSER_PLAIN_HEADER(CallInfo, "Call-Info", true)
SIPPARSER_PLAIN_HEADER(ContentDisposition, "Content-Disposition", true)
SIPPARSER_PLAIN_HEADER(ContentLanguage, "Content-Language", true)
SIPPARSER_PLAIN_HEADER(ContentLength, "Content-Length", false)
SIPPARSER_PLAIN_HEADER(ContentType, "Content-Type", false)
SIPPARSER_PLAIN_HEADER(Date, "Date", true)
SIPPARSER_PLAIN_HEADER(ErrorInfo, "Error-Info", true)
SIPPARSER_PLAIN_HEADER(Event, "Event", false)
SIPPARSER_PLAIN_HEADER(MIMEVersion, "MIME-Version", true)
SIPPARSER_PLAIN_HEADER(Organization, "Organization", true)
SIPPARSER_PLAIN_HEADER(Priority, "Priority", true)
SIPPARSER_PLAIN_HEADER(Replaces, "Replaces", true)
SIPPARSER_PLAIN_HEADER(RetryAfter, "Retry-After", true)
SIPPARSER_PLAIN_HEADER(Server, "Server", true)
SIPPARSER_PLAIN_HEADER(SIPETag, "SIP-ETag", true)
SIPPARSER_PLAIN_HEADER(SIPIfMatch, "SIP-If-Match", true)
SIPPARSER_PLAIN_HEADER(Subject, "Subject", true)
SIPPARSER_PLAIN_HEADER(SubscriptionState, "Subscription-State", false)
SIPPARSER_PLAIN_HEADER(UserAgent, "User-Agent", true)
SIPPARSER_PLAIN_HEADER(Warning, "Warning", false)

// Name-address headers. Copies share their parameters with their source.
#define SIPPARSER_NAME_ADDRESS_HEADER(cls, canonical)                                            \
  class cls : public SIPHeaderB {                                                                 \
    SIPPARSER_HEADER_CLASS(cls)                                                                   \
   public:                                                                                        \
    static constexpr const char* kName = canonical;                                               \
    cls() : SIPHeaderB(kName) {}                                                                  \
    explicit cls(std::string_view text) : SIPHeaderB(kName, text) {}                              \
    explicit cls(const MimeHeader& line) : SIPHeaderB(kName, line) {}                             \
    explicit cls(const HeaderLine& line) : SIPHeaderB(kName, line) {}                             \
    /* The URI and display name, and the parameter "tag" when tag is not empty. */                \
    cls(const SIPURI& uri, std::string displayName, std::string_view tag = std::string_view())    \
        : SIPHeaderB(kName, uri, std::move(displayName), tag) {}                                  \
    explicit cls(const SIPHeaderB& other) : SIPHeaderB(kName, other) {}                           \
  };

SIPPARSER_NAME_ADDRESS_HEADER(From, "From")
SIPPARSER_NAME_ADDRESS_HEADER(To, "To")
SIPPARSER_NAME_ADDRESS_HEADER(ReferTo, "Refer-To")
SIPPARSER_NAME_ADDRESS_HEADER(ReplyTo, "Reply-To")

// Comma-list headers and their list classes. Copies share their entries.
#define SIPPARSER_LIST_HEADER(cls, canonical)                                                    \
  class cls : public SIPHeaderC {                                                                 \
    SIPPARSER_HEADER_CLASS(cls)                                                                   \
   public:                                                                                        \
    static constexpr const char* kName = canonical;                                               \
    cls() : SIPHeaderC(kName) {}                                                                  \
    explicit cls(std::string_view text) : SIPHeaderC(kName, text) {}                              \
    explicit cls(const MimeHeader& line) : SIPHeaderC(kName, line) {}                             \
    explicit cls(const HeaderLine& line) : SIPHeaderC(kName, line) {}                             \
    explicit cls(const SIPHeaderC& other) : SIPHeaderC(other) { m_name = kName; }                 \
  };                                                                                              \
  using cls##List = SIPHeaderCListOf<cls>;

SIPPARSER_LIST_HEADER(Accept, "Accept")
SIPPARSER_LIST_HEADER(AcceptEncoding, "Accept-Encoding")
SIPPARSER_LIST_HEADER(AcceptLanguage, "Accept-Language")
SIPPARSER_LIST_HEADER(Allow, "Allow")
SIPPARSER_LIST_HEADER(AllowEvents, "Allow-Events")
SIPPARSER_LIST_HEADER(ContentEncoding, "Content-Encoding")
SIPPARSER_LIST_HEADER(InReplyTo, "In-Reply-To")
SIPPARSER_LIST_HEADER(ProxyRequire, "Proxy-Require")
SIPPARSER_LIST_HEADER(Require, "Require")
SIPPARSER_LIST_HEADER(Supported, "Supported")
SIPPARSER_LIST_HEADER(Unsupported, "Unsupported")

// Route-type headers and their lists. A Route built from another route
// header takes that header's name; list copies hold clones of the headers.
#define SIPPARSER_ROUTE_HEADER(cls, canonical)                                                   \
  class cls : public SIPHeaderF {                                                                 \
    SIPPARSER_HEADER_CLASS(cls)                                                                   \
   public:                                                                                        \
    static constexpr const char* kName = canonical;                                               \
    cls() : SIPHeaderF(kName) {}                                                                  \
    explicit cls(std::string_view text) : SIPHeaderF(kName, text) {}                              \
    explicit cls(const MimeHeader& line) : SIPHeaderF(kName, line) {}                             \
    explicit cls(const HeaderLine& line) : SIPHeaderF(kName, line) {}                             \
    explicit cls(const SIPHeaderC& other) : SIPHeaderF(other.GetName(), other) {}                 \
  };                                                                                              \
  class cls##List : public SIPHeaderFList {                                                       \
   public:                                                                                        \
    cls##List() = default;                                                                        \
    /* A copy of any route-type list: clones of its headers. */                                   \
    cls##List(const SIPHeaderFList& other) : SIPHeaderFList(other) {}                             \
    const char* GetClass() const override { return #cls "List"; }                                 \
    std::unique_ptr<SIPHeaderFList> Clone() const override { return std::make_unique<cls##List>(*this); } \
  };

SIPPARSER_ROUTE_HEADER(Route, "Route")
SIPPARSER_ROUTE_HEADER(RecordRoute, "Record-Route")
SIPPARSER_ROUTE_HEADER(Path, "Path")

// Authentication headers. Copies share their parameters.
#define SIPPARSER_AUTH_HEADER(cls, canonical)                                                    \
  class cls : public SIPHeaderD {                                                                 \
    SIPPARSER_HEADER_CLASS(cls)                                                                   \
   public:                                                                                        \
    static constexpr const char* kName = canonical;                                               \
    cls() : SIPHeaderD(kName) {}                                                                  \
    explicit cls(const MimeHeader& line) : SIPHeaderD(kName, line) {}                             \
    explicit cls(const HeaderLine& line) : SIPHeaderD(kName, line) {}                             \
    explicit cls(std::string_view text) : SIPHeaderD(kName) { ParseValue(HeaderValueOf(text, kName)); } \
  };

SIPPARSER_AUTH_HEADER(Authorization, "Authorization")
SIPPARSER_AUTH_HEADER(ProxyAuthorization, "Proxy-Authorization")
SIPPARSER_AUTH_HEADER(WWWAuthenticate, "WWW-Authenticate")
SIPPARSER_AUTH_HEADER(ProxyAuthenticate, "Proxy-Authenticate")
SIPPARSER_AUTH_HEADER(AuthenticationInfo, "Authentication-Info")

// Numeric headers with their limits (minimum, maximum, default), which are
// carried and copied but never applied.
#define SIPPARSER_NUMERIC_HEADER(cls, canonical, lineName, lo, hi, def)                          \
  class cls : public SIPHeaderE {                                                                 \
    SIPPARSER_HEADER_CLASS(cls)                                                                   \
   public:                                                                                        \
    static constexpr const char* kName = canonical;                                               \
    static constexpr std::int64_t kMinimum = lo, kMaximum = hi, kDefault = def;                   \
    cls() : SIPHeaderE(kName, kMinimum, kMaximum, kDefault) {}                                    \
    explicit cls(std::int64_t number) : SIPHeaderE(kName, number, kMinimum, kMaximum, kDefault) {} \
    explicit cls(std::string_view text) : SIPHeaderE(kName, text, kMinimum, kMaximum, kDefault) {} \
    explicit cls(const MimeHeader& line) : cls(line.View()) {}                                     \
    explicit cls(const HeaderLine& line)                                                          \
        : SIPHeaderE((lineName) && !line.name.empty() ? line.name : std::string_view(kName), line, kMinimum, \
                     kMaximum, kDefault) {}                                                       \
  };

SIPPARSER_NUMERIC_HEADER(Expires, "Expires", false, 0, 86400, 3600)
SIPPARSER_NUMERIC_HEADER(MinExpires, "Min-Expires", true, 0, 86400, 60)
SIPPARSER_NUMERIC_HEADER(MaxForwards, "Max-Forwards", false, 0, 255, 70)
SIPPARSER_NUMERIC_HEADER(SessionExpires, "Session-Expires", false, 90, 86400, 90)
SIPPARSER_NUMERIC_HEADER(TimeStamp, "Timestamp", true, 0, 0, 0)

class MinSE : public SIPHeaderE {
  SIPPARSER_HEADER_CLASS(MinSE)
 public:
  static constexpr const char* kName = "Min-SE";
  static constexpr std::int64_t kMinimum = 90, kMaximum = 86400, kDefault = 90;
  MinSE() : SIPHeaderE(kName, kMinimum, kMaximum, kDefault) {}
  // The interval's whole seconds.
  explicit MinSE(std::chrono::milliseconds interval)
      : SIPHeaderE(kName, static_cast<std::int64_t>(interval.count() / 1000), kMinimum, kMaximum, kDefault) {}
  explicit MinSE(std::string_view text) : SIPHeaderE(kName, text, kMinimum, kMaximum, kDefault) {}
  explicit MinSE(const MimeHeader& line) : MinSE(line.View()) {}
  explicit MinSE(const HeaderLine& line) : SIPHeaderE(kName, line, kMinimum, kMaximum, kDefault) {}
};

// Builds the header object of the class that holds lines of the line's name
// (compared without letter case, compact forms expanded): CallId for
// "Call-ID", Accept for "Accept", Via for "Via" and so on. A name without a
// class of its own gives a plain SIPHeader with the line's name and value.
// A Via line with several hops gives its first hop here; Via::ParseHops
// gives them all.
std::unique_ptr<SIPHeader> CreateHeader(const MimeHeader& line);
std::unique_ptr<SIPHeader> CreateHeader(std::string_view line);

// True when the name (compact forms expanded, letter case ignored) has a
// header class of its own in the catalogue.
bool HasHeaderClass(std::string_view name);

}  // namespace SIPParser
