/*
 * Tests the header families through their shared behaviour. SIPHeader holds plain text values, and
 * SIPHeaderB holds name-addr headers with display name, URI and parameters. SIPHeaderC holds
 * comma-separated entry lists, SIPHeaderD holds authentication schemes with parameter lists,
 * SIPHeaderE holds numbers with limits, and list types hold several headers. Most tests check that
 * printing and reading again gives the same header, and which copies share state. Copies of B, C
 * and D headers share their parameters or entries. A plain AllowList copy shares the header
 * objects, while a RouteList copy holds clones.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parser/Headers.h"
#include "platform/Trace.h"
#include "support/TraceCapture.h"

using namespace SIPParser;

namespace {

// Collects the entries through GetSize and GetEntry so cases can compare whole vectors. The
// indexes stay in range here, so no trace line is written.
std::vector<std::string> EntriesOf(const SIPHeaderC& h) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < h.GetSize(); ++i) out.push_back(h.GetEntry(i));
  return out;
}

using TestSupport::TraceCapture;

}  // namespace

TEST(SIPHeader, ValueOfText) {
  // The bare value, the full line, and the line without a blank all give the same value and the
  // same printed form.
  for (const char* text : {"abc", "Call-ID: abc", "Call-ID:abc"}) {
    SIPHeader h("Call-ID", text);
    EXPECT_EQ(h.GetValue(), "abc") << text;
    EXPECT_EQ(h.AsString(), "Call-ID: abc");
  }
  // With an empty name, neither name nor colon is printed, only the value.
  SIPHeader unnamed("", "abc");
  EXPECT_EQ(unnamed.AsString(), "abc");
  // The compact i is expanded from the line, so the generic header still gets the full name.
  SIPHeader fromLine{MimeHeader("i: x@y")};
  EXPECT_EQ(fromLine.GetName(), "Call-ID");
  EXPECT_EQ(fromLine.GetValue(), "x@y");
}

TEST(SIPHeaderB, ReadAndPrint) {
  struct Case {
    const char* value;
    const char* printed;
    const char* display;
    const char* uri;
    const char* tag;  // nullptr: no tag parameter
  };
  // In a bare address, ;tag goes to the header, not the URI, and printing then adds angle brackets
  // behind the empty display name's blank. An unclosed quote still lets the first "<" open the
  // address.
  const Case cases[] = {
      {"<sip:bob@pbx>", "To:  <sip:bob@pbx>", "", "sip:bob@pbx", nullptr},
      {"sip:bob@pbx", "To: sip:bob@pbx", "", "sip:bob@pbx", nullptr},
      {"sip:bob@pbx;tag=88", "To:  <sip:bob@pbx>;tag=88", "", "sip:bob@pbx", "88"},
      {"\"Alice A\" <sip:alice@pbx>;tag=1;x", "To: \"Alice A\" <sip:alice@pbx>;tag=1;x", "\"Alice A\"",
       "sip:alice@pbx", "1"},
      {"Bob <sip:bob@pbx;transport=udp>;tag=1928", "To: Bob <sip:bob@pbx;transport=udp>;tag=1928", "Bob",
       "sip:bob@pbx;transport=udp", "1928"},
      // A "<" inside the quoted display name does not open the address.
      {"\"a<b\" <sip:c@d>", "To: \"a<b\" <sip:c@d>", "\"a<b\"", "sip:c@d", nullptr},
      // A quote that never closes: the first "<" still opens the address.
      {"\"Mr. J. User <sip:j.user@example.com>;tag=9", "To: \"Mr. J. User <sip:j.user@example.com>;tag=9",
       "\"Mr. J. User", "sip:j.user@example.com", "9"},
      // Without ">" the address runs to the end: no header parameters.
      {"<sip:bob@pbx;tag=1", "To:  <sip:bob@pbx;tag=1>", "", "sip:bob@pbx;tag=1", nullptr},
  };
  for (const auto& c : cases) {
    To to(c.value);
    EXPECT_EQ(to.AsString(), c.printed) << c.value;
    EXPECT_EQ(to.GetDisplayName(), c.display) << c.value;
    EXPECT_EQ(to.GetURI().AsString(), c.uri) << c.value;
    std::string tag;
    // Parameter names are matched without regard to case, so TAG finds tag.
    EXPECT_EQ(to.GetParameter("TAG", tag), c.tag != nullptr) << c.value;
    if (c.tag) {
      EXPECT_EQ(tag, c.tag) << c.value;
    }
    // Printing and reading again gives the same header.
    To again(to.AsString());
    EXPECT_EQ(again.AsString(), to.AsString()) << c.value;
  }
}

TEST(SIPHeaderB, ValueKeepsUriParametersApart) {
  To to("<sip:bob@pbx;transport=tcp>;tag=5");
  // GetHeaderBody gives the value with its brackets and header parameters, ready to be read again.
  EXPECT_EQ(to.GetHeaderBody(), "<sip:bob@pbx;transport=tcp>;tag=5");
  To again(to.GetHeaderBody());
  std::string v;
  // transport stays a URI parameter and tag stays a header parameter, so neither moves to the
  // other side.
  EXPECT_TRUE(again.GetURI().GetParameter("transport", v));
  EXPECT_FALSE(again.GetURI().GetParameter("tag", v));
  EXPECT_TRUE(again.GetParameter("tag", v));
  // A bare address without parameters prints bare, with no brackets added.
  EXPECT_EQ(To("sip:bob@pbx").GetHeaderBody(), "sip:bob@pbx");
}

TEST(SIPHeaderB, ParameterOperations) {
  From from("<sip:a@b>;tag=1");
  from.AddParameter("tag", "2");
  std::string v;
  from.GetParameter("tag", v);
  EXPECT_EQ(v, "1") << "AddParameter does not overwrite by default";
  // Passing true as the third argument overwrites the existing tag.
  from.AddParameter("tag", "2", true);
  from.GetParameter("tag", v);
  EXPECT_EQ(v, "2");
  // SetParameter adds a new name after the existing ones, keeping their order in the printed form.
  from.SetParameter("epid", "x");
  EXPECT_EQ(from.AsString(), "From:  <sip:a@b>;tag=2;epid=x");
}

TEST(SIPHeaderB, BuiltFromUriAndTag) {
  SIPURI uri("sip:bob@pbx");
  // The display name comes before the bracketed URI, and the tag is added as a header parameter.
  EXPECT_EQ(To(uri, "Bob", "a1").AsString(), "To: Bob <sip:bob@pbx>;tag=a1");
  // An empty tag adds no parameter at all.
  To noTag(uri, "Bob", "");
  EXPECT_TRUE(noTag.GetParameters().IsEmpty());
  // An empty display name gives the doubled blank before the bracket.
  EXPECT_EQ(From(uri, "", "t").AsString(), "From:  <sip:bob@pbx>;tag=t");
}

TEST(SIPHeaderB, CopiesShareParameters) {
  To request("<sip:bob@pbx>");
  // A copy-constructed To shares the parameter collection, so a tag added to the copy shows on the
  // original.
  To copy(request);
  copy.AddParameter("tag", "a1");
  std::string tag;
  EXPECT_TRUE(request.GetParameter("tag", tag));
  EXPECT_EQ(tag, "a1");

  To assigned;
  // Assignment shares the collection in the same way.
  assigned = request;
  assigned.SetParameter("tag", "b2");
  request.GetParameter("tag", tag);
  EXPECT_EQ(tag, "b2");

  SIPHeaderB viaAssign("X");
  // Assign takes the name from the source as well as its parameters, so the header's own "X" is
  // dropped.
  viaAssign.Assign(request);
  EXPECT_EQ(viaAssign.GetName(), "To");
  EXPECT_EQ(&viaAssign.GetParameters(), &request.GetParameters());

  // Clone shares the parameters too, as the change made through the cast shows on the original.
  std::unique_ptr<SIPHeader> clone = request.Clone();
  EXPECT_STREQ(clone->GetClass(), "To");
  static_cast<To&>(*clone).SetParameter("x", "1");
  EXPECT_TRUE(request.GetParameter("x", tag));

  // A header given its own collection no longer sees the other's changes.
  To detached(request);
  // DetachParameters gives this header its own collection; changes made after that stay local.
  detached.DetachParameters();
  detached.SetParameter("y", "1");
  EXPECT_FALSE(request.GetParameter("y", tag));
}

TEST(SIPHeaderC, ReadAndPrint) {
  struct Case {
    const char* value;
    std::vector<std::string> entries;
    const char* printed;
  };
  // Empty entries between commas are dropped, blanks around entries are trimmed, and the entries
  // print joined by a comma and a blank.
  const Case cases[] = {
      {"INVITE, ACK ,BYE,,CANCEL", {"INVITE", "ACK", "BYE", "CANCEL"}, "Allow: INVITE, ACK, BYE, CANCEL"},
      {"", {}, "Allow: "},
      {" , ,", {}, "Allow: "},
      // Commas inside quotes or angle brackets do not split.
      {"\"Smith, Bob\" <sip:bob@x>, <sip:c@y>",
       {"\"Smith, Bob\" <sip:bob@x>", "<sip:c@y>"},
       "Allow: \"Smith, Bob\" <sip:bob@x>, <sip:c@y>"},
      {"a;methods=\"INVITE, ACK\", b", {"a;methods=\"INVITE, ACK\"", "b"}, "Allow: a;methods=\"INVITE, ACK\", b"},
      // Values written as they print, and values one blank or comma away.
      {"INVITE, ACK", {"INVITE", "ACK"}, "Allow: INVITE, ACK"},
      {"INVITE,  ACK", {"INVITE", "ACK"}, "Allow: INVITE, ACK"},
      {"INVITE ,ACK", {"INVITE", "ACK"}, "Allow: INVITE, ACK"},
      {"INVITE, ACK,", {"INVITE", "ACK"}, "Allow: INVITE, ACK"},
      {",INVITE, ACK", {"INVITE", "ACK"}, "Allow: INVITE, ACK"},
      {"INVITE, ACK ", {"INVITE", "ACK"}, "Allow: INVITE, ACK"},
      {"INVITE", {"INVITE"}, "Allow: INVITE"},
  };
  for (const auto& c : cases) {
    Allow allow(c.value);
    EXPECT_EQ(EntriesOf(allow), c.entries) << c.value;
    EXPECT_EQ(allow.AsString(), c.printed) << c.value;
    // The value is the entries as they print, whatever the spacing read.
    EXPECT_EQ(allow.GetValue(), std::string(c.printed).substr(std::string("Allow: ").size())) << c.value;
    EXPECT_EQ(Allow(allow.AsString()).AsString(), allow.AsString()) << c.value;
    // Read again from its own value, it stays the same.
    allow.ParseValue(allow.GetValue());
    EXPECT_EQ(allow.AsString(), c.printed) << c.value;
    EXPECT_EQ(EntriesOf(allow), c.entries) << c.value;
  }
}

TEST(SIPHeaderC, EntryIndexPastTheEnd) {
  // Captures trace lines so the out-of-range reads can be counted.
  TraceCapture trace(1);
  Allow allow("INVITE, ACK ,BYE,,CANCEL");
  EXPECT_EQ(allow.GetEntry(3), "CANCEL");
  // An index past the end, including the largest size_t, returns an empty string and writes one
  // trace line.
  EXPECT_EQ(allow.GetEntry(4), "");
  EXPECT_EQ(allow.GetEntry(static_cast<std::size_t>(-1)), "");
  ASSERT_EQ(trace.lines.size(), 2u);
  EXPECT_EQ(trace.lines[0], "*** INVALID INDEX *** SIPHeaderC::GetEntry()");
  RouteURI route;
  // GetRouteURI returns false for an index beyond the four entries.
  EXPECT_FALSE(allow.GetRouteURI(route, 9));
}

TEST(SIPHeaderC, AddEntryAndSharing) {
  Supported supported;
  supported.AddEntry("timer");
  supported.AddEntry(" replaces ");
  EXPECT_EQ(supported.GetValue(), "") << "AddEntry does not rebuild the value";
  // GetHeaderBody joins the trimmed entries with a comma and a blank, even though the value itself
  // is still empty.
  EXPECT_EQ(supported.GetHeaderBody(), "timer, replaces");
  EXPECT_EQ(supported.AsString(), "Supported: timer, replaces");

  Supported copy(supported);
  copy.AddEntry("100rel");
  EXPECT_EQ(supported.GetSize(), 3u) << "copies share the entries";
  // The name argument is ignored when taking another header: both the name and the entries come
  // from the source.
  SIPHeaderC taken("ignored", supported);
  EXPECT_EQ(taken.GetName(), "Supported");
  EXPECT_EQ(&taken.GetEntries(), &supported.GetEntries());
}

TEST(SIPHeaderCList, PrintAndShare) {
  AllowList list;
  list.Append(Allow("INVITE, ACK"));
  list.Append(Allow(""));
  list.Append(Allow("BYE"));
  // Headers with no entries are skipped, and lines are joined by CRLF with none after the last.
  EXPECT_EQ(list.AsString(), "Allow: INVITE, ACK\r\nAllow: BYE");
  list.Append(Allow(""));
  EXPECT_EQ(list.AsString(), "Allow: INVITE, ACK\r\nAllow: BYE") << "nothing after the last one printed";
  ASSERT_NE(list.GetAt(0), nullptr);
  EXPECT_STREQ(list.GetAt(0)->GetClass(), "Allow");
  // Index 4 is past the four appended headers, so GetAt gives nullptr.
  EXPECT_EQ(list.GetAt(4), nullptr);

  AllowList copy(list);
  EXPECT_EQ(copy.GetAt(0), list.GetAt(0)) << "list copies share the header objects";
  // MakeUnique replaces the shared header objects with the list's own, which keep the same text.
  copy.MakeUnique();
  EXPECT_NE(copy.GetAt(0), list.GetAt(0));
  EXPECT_EQ(copy.AsString(), list.AsString());
}

TEST(RouteURI, LooseRouting) {
  struct Case {
    const char* text;
    bool loose;
    const char* printed;
  };
  // lr counts only as a URI parameter, in any case and with or without a value; "alr5" or an lr in
  // the user part does not count. A bare address gets brackets, and parameters after ">" are not
  // printed.
  const Case cases[] = {
      {"<sip:proxy;lr>", true, "<sip:proxy;lr>"},
      {"<sip:proxy>", false, "<sip:proxy>"},
      {"<sip:alr5>", false, "<sip:alr5>"},
      {"<sip:p.example.com;transport=udp>", false, "<sip:p.example.com;transport=udp>"},
      {"<sip:p;LR>", true, "<sip:p;LR>"},
      {"sip:p;lr", true, "<sip:p;lr>"},
      {"<sip:p;lr=on>", true, "<sip:p;lr=on>"},
      {"<sip:p;ftag=1;lr>;x=y", true, "<sip:p;ftag=1;lr>"},
      {"<sip:lr;x@p>", false, "<sip:lr;x@p>"},
  };
  for (const auto& c : cases) {
    RouteURI r;
    r.Parse(c.text);
    EXPECT_EQ(r.IsLooseRouting(), c.loose) << c.text;
    EXPECT_EQ(r.AsString(), c.printed) << c.text;
  }
}

TEST(SIPHeaderD, ReadAndPrint) {
  struct Case {
    const char* value;
    const char* scheme;
    std::vector<std::pair<std::string, std::string>> params;
    const char* body;
  };
  // Quoted values keep their quotes and may hold commas or a colon and blank without splitting. A
  // value with no scheme word before its first parameter leaves the scheme empty.
  const Case cases[] = {
      {"Digest realm=pbx, algorithm=MD5, stale=FALSE",
       "Digest",
       {{"realm", "pbx"}, {"algorithm", "MD5"}, {"stale", "FALSE"}},
       "Digest realm=pbx, algorithm=MD5, stale=FALSE"},
      {"Digest username=\"bob\", realm=\"a, b\", nonce=\"YWJj==\", uri=\"sip:pbx\", response=\"0f\"",
       "Digest",
       {{"username", "\"bob\""}, {"realm", "\"a, b\""}, {"nonce", "\"YWJj==\""}, {"uri", "\"sip:pbx\""},
        {"response", "\"0f\""}},
       "Digest username=\"bob\", realm=\"a, b\", nonce=\"YWJj==\", uri=\"sip:pbx\", response=\"0f\""},
      {"Digest realm=\"Re: home\", nonce=\"x\"",
       "Digest",
       {{"realm", "\"Re: home\""}, {"nonce", "\"x\""}},
       "Digest realm=\"Re: home\", nonce=\"x\""},
      {"NoOneKnowsThisScheme opaque-data=here", "NoOneKnowsThisScheme", {{"opaque-data", "here"}},
       "NoOneKnowsThisScheme opaque-data=here"},
      {"nextnonce=\"47364c23432d2e131a5fb210812c\"", "", {{"nextnonce", "\"47364c23432d2e131a5fb210812c\""}},
       "nextnonce=\"47364c23432d2e131a5fb210812c\""},
  };
  for (const auto& c : cases) {
    std::string line = std::string("Authorization: ") + c.value;
    Authorization auth{MimeHeader(line)};
    EXPECT_EQ(auth.GetScheme(), c.scheme) << c.value;
    ASSERT_EQ(auth.GetParameters().size(), c.params.size()) << c.value;
    for (std::size_t i = 0; i < c.params.size(); ++i) {
      // Parameters are kept in the order read, and names and values are kept as written.
      EXPECT_EQ(auth.GetParameters()[i].GetName(), c.params[i].first) << c.value;
      EXPECT_EQ(auth.GetParameters()[i].GetValue(), c.params[i].second) << c.value;
    }
    EXPECT_EQ(auth.GetHeaderBody(), c.body);
    EXPECT_EQ(auth.AsString(), "Authorization: " + std::string(c.body));
    Authorization again{MimeHeader(auth.AsString())};
    EXPECT_EQ(again.AsString(), auth.AsString());
  }
}

TEST(SIPHeaderD, ParametersByIndexAndSharing) {
  WWWAuthenticate www{MimeHeader("WWW-Authenticate: Digest realm=a, qop=auth, realm=b")};
  std::string v = "untouched";
  // The third argument picks the n-th match counting from zero, with names matched without regard
  // to case, so realm 1 is b.
  EXPECT_TRUE(www.GetParameter("REALM", v, 1));
  EXPECT_EQ(v, "b");
  // There is no third realm. A failed lookup leaves the output untouched, which is why v stays b.
  EXPECT_FALSE(www.GetParameter("realm", v, 2));
  EXPECT_FALSE(www.GetParameter("opaque", v));
  EXPECT_EQ(v, "b");

  WWWAuthenticate copy(www);
  copy.AddParameter("opaque", "\"o\"");
  EXPECT_TRUE(www.GetParameter("opaque", v)) << "copies share the parameter list";
  // GetValue is rebuilt from the scheme and the shared list, so the added parameter appears at the
  // end.
  EXPECT_EQ(copy.GetValue(), "Digest realm=a, qop=auth, realm=b, opaque=\"o\"");

  SIPHeaderD assigned("X");
  // Assign takes the name and scheme and shares the parameter list with the source.
  assigned.Assign(www);
  EXPECT_EQ(assigned.GetName(), "WWW-Authenticate");
  EXPECT_EQ(assigned.GetScheme(), "Digest");
  EXPECT_EQ(&assigned.GetParameters(), &www.GetParameters());

  ProxyAuthorization built;
  built.SetScheme("Digest");
  built.AddParameter("username", "\"bob\"");
  built.AddParameter("realm", "\"pbx\"");
  // The scheme and parameters print with a blank after the scheme and a comma and blank between
  // parameters.
  EXPECT_EQ(built.AsString(), "Proxy-Authorization: Digest username=\"bob\", realm=\"pbx\"");
}

TEST(SIPHeaderE, NumbersAndParameters) {
  SessionExpires se{MimeHeader("Session-Expires: 1800;refresher=uas")};
  EXPECT_EQ(se.AsInt64(), 1800);
  // SetValueParameter matches the name without regard to case and rewrites the value with no
  // spaces.
  se.SetValueParameter("REFRESHER", "uac");
  EXPECT_EQ(se.GetValue(), "1800;refresher=uac");
  // SetNumber replaces only the leading number and keeps the parameters after it.
  se.SetNumber(90);
  EXPECT_EQ(se.GetValue(), "90;refresher=uac");
  auto clone = se.Clone();
  EXPECT_EQ(clone->GetValue(), "90;refresher=uac");
  EXPECT_EQ(static_cast<SessionExpires&>(*clone).GetMinimum(), 90);
  // Only a parameter already present is changed; an unknown name adds nothing.
  se.SetValueParameter("other", "x");
  EXPECT_EQ(se.GetValue(), "90;refresher=uac") << "nothing is added";

  // Spaces around ";" and "=" are dropped when the value is rewritten.
  SessionExpires spaced("1800; refresher = uas");
  spaced.SetValueParameter("refresher", "uac");
  EXPECT_EQ(spaced.GetValue(), "1800;refresher=uac");

  Expires empty;
  // SetNumber on an empty value does nothing: the value stays empty and reads as 0.
  empty.SetNumber(5);
  EXPECT_EQ(empty.GetValue(), "");
  EXPECT_EQ(empty.AsInt64(), 0);

  struct Case {
    const char* value;
    std::int64_t number;
  };
  // AsInt64 skips leading blanks and zeros, keeps a minus sign, and stops at the first non-digit.
  // Text without digits, or an empty value, reads as 0.
  const Case numbers[] = {{"3600", 3600}, {" 0068", 68}, {"abc", 0}, {"-1", -1}, {"60;x", 60}, {"", 0}};
  for (const auto& c : numbers) EXPECT_EQ(Expires(c.value).AsInt64(), c.number) << c.value;
}

TEST(SIPHeaderE, LimitsAreCarriedNotApplied) {
  // 300 is kept although the maximum is 255: the limit is reported, not applied to the value.
  MaxForwards mf(300);
  EXPECT_EQ(mf.AsInt64(), 300);
  EXPECT_EQ(mf.GetMaximum(), 255);
  MaxForwards copy = mf;
  EXPECT_EQ(copy.GetDefault(), 70);
  SIPHeaderE assigned;
  // Assigning to the base SIPHeaderE carries the limits along with the value.
  assigned = mf;
  EXPECT_EQ(assigned.GetMaximum(), 255);
  EXPECT_EQ(assigned.GetValue(), "300");
}

TEST(SIPHeaderFList, InsertAtTopAndClones) {
  RouteList list;
  // InsertAtTop puts each new route first, so the last inserted prints first.
  list.InsertAtTop(Route("<sip:b;lr>"));
  list.InsertAtTop(Route("<sip:a;lr>"));
  list.InsertAtTop(Route("<sip:x;lr>"));
  ASSERT_EQ(list.GetSize(), 3u);
  EXPECT_EQ(list.AsString(), "Route: <sip:x;lr>\r\nRoute: <sip:a;lr>\r\nRoute: <sip:b;lr>");
  EXPECT_EQ(list.GetAt(3), nullptr);

  RouteList copy(list);
  ASSERT_NE(copy.GetAt(0), list.GetAt(0)) << "list copies hold clones";
  // The entry is added through the clone, and the check below shows it in the source header.
  copy.GetAt(0)->AddEntry("<sip:y;lr>");
  EXPECT_EQ(list.GetAt(0)->GetSize(), 2u) << "each clone shares its entries with its source";

  RecordRouteList rr;
  rr.Append(RecordRoute{MimeHeader("Record-Route: <sip:p1;lr>, <sip:p2;lr>")});
  // A RouteList built from a RecordRouteList keeps the RecordRoute class and name, as one header
  // with two entries.
  RouteList fromRecord(rr);
  ASSERT_EQ(fromRecord.GetSize(), 1u);
  EXPECT_STREQ(fromRecord.GetAt(0)->GetClass(), "RecordRoute");
  EXPECT_EQ(fromRecord.AsString(), "Record-Route: <sip:p1;lr>, <sip:p2;lr>");
  RouteURI second;
  // Index 1 is the second entry, p2, and its lr parameter marks it as loose routing.
  ASSERT_TRUE(fromRecord.GetAt(0)->GetRouteURI(second, 1));
  EXPECT_EQ(second.GetURI().GetHost(), "p2");
  EXPECT_TRUE(second.IsLooseRouting());
}
