/*
 * Looks up the class that parses a header line by the line's name and builds an object of that
 * class. Catalogue holds one factory per name, each made by Make<H> to wrap the constructor of H
 * that takes a MimeHeader. CreateHeader expands a compact name before the lookup and builds a
 * plain SIPHeader for any name not in the table. A Via line is cut into hops and only the first
 * hop is kept. The string_view overload and HasHeaderClass go through the same expansion and
 * table.
 */
#include "parser/Headers.h"

#include <functional>

#include "parser/HeaderNames.h"
#include "platform/Strings.h"

namespace SIPParser {

namespace {

using Maker = std::function<std::unique_ptr<SIPHeader>(const MimeHeader&)>;

// A factory that hands the whole MimeHeader to the constructor of H and returns the result as its
// SIPHeader base.
template <class H>
Maker Make() {
  return [](const MimeHeader& line) -> std::unique_ptr<SIPHeader> { return std::make_unique<H>(line); };
}

// The table is a function-local static, so it is built once, on the first call, and shared by
// every later lookup.
const plat::NoCaseHashMap<Maker>& Catalogue() {
  static const plat::NoCaseHashMap<Maker> table = {
      {"Alert-Info", Make<AlertInfo>()},
      {"Call-ID", Make<CallId>()},
      {"Call-Info", Make<CallInfo>()},
      {"Content-Disposition", Make<ContentDisposition>()},
      {"Content-Language", Make<ContentLanguage>()},
      {"Content-Length", Make<ContentLength>()},
      {"Content-Type", Make<ContentType>()},
      {"Date", Make<Date>()},
      {"Error-Info", Make<ErrorInfo>()},
      {"Event", Make<Event>()},
      {"MIME-Version", Make<MIMEVersion>()},
      {"Organization", Make<Organization>()},
      {"Priority", Make<Priority>()},
      {"Replaces", Make<Replaces>()},
      {"Retry-After", Make<RetryAfter>()},
      {"Server", Make<Server>()},
      {"SIP-ETag", Make<SIPETag>()},
      {"SIP-If-Match", Make<SIPIfMatch>()},
      {"Subject", Make<Subject>()},
      {"Subscription-State", Make<SubscriptionState>()},
      {"User-Agent", Make<UserAgent>()},
      {"Warning", Make<Warning>()},
      {"CSeq", Make<CSeq>()},
      {"From", Make<From>()},
      {"To", Make<To>()},
      {"Refer-To", Make<ReferTo>()},
      {"Reply-To", Make<ReplyTo>()},
      {"Via", Make<Via>()},
      {"Accept", Make<Accept>()},
      {"Accept-Encoding", Make<AcceptEncoding>()},
      {"Accept-Language", Make<AcceptLanguage>()},
      {"Allow", Make<Allow>()},
      {"Allow-Events", Make<AllowEvents>()},
      {"Content-Encoding", Make<ContentEncoding>()},
      {"In-Reply-To", Make<InReplyTo>()},
      {"Proxy-Require", Make<ProxyRequire>()},
      {"Require", Make<Require>()},
      {"Supported", Make<Supported>()},
      {"Unsupported", Make<Unsupported>()},
      {"Contact", Make<Contact>()},
      {"Route", Make<Route>()},
      {"Record-Route", Make<RecordRoute>()},
      {"Path", Make<Path>()},
      {"Authorization", Make<Authorization>()},
      {"Proxy-Authorization", Make<ProxyAuthorization>()},
      {"WWW-Authenticate", Make<WWWAuthenticate>()},
      {"Proxy-Authenticate", Make<ProxyAuthenticate>()},
      {"Authentication-Info", Make<AuthenticationInfo>()},
      {"Expires", Make<Expires>()},
      {"Min-Expires", Make<MinExpires>()},
      {"Max-Forwards", Make<MaxForwards>()},
      {"Min-SE", Make<MinSE>()},
      {"Session-Expires", Make<SessionExpires>()},
      {"Timestamp", Make<TimeStamp>()},
  };
  return table;
}

}  // namespace

std::unique_ptr<SIPHeader> CreateHeader(const MimeHeader& line) {
  const auto& table = Catalogue();
  // Expanding first lets a compact name such as a one-letter form find the same entry as its full
  // name.
  auto it = table.find(ExpandCompactHeaderName(line.GetName()));
  // Unlisted names still give an object: a plain SIPHeader that keeps the name and value as text.
  if (it == table.end()) return std::make_unique<SIPHeader>(line);
  // Via gets its own path because one line may carry several comma-joined hops, and one Via object
  // stands for a single hop.
  if (plat::EqualNoCase(it->first, "Via")) {
    // Only the first hop of a comma-joined Via line.
    auto hops = Via::ParseHops(line);
    return std::make_unique<Via>(hops.front());
  }
  return it->second(line);
}

// The text is copied into a std::string so that MimeHeader can split it into a name and a value.
std::unique_ptr<SIPHeader> CreateHeader(std::string_view line) { return CreateHeader(MimeHeader(std::string(line))); }

// Answers whether CreateHeader would build a dedicated class for this name rather than a plain
// SIPHeader.
bool HasHeaderClass(std::string_view name) {
  return Catalogue().count(ExpandCompactHeaderName(std::string(name))) != 0;
}

}  // namespace SIPParser
