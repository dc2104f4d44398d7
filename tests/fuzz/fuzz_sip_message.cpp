// Reads arbitrary bytes as a received SIP datagram and as raw message text,
// drives every read path of the message (targeted and full parses, printing
// and reading back, responses and scrambling), and checks the property every
// message that reads as valid must have: it prints without an empty line
// inside its header section, and what it prints reads again into the same
// start line, header lines and body, and into the same addresses and
// parameters field by field (From, To, Refer-To, every Contact and route
// entry, every Via, the authentication headers). A
// contact entry printed into a Contact line of its own reads back as itself
// too, as a registrar's answer lists it. The views of a message hand out
// what its copying getters copy, and stay as they were through the full
// parse. A message read and parsed at once prints as the one read lazily,
// and an internal header stays with the copy it was set on.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "parser/Headers.h"
#include "parser/SIPMessage.h"
#include "parser/SIPText.h"
#include "parser/Scramble.h"
#include "platform/Strings.h"

using namespace SIPParser;

namespace {

[[noreturn]] void Fail(const char *what, const std::string &first, const std::string &second = std::string()) {
  std::fprintf(stderr, "PROPERTY BROKEN: %s\n--- printed ---\n%s\n--- read again and printed ---\n%s\n", what,
               first.c_str(), second.c_str());
  std::abort();
}

// The lines of a header section (start line included), each without its
// CRLF; false when the section holds a line break that is not CRLF, an
// empty or blank line, or a control character other than the tab.
bool HeaderLines(const std::string &section, std::vector<std::string> &lines) {
  std::size_t pos = 0;
  while (pos < section.size()) {
    std::size_t end = section.find("\r\n", pos);
    if (end == std::string::npos) return false;
    std::string line = section.substr(pos, end - pos);
    bool blank = true;
    for (char ch : line) {
      auto c = static_cast<unsigned char>(ch);
      if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
      if (c != ' ' && c != '\t') blank = false;
    }
    if (blank && !lines.empty()) return false;  // only the start line may print empty
    lines.push_back(line);
    pos = end + 2;
  }
  return true;
}

// --- field by field --------------------------------------------------------

bool SameParams(const MimeParamDict &a, const MimeParamDict &b) {
  if (a.GetSize() != b.GetSize()) return false;
  auto q = b.begin();
  for (const MimeParam &p : a) {
    if (p.GetName() != q->GetName() || p.GetValue() != q->GetValue()) return false;
    ++q;
  }
  return true;
}

bool SameURI(const SIPURI &a, const SIPURI &b) {
  if (a.GetScheme() != b.GetScheme() || a.GetUser() != b.GetUser() || a.GetPassword() != b.GetPassword() ||
      a.GetHost() != b.GetHost() || a.GetPort() != b.GetPort() || !SameParams(a.GetParameters(), b.GetParameters()))
    return false;
  if (a.GetHeaders().size() != b.GetHeaders().size()) return false;
  for (std::size_t i = 0; i < a.GetHeaders().size(); ++i)
    if (a.GetHeaders()[i].GetName() != b.GetHeaders()[i].GetName() ||
        a.GetHeaders()[i].GetValue() != b.GetHeaders()[i].GetValue())
      return false;
  return true;
}

// The same address: both refused with the same text, or both read into the
// same URI and parameters and printing the same display name.
bool SameAddress(const SIPHeaderB &a, const SIPHeaderB &b) {
  if (a.IsReadable() != b.IsReadable() || a.AsString() != b.AsString()) return false;
  return SameURI(a.GetURI(), b.GetURI()) && SameParams(a.GetParameters(), b.GetParameters());
}

bool SameRoute(const RouteURI &a, const RouteURI &b) {
  return a.IsReadable() == b.IsReadable() && a.IsLooseRouting() == b.IsLooseRouting() &&
         SameURI(a.GetURI(), b.GetURI()) && a.AsString() == b.AsString();
}

void CheckAddress(const char *what, const SIPHeaderB &first, const SIPHeaderB &again, const std::string &printed) {
  if (!SameAddress(first, again)) Fail(what, first.AsString() + "\n(in)\n" + printed, again.AsString());
}

template <class Header>
void CheckSingle(const char *what, bool (SIPMessage::*get)(Header &) const, const SIPMessage &m,
                 const SIPMessage &again, const std::string &printed) {
  Header a;
  Header b;
  if ((m.*get)(a) != (again.*get)(b)) Fail(what, printed);
  CheckAddress(what, a, b, printed);
}

// A contact kept as read prints into a Contact line that reads back into
// that one contact.
void CheckContactLine(const ContactURI &contact) {
  if (!contact.IsReadable()) return;
  Contact line;
  line.AppendURI(contact);
  const std::string text = line.AsString();
  Contact back{std::string_view(text)};
  ContactURI entry;
  if (back.GetSize() != 1 || !back.GetContactURI(entry, 0)) Fail("a contact that splits in its own line", text);
  if (!SameAddress(contact, entry)) Fail("a contact that reads back otherwise from its own line", text,
                                         entry.AsString());
}

// Every entry of every line of a route-type list, in order (a line without
// entries prints nothing, so it has no counterpart in what is read again).
template <class List>
std::vector<RouteURI> RouteEntries(bool (SIPMessage::*get)(List &) const, const SIPMessage &m) {
  List list;
  (m.*get)(list);
  std::vector<RouteURI> out;
  for (std::size_t i = 0; i < list.GetSize(); ++i)
    for (std::size_t e = 0; e < list.GetAt(i)->GetSize(); ++e) list.GetAt(i)->GetRouteURI(out.emplace_back(), e);
  return out;
}

template <class List>
void CheckRoutes(const char *what, bool (SIPMessage::*get)(List &) const, const SIPMessage &m,
                 const SIPMessage &again, const std::string &printed) {
  const std::vector<RouteURI> a = RouteEntries(get, m);
  const std::vector<RouteURI> b = RouteEntries(get, again);
  if (a.size() != b.size()) Fail(what, printed);
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!SameRoute(a[i], b[i])) Fail(what, a[i].AsString() + "\n(in)\n" + printed, b[i].AsString());
    if (!a[i].IsReadable()) continue;
    RouteURI printedBack;
    printedBack.Parse(a[i].AsString());
    if (!SameRoute(a[i], printedBack))
      Fail("a route entry that reads back otherwise", a[i].AsString(), printedBack.AsString());
  }
}

// Every contact of every Contact line, in order.
std::vector<ContactURI> Contacts(const SIPMessage &m) {
  std::vector<ContactURI> out;
  for (std::size_t i = 0; i < m.GetContactSize(); ++i) {
    Contact line;
    m.GetContactAt(i, line);
    for (std::size_t e = 0; e < line.GetSize(); ++e) line.GetContactURI(out.emplace_back(), e);
  }
  return out;
}

template <class Header>
void CheckAuthentication(const char *what, bool (SIPMessage::*get)(Header &) const, const SIPMessage &m,
                         const SIPMessage &again, const std::string &printed) {
  Header a;
  Header b;
  if ((m.*get)(a) != (again.*get)(b)) Fail(what, printed);
  const MimeParamList &pa = a.GetParameters();
  const MimeParamList &pb = b.GetParameters();
  bool same = a.GetScheme() == b.GetScheme() && pa.size() == pb.size();
  for (std::size_t i = 0; same && i < pa.size(); ++i)
    same = pa[i].GetName() == pb[i].GetName() && pa[i].GetValue() == pb[i].GetValue();
  if (!same) Fail(what, a.AsString() + "\n(in)\n" + printed, b.AsString());
}

void CheckFields(const SIPMessage &m, const SIPMessage &again, const std::string &printed) {
  if (m.HasUnreadableAddress() != again.HasUnreadableAddress()) Fail("another verdict on the addresses", printed);
  CheckSingle<From>("another From", &SIPMessage::GetFrom, m, again, printed);
  CheckSingle<To>("another To", &SIPMessage::GetTo, m, again, printed);
  CheckSingle<ReferTo>("another Refer-To", &SIPMessage::GetReferTo, m, again, printed);
  CheckAuthentication<Authorization>("another Authorization", &SIPMessage::GetAuthorization, m, again, printed);
  CheckAuthentication<ProxyAuthorization>("another Proxy-Authorization", &SIPMessage::GetProxyAuthorization, m,
                                          again, printed);
  CheckAuthentication<WWWAuthenticate>("another WWW-Authenticate", &SIPMessage::GetWWWAuthenticate, m, again,
                                       printed);
  CheckAuthentication<ProxyAuthenticate>("another Proxy-Authenticate", &SIPMessage::GetProxyAuthenticate, m, again,
                                         printed);

  const std::vector<ContactURI> contacts = Contacts(m);
  const std::vector<ContactURI> contactsAgain = Contacts(again);
  if (contacts.size() != contactsAgain.size()) Fail("another number of contacts", printed);
  for (std::size_t i = 0; i < contacts.size(); ++i) {
    CheckAddress("another contact", contacts[i], contactsAgain[i], printed);
    CheckContactLine(contacts[i]);
  }
  CheckRoutes<RouteList>("another Route", &SIPMessage::GetRouteList, m, again, printed);
  CheckRoutes<RecordRouteList>("another Record-Route", &SIPMessage::GetRecordRouteList, m, again, printed);
  CheckRoutes<PathList>("another Path", &SIPMessage::GetPathList, m, again, printed);

  const std::vector<Via> vias = m.GetViaList();
  const std::vector<Via> viasAgain = again.GetViaList();
  if (vias.size() != viasAgain.size()) Fail("another number of Vias", printed);
  for (std::size_t i = 0; i < vias.size(); ++i) {
    const Via &a = vias[i];
    const Via &b = viasAgain[i];
    // A transport prints in capitals: its letter case carries nothing.
    if (!plat::EqualNoCase(a.GetTransport(), b.GetTransport()) || a.GetAddress() != b.GetAddress() ||
        a.GetPort() != b.GetPort() ||
        !SameParams(a.GetParameters(), b.GetParameters()))
      Fail("another Via", a.AsString() + "\n(in)\n" + printed, b.AsString());
  }
}

void CheckPrintsAndReadsBack(const SIPMessage &m) {
  if (!m.IsValid()) return;
  const std::string printed = m.AsString();
  const std::string body = m.GetBody();
  const std::size_t end = printed.find("\r\n\r\n");
  if (end == std::string::npos) Fail("no end of the header section", printed);
  if (printed.compare(end + 4, std::string::npos, body) != 0) Fail("an empty line inside the header section", printed);
  std::vector<std::string> lines;
  if (!HeaderLines(printed.substr(0, end + 2), lines)) Fail("a bad line inside the header section", printed);

  SIPMessage again(printed);
  const std::string reprinted = again.AsString();
  if (!again.IsValid()) Fail("not valid when read again", printed, reprinted);
  if (again.GetStartLineText() != m.GetStartLineText()) Fail("another start line", printed, reprinted);
  if (again.GetBody() != body) Fail("another body", printed, reprinted);
  if (reprinted != printed) Fail("other header lines", printed, reprinted);
  CheckFields(m, again, printed);
}

// What a view hands out prints as what the copying getter copies out.
template <class Header>
void CheckView(const char *what, const Header *view, bool (SIPMessage::*get)(Header &) const, const SIPMessage &m) {
  Header copy;
  if ((m.*get)(copy) != (view != nullptr) || (view != nullptr && view->AsString() != copy.AsString()))
    Fail(what, copy.AsString(), view != nullptr ? view->AsString() : std::string());
}

void CheckViews(const SIPMessage &m) {
  CheckView<From>("a view of From that is not its copy", m.ViewFrom(), &SIPMessage::GetFrom, m);
  CheckView<To>("a view of To that is not its copy", m.ViewTo(), &SIPMessage::GetTo, m);
  CheckView<CallId>("a view of Call-ID that is not its copy", m.ViewCallId(), &SIPMessage::GetCallId, m);
  const ContactURI *top = m.ViewTopContactURI();
  if (top != nullptr && top->AsString() != m.GetTopContactURI().AsString())
    Fail("a view of the top contact that is not its copy", m.GetTopContactURI().AsString(), top->AsString());
  if (m.GetViaList().size() != m.GetViaSize()) Fail("a view of the Vias that is not their list", m.AsString());
}

void Exercise(const std::string &text) {
  SIPMessage m(text);
  // Views taken before the full parse stay good after it.
  CheckViews(m);
  const From *early = m.ViewFrom();
  const std::string earlyFrom = early != nullptr ? early->AsString() : std::string();
  const std::string &earlyBody = m.GetBody();
  const std::string earlyBodyText = earlyBody;
  m.GetCSeqMethod();
  m.GetCallIdText();
  m.GetViaSize();
  m.GetFromTag();
  m.GetToTag();
  m.GetTopContactURI();
  m.GetRouteSize();
  m.GetSupportedAt(1);
  m.IsUnregister();
  m.IsValid();

  SIPMessage copy(m);
  copy.SetInternalHeader("RCVADDR", "127.0.0.1");
  copy.SetViaReceivedFromSource();
  CheckPrintsAndReadsBack(m);
  CheckPrintsAndReadsBack(copy);
  CheckViews(m);
  if (!m.GetInternalHeader("RCVADDR").empty()) Fail("an internal header of a copy shows in the original", text);

  // Read and parsed at once, as a datagram is, the message is the one read
  // lazily; a new reading of a copy keeps its internal headers.
  SIPMessage whole(std::string(text), SIPMessage::ParseAll{});
  if (whole.AsString() != m.AsString()) Fail("a message read whole prints otherwise", m.AsString(), whole.AsString());
  SIPMessage swapped;
  swapped.Swap(whole);
  if (swapped.AsString() != m.AsString()) Fail("a swapped message prints otherwise", m.AsString(), swapped.AsString());
  copy.SetWireText(text);
  if (copy.GetInternalHeader("RCVADDR") != "127.0.0.1") Fail("a new reading lost an internal header", text);
  if (early != m.ViewFrom() || (early != nullptr && early->AsString() != earlyFrom))
    Fail("a view of From changed by the full parse", earlyFrom, early != nullptr ? early->AsString() : "");
  if (earlyBody != earlyBodyText) Fail("a view of the body changed by the full parse", earlyBodyText, earlyBody);

  SIPMessage response;
  if (m.IsRequest() && m.CreateResponse(response, 486)) CheckPrintsAndReadsBack(response);
  response.AsString();

  std::vector<std::uint8_t> wire;
  m.EncodeScrambled(wire);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  Exercise(NormalizeMessageText(text));
  Exercise(text);
  SIPURI uri(text);
  uri.AsString();
  std::vector<std::string> lines;
  UnfoldHeaderLines(text, lines);
  return 0;
}
