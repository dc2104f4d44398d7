/*
 * Checks the Via, CSeq and Contact header classes against tables of header values. Each Via row is
 * parsed, its transport, address, port and branch compared, its printed line checked and then
 * parsed again to the same text. Further tests split several hops from one comma-separated line
 * and stamp received and rport onto a hop through a full SIPMessage print-and-parse round trip.
 * The CSeq rows check the 32-bit sequence range and Increment, and the Contact tests check entry
 * splitting, printing, and that copies, assignments and clones share no state.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parser/Headers.h"
#include "parser/SIPMessage.h"

using namespace SIPParser;

namespace {
// Wraps the value in a full "Via: " header line, so each row goes through the same MimeHeader
// parsing as a header in a message; the round-trip check in ReadTable also feeds GetHeaderBody
// back through it.
Via ViaOf(const std::string& value) { return Via(MimeHeader("Via: " + value)); }
}  // namespace

TEST(Via, ReadTable) {
  // One row: the raw value, the expected transport, address, port (0 when absent or refused),
  // branch, and the printed line. The getter keeps the transport's case as written while printing
  // upper-cases it, e.g. "udp" reads back as "udp" but prints "SIP/2.0/UDP".
  struct Case {
    const char* value;
    const char* transport;
    const char* address;
    unsigned port;
    const char* branch;
    const char* printed;
  };
  // A refused sent-by is printed verbatim, blanks included ("[::1] : 4294967301" stays as
  // written), while an accepted one is normalised ("[2001:db8::9]\t: 5070" prints as
  // "[2001:db8::9]:5070"). Leading zeros do not hide the value: 000…070000 reads as 70000, above
  // 65535, and is refused. The last three rows never reach a sent-by and print only "SIP/2.0/UDP
  // ".
  const Case cases[] = {
      {"SIP/2.0/udp 10.0.0.5:5062;branch=z9hG4bK1;rport;received=192.0.2.7", "udp", "10.0.0.5", 5062,
       "z9hG4bK1", "Via: SIP/2.0/UDP 10.0.0.5:5062;branch=z9hG4bK1;rport;received=192.0.2.7"},
      {"SIP/2.0/TCP host.example.com;branch=z9hG4bKa", "TCP", "host.example.com", 0, "z9hG4bKa",
       "Via: SIP/2.0/TCP host.example.com;branch=z9hG4bKa"},
      // Blanks around the slashes and around the sent-by.
      {"SIP  /   2.0 /UDP 192.0.2.2;branch=390skdjuw", "UDP", "192.0.2.2", 0, "390skdjuw",
       "Via: SIP/2.0/UDP 192.0.2.2;branch=390skdjuw"},
      {"SIP / 2.0 / TCP     spindle.example.com   ; branch  =   z9hG4bK9ikj8  ", "TCP", "spindle.example.com", 0,
       "z9hG4bK9ikj8", "Via: SIP/2.0/TCP spindle.example.com;branch=z9hG4bK9ikj8"},
      {"SIP/2.0/UDP [2001:db8::9]:5070;branch=z9hG4bKv6", "UDP", "[2001:db8::9]", 5070, "z9hG4bKv6",
       "Via: SIP/2.0/UDP [2001:db8::9]:5070;branch=z9hG4bKv6"},
      {"SIP/2.0/UDP [::1];branch=z9hG4bKv6", "UDP", "[::1]", 0, "z9hG4bKv6", "Via: SIP/2.0/UDP [::1];branch=z9hG4bKv6"},
      // Blanks around the colon of the port, after a name or an IPv6 reference.
      {"SIP/2.0/UDP h : 5070;branch=b", "UDP", "h", 5070, "b", "Via: SIP/2.0/UDP h:5070;branch=b"},
      {"SIP/2.0/UDP [2001:db8::9] :5070;branch=b", "UDP", "[2001:db8::9]", 5070, "b",
       "Via: SIP/2.0/UDP [2001:db8::9]:5070;branch=b"},
      {"SIP/2.0/UDP [2001:db8::9]\t: 5070;branch=b", "UDP", "[2001:db8::9]", 5070, "b",
       "Via: SIP/2.0/UDP [2001:db8::9]:5070;branch=b"},
      {"SIP/2.0/UDP h:65535;branch=b", "UDP", "h", 65535, "b", "Via: SIP/2.0/UDP h:65535;branch=b"},
      // A port beyond 65535 is refused, never cut to 16 bits (99999 is not
      // 34463): no address, no port, the sent-by printed as it came.
      {"SIP/2.0/sctp h:99999;branch=b", "sctp", "", 0, "b", "Via: SIP/2.0/SCTP h:99999;branch=b"},
      {"SIP/2.0/UDP h:65536;branch=b", "UDP", "", 0, "b", "Via: SIP/2.0/UDP h:65536;branch=b"},
      {"SIP/2.0/UDP [::1] : 4294967301;branch=b", "UDP", "", 0, "b", "Via: SIP/2.0/UDP [::1] : 4294967301;branch=b"},
      {"SIP/2.0/UDP h:000000000000000000070000;branch=b", "UDP", "", 0, "b",
       "Via: SIP/2.0/UDP h:000000000000000000070000;branch=b"},
      // Malformed: the defaults stay.
      {"SIP/2.0 10.0.0.5", "UDP", "", 0, "", "Via: SIP/2.0/UDP "},
      {"SIP/2.0/UDP", "UDP", "", 0, "", "Via: SIP/2.0/UDP "},
      {" 10.0.0.5;branch=x", "UDP", "", 0, "", "Via: SIP/2.0/UDP "},
  };
  // Every check streams the row's raw value as its failure message, so a failing row names itself.
  for (const auto& c : cases) {
    Via via = ViaOf(c.value);
    EXPECT_EQ(via.GetTransport(), c.transport) << c.value;
    EXPECT_EQ(via.GetAddress(), c.address) << c.value;
    EXPECT_EQ(via.GetPort(), c.port) << c.value;
    EXPECT_EQ(via.GetBranch(), c.branch) << c.value;
    EXPECT_EQ(via.AsString(), c.printed) << c.value;
    // Parsing the printed body again must print the same text, which holds for refused ports too
    // because their sent-by is kept as it came.
    EXPECT_EQ(ViaOf(via.GetHeaderBody()).AsString(), via.AsString()) << c.value;
  }
  // A refused port makes a hop that cannot be read; an address set later
  // is read afresh.
  for (const char* value : {"SIP/2.0/UDP h:65536", "SIP/2.0/UDP [::1]:99999;branch=b", "SIP/2.0/UDP h: -1"})
    EXPECT_FALSE(ViaOf(value).IsReadable()) << value;
  // The same shape with 65535, the highest port accepted, is readable.
  EXPECT_TRUE(ViaOf("SIP/2.0/UDP [::1]:65535").IsReadable());
  Via refused = ViaOf("SIP/2.0/UDP h:70000;branch=b");
  EXPECT_FALSE(refused.IsReadable());
  // SetAddress reads the sent-by afresh: with "h:5062" the hop becomes readable and prints the new
  // sent-by while the branch parameter survives.
  refused.SetAddress("h:5062");
  EXPECT_TRUE(refused.IsReadable());
  EXPECT_EQ(refused.AsString(), "Via: SIP/2.0/UDP h:5062;branch=b");
}

TEST(Via, SeveralHopsOnOneLine) {
  // ParseHops splits the line, here under the compact name "v", at commas outside quotes, so the
  // quoted received value "a,b" stays inside the third hop; blanks around slashes, semicolons and
  // equals signs are passed over as in the single-hop rows.
  auto hops = Via::ParseHops(MimeHeader(
      "v: SIP / 2.0 / TCP spindle.example.com ; branch = z9hG4bK9ikj8 , "
      "SIP / 2.0 / UDP 192.168.255.111 ; branch= z9hG4bK30239,SIP/2.0/UDP h3;received=\"a,b\""));
  ASSERT_EQ(hops.size(), 3u);
  EXPECT_EQ(hops[0].GetAddress(), "spindle.example.com");
  EXPECT_EQ(hops[0].GetBranch(), "z9hG4bK9ikj8");
  EXPECT_EQ(hops[1].GetAddress(), "192.168.255.111");
  EXPECT_EQ(hops[1].GetBranch(), "z9hG4bK30239");
  EXPECT_EQ(hops[2].GetAddress(), "h3");
  // The received value comes back with its quotes.
  EXPECT_EQ(hops[2].GetReceiveAddress(), "\"a,b\"");
  EXPECT_EQ(Via::ParseHops(std::string_view("")).size(), 1u) << "an empty line still gives one Via";
  // A quote never closed guards no comma after it.
  auto open = Via::ParseHops(std::string_view("SIP/2.0/UDP h;x=\"a, SIP/2.0/UDP g;branch=z9hG4bKg"));
  ASSERT_EQ(open.size(), 2u);
  // The first hop still reads address h although its x parameter holds an unterminated quote.
  EXPECT_EQ(open[0].GetAddress(), "h");
  EXPECT_EQ(open[1].GetAddress(), "g");
  EXPECT_EQ(open[1].GetBranch(), "z9hG4bKg");
}

// Parameters added to a received hop (received, rport) stay parameters of
// their own when the hop is read again, whatever quote or bracket the
// parameters before them leave open or move.
TEST(Via, AddedParametersReadBackApart) {
  // Each line's parameters end with an open quote or angle bracket, or repeat a name; params is
  // the whole parameter sequence expected after branch is inserted and received and rport are
  // appended.
  const struct {
    const char* line;
    const char* params;  // every parameter of the stamped hop, name=value, as read again
  } cases[] = {
      {"Via: SIP/2.0/UDP h;x=\"a", "branch=z9hG4bKs;x=\"a;received=192.0.2.7;rport=5070"},
      {"Via: SIP/2.0/UDP h;x=<a;y=1", "branch=z9hG4bKs;x=<a;y=1;received=192.0.2.7;rport=5070"},
      // A repeated parameter holding brackets or quotes: the later one's text
      // goes where it stood, not where the first one did.
      {"Via: SIP/2.0/UDP h;x=a <b;x=c <d;y=e>", "branch=z9hG4bKs;x=c <d;y=e>;received=192.0.2.7;rport=5070"},
      {"Via: SIP/2.0/UDP h;a=1;b=\"p;q\";a=\"z", "branch=z9hG4bKs;b=\"p;q\";a=\"z;received=192.0.2.7;rport=5070"},
  };
  for (const auto& c : cases) {
    std::string line = std::string(c.line);
    // Inserts the branch before the first semicolon, right after the sent-by, so branch is the
    // first parameter in every expected string.
    line.insert(line.find(";"), ";branch=z9hG4bKs");
    // Wraps the Via in a minimal OPTIONS request carrying Call-ID and CSeq.
    SIPMessage m("OPTIONS sip:b@h SIP/2.0\r\n" + line + "\r\nCall-ID: c\r\nCSeq: 1 OPTIONS\r\n\r\n");
    m.SetInternalHeader("RCVADDR", "192.0.2.7");
    m.SetInternalHeader("RCVPORT", "5070");
    ASSERT_TRUE(m.SetViaReceivedFromSource()) << c.line;
    // Parsing the printed message again is the real check: had an open quote or bracket swallowed
    // the appended parameters, they would read as part of x or a, and received and rport would not
    // be found.
    SIPMessage again(m.AsString());
    Via top;
    ASSERT_TRUE(again.GetViaAt(0, top)) << c.line;
    std::string params;
    // Joins name=value pairs with semicolons, so the comparison shows both how many parameters
    // were recovered and their order.
    for (const auto& p : top.GetParameters()) params += (params.empty() ? "" : ";") + p.GetName() + "=" + p.GetValue();
    EXPECT_EQ(params, c.params) << c.line;
    EXPECT_EQ(top.GetReceiveAddress(), "192.0.2.7") << c.line;
    EXPECT_EQ(top.GetRPort(), 5070) << c.line;
    // The message must print the same after the round trip, so the stamp is neither applied again
    // nor reordered.
    EXPECT_EQ(again.AsString(), m.AsString()) << c.line;
  }
}

TEST(Via, BranchRPortReceived) {
  Via via = ViaOf("SIP/2.0/UDP 10.0.0.5:5060;branch=z9hG4bKold");
  // An empty branch makes SetBranch generate one: the checks expect 39 characters, the 7-character
  // prefix z9hG4bK plus 32 more, differing from the old branch.
  via.SetBranch("");
  std::string branch = via.GetBranch();
  EXPECT_EQ(branch.size(), 39u);
  EXPECT_EQ(branch.rfind("z9hG4bK", 0), 0u);
  EXPECT_NE(branch, "z9hG4bKold");
  via.SetBranch("z9hG4bKmine");
  EXPECT_EQ(via.GetBranch(), "z9hG4bKmine");

  // A hop with no rport parameter reads as 0.
  EXPECT_EQ(via.GetRPort(), 0);
  via.SetRPort(5062);
  EXPECT_EQ(via.GetRPort(), 5062);
  // A second SetRPort replaces the value; the printed line shows a single rport=6000.
  via.SetRPort(6000);
  EXPECT_EQ(via.GetRPort(), 6000);

  // With no received parameter, GetReceiveAddress falls back to the sent-by address.
  EXPECT_EQ(via.GetReceiveAddress(), "10.0.0.5");
  via.SetReceiveAddress("192.0.2.7");
  EXPECT_EQ(via.GetReceiveAddress(), "192.0.2.7");
  EXPECT_EQ(via.AsString(), "Via: SIP/2.0/UDP 10.0.0.5:5060;branch=z9hG4bKmine;rport=6000;received=192.0.2.7");
  // An empty received= value falls back to the sent-by host as well.
  EXPECT_EQ(ViaOf("SIP/2.0/UDP h;received=").GetReceiveAddress(), "h");
  // A valueless rport reads as 0, the same as an absent one.
  EXPECT_EQ(ViaOf("SIP/2.0/UDP h;rport").GetRPort(), 0);
  // An rport beyond 65535 names no port (65541 is not port 5).
  EXPECT_EQ(ViaOf("SIP/2.0/UDP h;rport=65535").GetRPort(), 65535);
  EXPECT_EQ(ViaOf("SIP/2.0/UDP h;rport=65541").GetRPort(), 0);
  // 4294967301 is 2^32 + 5, so a 32-bit wrap would also give 5; it is refused as well.
  EXPECT_EQ(ViaOf("SIP/2.0/UDP h;rport=4294967301").GetRPort(), 0);
  // Leading zeros are accepted when the value itself is in range.
  EXPECT_EQ(ViaOf("SIP/2.0/UDP h;rport=0000000000005070").GetRPort(), 5070);
}

TEST(Via, CopiesAreIndependent) {
  Via a = ViaOf("SIP/2.0/UDP h:1;branch=z9hG4bKa");
  // Copy construction, copy assignment and Clone each give a Via whose edits leave a unchanged.
  Via b(a);
  b.SetBranch("z9hG4bKb");
  EXPECT_EQ(a.GetBranch(), "z9hG4bKa");
  Via c;
  c = a;
  c.SetRPort(9);
  EXPECT_EQ(a.GetRPort(), 0);
  EXPECT_EQ(c.GetAddress(), "h");
  EXPECT_EQ(c.GetPort(), 1);
  auto clone = a.Clone();
  // Clone's result is reached through a pointer whose GetClass reports "Via", and the cast is
  // needed to reach SetBranch.
  static_cast<Via&>(*clone).SetBranch("z9hG4bKc");
  EXPECT_EQ(a.GetBranch(), "z9hG4bKa");
  EXPECT_STREQ(clone->GetClass(), "Via");
}

TEST(Via, AsURIAndAddresses) {
  Via via = ViaOf("SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bKx;received=127.0.0.2");
  // AsURI builds a sip URI from the sent-by, with the port as a string and Via parameters such as
  // branch as URI parameters.
  SIPURI uri = via.AsURI();
  EXPECT_EQ(uri.GetScheme(), "sip");
  EXPECT_EQ(uri.GetHost(), "127.0.0.1");
  EXPECT_EQ(uri.GetPort(), "5070");
  std::string v;
  EXPECT_TRUE(uri.GetParameter("branch", v));
  uri.SetParameter("branch", "changed");
  EXPECT_EQ(via.GetBranch(), "z9hG4bKx") << "the URI holds a copy";
  EXPECT_TRUE(via.IsLoopbackAddress());
  EXPECT_TRUE(via.IsBehindNAT());
  EXPECT_FALSE(ViaOf("SIP/2.0/UDP 127.0.0.1;received=127.0.0.1").IsBehindNAT());
  EXPECT_FALSE(ViaOf("SIP/2.0/UDP 192.0.2.1:5060").IsLoopbackAddress());
  // Without a port in the sent-by the URI's port is empty, not a default number.
  EXPECT_EQ(ViaOf("SIP/2.0/UDP 192.0.2.1").AsURI().GetPort(), "");
}

TEST(CSeq, ReadAndEdit) {
  // The unreadable rows show what survives: a refused number leaves the sequence 0 while the
  // method is still read, and trailing text after the method leaves both empty.
  struct Case {
    const char* value;
    std::uint32_t sequence;
    const char* method;
    bool readable;
  };
  const Case cases[] = {
      {"4711 INVITE", 4711, "INVITE", true},
      // Methods are case-sensitive: the method as written.
      {"12 invite", 12, "invite", true},
      {"0009   INVITE", 9, "INVITE", true},
      // Leading zeros, however many.
      {"00000000001 OPTIONS", 1, "OPTIONS", true},
      {"0000000000004294967295 ACK", 4294967295u, "ACK", true},
      {"0 ACK", 0, "ACK", true},
      {"1 INVITE extra", 0, "", false},
      {"abc INVITE", 0, "INVITE", false},
      {"1 INV\"ITE", 1, "INV\"ITE", false},
      // Beyond 2^32-1: refused, never another number.
      {"4294967296 INVITE", 0, "INVITE", false},
      {"36893488147419103232 INVITE", 0, "INVITE", false},
      {"", 0, "", false},
  };
  for (const auto& c : cases) {
    // Built from a bare value here; the later object takes a full "CSeq: " line, and GetValue
    // returns the value without the name.
    CSeq cseq(c.value);
    EXPECT_EQ(cseq.GetSequence(), c.sequence) << c.value;
    EXPECT_EQ(cseq.GetMethod(), c.method) << c.value;
    EXPECT_EQ(cseq.IsReadable(), c.readable) << c.value;
  }
  CSeq cseq("CSeq: 4711 INVITE");
  EXPECT_EQ(cseq.GetValue(), "4711 INVITE");
  cseq.Increment();
  EXPECT_EQ(cseq.GetValue(), "4712 INVITE");
  cseq.SetSequence(1);
  cseq.SetMethod("BYE");
  EXPECT_EQ(cseq.AsString(), "CSeq: 1 BYE");

  CSeq empty;
  empty.SetMethod("REGISTER");
  EXPECT_EQ(empty.GetValue(), "0 REGISTER");
  CSeq fresh;
  fresh.Increment();
  // A default CSeq starts at 0 with method "Unknown", so one Increment gives "1 Unknown".
  EXPECT_EQ(fresh.GetValue(), "1 Unknown");
  CSeq odd("1 INVITE extra");
  odd.Increment();
  // An unreadable CSeq ignores Increment and keeps its text as it came.
  EXPECT_EQ(odd.GetValue(), "1 INVITE extra");
  CSeq wrap("4294967295 ACK");
  wrap.Increment();
  // Increment wraps from 4294967295 to 0.
  EXPECT_EQ(wrap.GetValue(), "0 ACK");
  CSeq zeros("00000000001 invite");
  zeros.Increment();
  // The number is rewritten without leading zeros: 00000000001 becomes 2, and the method keeps its
  // case.
  EXPECT_EQ(zeros.GetValue(), "2 invite");
}

TEST(Contact, EntriesAndContactURIs) {
  // Two entries under the compact name "m": the comma inside the quoted display name does not
  // split them, and the second entry's quoted parameter value holds angle brackets.
  Contact contact{MimeHeader(
      "m: \"Smith, Bob\" <sip:bob@pbx:5062>;expires=3600, <sip:bob@10.0.0.1>;q=0.5;+sip.instance=\"<urn:x>\"")};
  ASSERT_EQ(contact.GetSize(), 2u);
  ContactURI first;
  ASSERT_TRUE(contact.GetContactURI(first, 0));
  // Display names keep their quotes.
  EXPECT_EQ(first.GetDisplayName(), "\"Smith, Bob\"");
  EXPECT_EQ(first.GetURI().GetPort(), "5062");
  std::string v;
  EXPECT_TRUE(first.GetParameter("expires", v));
  EXPECT_EQ(v, "3600");
  ContactURI second;
  ASSERT_TRUE(contact.GetContactURI(second, 1));
  EXPECT_TRUE(second.GetParameter("+sip.instance", v));
  EXPECT_EQ(v, "\"<urn:x>\"");
  ContactURI none;
  // Index 2 is past the two entries, so the call fails.
  EXPECT_FALSE(contact.GetContactURI(none, 2));
  // A bare "*" value is the wildcard form.
  EXPECT_EQ(Contact("*").IsWildcard(), true);

  // An entry is a value: a ": " in its display name is not a header name.
  Contact quoted{MimeHeader("Contact: \"Re: desk\" <sip:d@pbx>;expires=60")};
  ContactURI desk;
  ASSERT_TRUE(quoted.GetContactURI(desk, 0));
  EXPECT_EQ(desk.GetDisplayName(), "\"Re: desk\"");
  EXPECT_EQ(desk.GetURI().AsString(), "sip:d@pbx");
}

TEST(Contact, PrintContactURI) {
  SIPURI uri("sip:bob@pbx");
  // A display name is quoted when printed unless already quoted; an empty one still leaves the
  // blank before the bracket.
  EXPECT_EQ(ContactURI(uri, "Bob").AsString(), "\"Bob\" <sip:bob@pbx>");
  EXPECT_EQ(ContactURI(uri, "\"Bob\"").AsString(), "\"Bob\" <sip:bob@pbx>");
  EXPECT_EQ(ContactURI(uri, "").AsString(), " <sip:bob@pbx>");
  // Parameters inside the angle brackets stay with the URI, while expires and the valueless ob
  // stay entry parameters.
  ContactURI withParams("<sip:bob@pbx;transport=udp>;expires=60;ob");
  EXPECT_EQ(withParams.AsString(), " <sip:bob@pbx;transport=udp>;expires=60;ob");
}

TEST(Contact, AppendURIKeepsValueInStep) {
  Contact contact;
  ContactURI a(SIPURI("sip:a@h1"), "");
  a.SetParameter("expires", "3600");
  ContactURI b(SIPURI("sip:b@h2"), "Bee");
  // Each AppendURI adds an entry and updates the header value, joined with ", "; an entry without
  // a display name prints with no leading blank here, unlike ContactURI::AsString on its own.
  contact.AppendURI(a);
  contact.AppendURI(b);
  ASSERT_EQ(contact.GetSize(), 2u);
  EXPECT_EQ(contact.GetValue(), "<sip:a@h1>;expires=3600, \"Bee\" <sip:b@h2>");
  EXPECT_EQ(contact.AsString(), "Contact: <sip:a@h1>;expires=3600, \"Bee\" <sip:b@h2>");
}

TEST(Contact, CopiesAreIndependent) {
  Contact contact("<sip:a@h>");
  Contact copy(contact);
  copy.AddEntry("<sip:b@h>");
  EXPECT_EQ(contact.GetSize(), 1u);
  Contact assigned;
  assigned = contact;
  assigned.AddEntry("<sip:c@h>");
  EXPECT_EQ(contact.GetSize(), 1u);
  auto clone = contact.Clone();
  static_cast<Contact&>(*clone).AddEntry("<sip:d@h>");
  EXPECT_EQ(contact.GetSize(), 1u);
  // Built from a header of another name, here "X", the object still names itself Contact and
  // splits the comma list into two entries.
  Contact fromList(SIPHeaderC("X", "<sip:e@h>, <sip:f@h>"));
  EXPECT_EQ(fromList.GetName(), "Contact");
  EXPECT_EQ(fromList.GetSize(), 2u);

  // ContactList holds Contact headers by position: GetAt returns null past the end, and AsString
  // puts each header on its own line joined with CRLF.
  ContactList list;
  list.Append(contact);
  list.Append(Contact("<sip:g@h>"));
  ASSERT_NE(list.GetAt(1), nullptr);
  EXPECT_STREQ(list.GetAt(1)->GetClass(), "Contact");
  ContactURI g;
  EXPECT_TRUE(list.GetAt(1)->GetContactURI(g, 0));
  EXPECT_EQ(g.GetURI().GetUser(), "g");
  EXPECT_EQ(list.GetAt(2), nullptr);
  EXPECT_EQ(list.AsString(), "Contact: <sip:a@h>\r\nContact: <sip:g@h>");
}
