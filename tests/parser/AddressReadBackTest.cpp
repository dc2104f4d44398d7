// Name-address headers (From, To, Refer-To, Reply-To, contact and route
// entries) print in a form that reads back into the same display name, URI
// and parameters, whatever quotes, angle brackets, "@" and ":" they hold; an
// address that cannot be kept so is refused when read, prints as it came,
// and makes the message one the stack answers 400. The texts fuzzing found
// with such headers and parameters (testdata/fuzz-findings) are read here
// one by one.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "parser/Headers.h"
#include "parser/SIPMessage.h"
#include "parser/SIPText.h"
#include "support/Torture.h"

using namespace SIPParser;

namespace {

std::string FindingsDir() { return std::string(TALLIX_TESTDATA) + "/fuzz-findings/"; }

std::string Params(const MimeParamDict& params) {
  std::string out;
  for (const auto& p : params) out += ";" + p.GetName() + "=" + p.GetValue();
  return out;
}

// The same address: both kept or both refused, printing the same, with the
// same URI (every part) and parameters.
void ExpectSameAddress(const SIPHeaderB& first, const SIPHeaderB& again, const std::string& context) {
  EXPECT_EQ(again.IsReadable(), first.IsReadable()) << context;
  EXPECT_EQ(again.AsString(), first.AsString()) << context;
  const SIPURI& a = first.GetURI();
  const SIPURI& b = again.GetURI();
  EXPECT_EQ(b.GetScheme(), a.GetScheme()) << context;
  EXPECT_EQ(b.GetUser(), a.GetUser()) << context;
  EXPECT_EQ(b.GetPassword(), a.GetPassword()) << context;
  EXPECT_EQ(b.GetHost(), a.GetHost()) << context;
  EXPECT_EQ(b.GetPort(), a.GetPort()) << context;
  EXPECT_EQ(Params(b.GetParameters()), Params(a.GetParameters())) << context;
  EXPECT_EQ(b.AsString(), a.AsString()) << context;
  EXPECT_EQ(Params(again.GetParameters()), Params(first.GetParameters())) << context;
}

// The scheme and every parameter of an authentication header, as read.
std::string AuthenticationFields(const SIPHeaderD& h) {
  std::string out = h.GetScheme() + "|";
  for (const auto& p : h.GetParameters()) out += p.GetName() + "=" + p.GetValue() + "|";
  return out;
}

// A valid message prints a text that reads back into the same text and the
// same From, To and Authorization.
void ExpectReadsBack(const SIPMessage& m, const std::string& context) {
  if (!m.IsValid()) return;
  const std::string printed = m.AsString();
  SIPMessage again(printed);
  EXPECT_EQ(again.AsString(), printed) << context;
  From f1, f2;
  To t1, t2;
  EXPECT_EQ(again.GetFrom(f2), m.GetFrom(f1)) << context;
  EXPECT_EQ(again.GetTo(t2), m.GetTo(t1)) << context;
  ExpectSameAddress(f1, f2, context + " / From");
  ExpectSameAddress(t1, t2, context + " / To");
  Authorization a1, a2;
  EXPECT_EQ(again.GetAuthorization(a2), m.GetAuthorization(a1)) << context;
  EXPECT_EQ(AuthenticationFields(a2), AuthenticationFields(a1)) << context;
}

}  // namespace

// Each finding, read as received and as the datagram reader cleans it, and
// the 486 built from it, print what reads back; the table gives the line of
// the header each broke that it prints now.
TEST(FuzzFindings, PrintInAFormThatReadsBack) {
  const struct {
    const char* file;
    const char* line;  // a line of the cleaned message's print, or of its 486
  } cases[] = {
      // A quoted string holding "<" and ":" and text after it: a URI that
      // prints inside brackets (without them its "<" would open another).
      {"quoted-angle-to.sip", "To:  <\"<:L:@@>"},
      {"quoted-angle-from.sip", "From:  <\"<:W:p@>"},
      // A display name leaving a quote open before a URI holding a quote:
      // printed as a quoted string, so the address still opens after it.
      {"quoted-angle-to-full.sip", "To: \"l, Alexander\\\"\" <sip:a.'.be \"BEL:\\  NUL@example.com>"},
      {"quoted-angle-from-full.sip", "From:  <Bell, Alexander+\" <sip:SEWMETHOP host4.example.com:5ip@example.com>"},
      // A Via whose parameters leave a quote open before a comma, with the
      // quoted parameter repeated: the comma ends the hop, and the quote
      // that went with the replaced parameter cannot join the hops again.
      {"via-open-quote.sip", "Via: SIP/2.0/T ;branch"},
      // Authentication parameters where a piece without "=" held the '<'
      // that the pieces after it closed.
      {"auth-open-angle.sip", "Authorization: <, =<, =>"},
  };
  for (const auto& c : cases) {
    const std::string bytes = testsupport::ReadBinaryFile(FindingsDir() + c.file);
    ASSERT_FALSE(bytes.empty()) << c.file;
    SIPMessage m(NormalizeMessageText(bytes));
    std::string printed = m.AsString();
    SIPMessage response;
    if (m.IsRequest() && m.CreateResponse(response, 486)) printed += response.AsString();
    EXPECT_NE(printed.find(std::string(c.line) + "\r\n"), std::string::npos) << c.file << "\n" << printed;
    EXPECT_FALSE(m.HasUnreadableAddress()) << c.file;
  }

  // Every text of the folder, so that a finding added later is read too.
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(FindingsDir())) {
    const std::string bytes = testsupport::ReadBinaryFile(entry.path().string());
    const std::string name = entry.path().filename().string();
    ++files;
    for (const std::string& text : {NormalizeMessageText(bytes), bytes}) {
      SIPMessage m(text);
      ExpectReadsBack(m, name);
      SIPMessage response;
      if (m.IsRequest() && m.CreateResponse(response, 486)) ExpectReadsBack(response, name + " / 486");
    }
  }
  EXPECT_GE(files, 8u);
}

// Forms real phones and proxies write are kept as written.
TEST(NameAddress, PeersFormsAreKeptAsWritten) {
  const char* values[] = {
      "\"Alice Smith\" <sip:alice@example.com>;tag=1928301774",
      "Alice <sip:alice@example.com>;tag=abc",
      "<sip:bob@example.com>",
      "sip:bob@example.com",
      "<tel:+15551234567;phone-context=example.com>",
      "\"+15551234567\" <sip:+15551234567@example.com;user=phone>;tag=a",
      "\"Bob\" <sip:bob@[2001:db8::9]:5062>;q=0.7",
      "<sip:carol@example.com?Replaces=abc%40host%3Bto-tag%3D1%3Bfrom-tag%3D2>",
      "\"J Rosenberg \\\\\\\"\" <sip:jdrosen@example.com>;tag=98asjd8",
      "\"a<b\" <sip:c@d>",
      "<sip:127.0.0.1:5060;lr;ftag=abc;did=x.y>",
  };
  for (const char* value : values) {
    To to(value);
    EXPECT_TRUE(to.IsReadable()) << value;
    EXPECT_EQ(to.BuildValue(), value);
    ContactURI contact(value);
    EXPECT_TRUE(contact.IsReadable()) << value;
    RouteURI route;
    route.Parse(value);
    EXPECT_TRUE(route.IsReadable()) << value;
  }
  ContactURI instance("<sip:alice@192.0.2.4:5060;transport=udp;ob>;expires=3600;"
                      "+sip.instance=\"<urn:uuid:00000000-0000-1000-8000-000A95A0E128>\";reg-id=1");
  EXPECT_TRUE(instance.IsReadable());
  std::string v;
  EXPECT_TRUE(instance.GetParameter("+sip.instance", v));
  EXPECT_EQ(v, "\"<urn:uuid:00000000-0000-1000-8000-000A95A0E128>\"");
}

// An address whose printed form would read back otherwise is refused: no
// address, printed as it came (controls blanked) with what is added since.
TEST(NameAddress, AddressesThatCannotBeKeptAreRefused) {
  const struct {
    const char* value;
    const char* printed;
  } cases[] = {
      {"<;transport=udp>", "To: <;transport=udp>"},  // URI parameters without a URI to print them
      {"\"Bob\" <?subject=x>;tag=1", "To: \"Bob\" <?subject=x>;tag=1"},
      {"a\x01<;x=1>", "To: a <;x=1>"},
  };
  for (const auto& c : cases) {
    To to(c.value);
    EXPECT_FALSE(to.IsReadable()) << c.value;
    EXPECT_EQ(to.AsString(), c.printed);
    EXPECT_TRUE(to.GetDisplayName().empty()) << c.value;
    EXPECT_EQ(to.GetURI().AsString(false), "sip:") << c.value;
    std::string tag;
    EXPECT_FALSE(to.GetParameter("tag", tag)) << c.value;
    To again(to.AsString());
    EXPECT_FALSE(again.IsReadable()) << c.value;
    EXPECT_EQ(again.AsString(), to.AsString());
  }
  To to("<;transport=udp>");
  to.SetParameter("x", "1");
  EXPECT_EQ(to.AsString(), "To: <;transport=udp>;x=1");
  To copy(to);
  EXPECT_FALSE(copy.IsReadable());
  to.SetURI(SIPURI("sip:bob@pbx"));
  EXPECT_TRUE(to.IsReadable());
  EXPECT_EQ(to.AsString(), "To:  <sip:bob@pbx>;x=1");

  // A contact entry must also stay one entry of a Contact line: a quote left
  // open would swallow the entries after it.
  ContactURI open("<sip:a\"b@h>");
  EXPECT_FALSE(open.IsReadable());
  EXPECT_EQ(open.AsString(), "<sip:a\"b@h>");
  EXPECT_TRUE(To("<sip:a\"b@h>").IsReadable());  // a header value is no list

  RouteURI route;
  route.Parse("<;lr>");  // prints "<>": no URI and no loose routing left
  EXPECT_FALSE(route.IsReadable());
  route.Parse("<sip:p;lr>");
  EXPECT_TRUE(route.IsReadable());
}

// Addresses the program builds print so that they read back: a URI with
// parameters in brackets, a display name that would end early in quotes.
TEST(NameAddress, BuiltAddressesPrintInAFormThatReadsBack) {
  const SIPURI withParams("sip:bob@pbx;transport=tcp");
  const SIPURI plain("sip:bob@pbx");
  const struct {
    std::unique_ptr<SIPHeaderB> header;
    const char* printed;
  } cases[] = {
      {std::make_unique<To>(withParams, ""), "To:  <sip:bob@pbx;transport=tcp>"},
      {std::make_unique<From>(plain, "Bob <the builder>", "t"), "From: \"Bob <the builder>\" <sip:bob@pbx>;tag=t"},
      {std::make_unique<From>(plain, "\"Bob", "t"), "From: \"Bob <sip:bob@pbx>;tag=t"},
      {std::make_unique<ContactURI>(plain, "Bob \"B\" \\ Smith"), "\"Bob \\\"B\\\" \\\\ Smith\" <sip:bob@pbx>"},
      {std::make_unique<ContactURI>(plain, "\"a\", b"), "\"\\\"a\\\", b\" <sip:bob@pbx>"},
      {std::make_unique<ContactURI>(plain, "\"Bob\""), "\"Bob\" <sip:bob@pbx>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.header->AsString(), c.printed);
    // Read back as the same kind of header, printing the same.
    std::unique_ptr<SIPHeader> again = c.header->Clone();
    auto* address = static_cast<SIPHeaderB*>(again.get());
    address->DetachParameters();
    address->ParseValue(c.header->BuildValue());
    EXPECT_TRUE(address->IsReadable()) << c.printed;
    EXPECT_EQ(address->AsString(), c.printed);
    EXPECT_EQ(address->GetURI().AsString(), c.header->GetURI().AsString()) << c.printed;
  }
  // In a Contact line of its own, a contact stays one entry.
  Contact line;
  line.AppendURI(ContactURI(plain, "\"a\", b"));
  line.AppendURI(ContactURI(plain, "c"));
  Contact back{std::string_view(line.AsString())};
  EXPECT_EQ(back.GetSize(), 2u);
}

// A request holding an address that cannot be kept is flagged whichever
// header holds it; it prints as received, and the response built from it
// sends that header back as it came (without a To tag).
TEST(NameAddress, MessagesWithAnUnreadableAddress) {
  const std::string head = "OPTIONS sip:b@h SIP/2.0\r\nVia: SIP/2.0/UDP h;branch=z9hG4bKua\r\nCall-ID: c\r\n"
                           "CSeq: 1 OPTIONS\r\n";
  const std::string from = "From: <sip:a@h>;tag=f\r\n";
  const std::string to = "To: <sip:b@h>\r\n";
  const struct {
    std::string lines;
    bool unreadable;
  } cases[] = {
      {from + to, false},
      {from + to + "Contact: *\r\n", false},
      {from + to + "Record-Route: <sip:p1;lr>, \"x<y\" <sip:p2;lr>\r\n", false},
      {from + "To: <;transport=udp>\r\n", true},
      {"From: \"A\" <?x=1>;tag=f\r\n" + to, true},
      {from + to + "Contact: <sip:c@h>, <sip:d\"e@h>\r\n", true},
      {from + to + "Record-Route: <sip:p1;lr>, <;lr>\r\n", true},
      {from + to + "Route: <;lr>\r\n", true},
      {from + to + "Path: <;lr>\r\n", true},
      {from + to + "Refer-To: <;method=BYE>\r\n", true},
      {from + to + "Reply-To: <;x=1>\r\n", true},
  };
  for (const auto& c : cases) {
    SIPMessage m(head + c.lines + "\r\n");
    ASSERT_TRUE(m.IsValid()) << c.lines;
    EXPECT_EQ(m.HasUnreadableAddress(), c.unreadable) << c.lines;
    SIPMessage parsed(m);  // the full parse, as the stack runs it
    EXPECT_EQ(parsed.HasUnreadableAddress(), c.unreadable) << c.lines;
    ExpectReadsBack(m, c.lines);
  }

  SIPMessage request(head + "From: \"A\" <?x=1>;tag=f\r\nTo: <;transport=udp>\r\n\r\n");
  const std::string printed = request.AsString();
  EXPECT_NE(printed.find("\r\nFrom: \"A\" <?x=1>;tag=f\r\nTo: <;transport=udp>\r\n"), std::string::npos) << printed;
  SIPMessage response;
  ASSERT_TRUE(request.CreateResponse(response, 400));
  const std::string answer = response.AsString();
  EXPECT_NE(answer.find("\r\nFrom: \"A\" <?x=1>;tag=f\r\nTo: <;transport=udp>\r\n"), std::string::npos) << answer;
  EXPECT_TRUE(response.HasUnreadableAddress());
  ExpectReadsBack(response, "400");
}
