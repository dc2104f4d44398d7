// The places a message keeps what it reads: parameters held in place until
// there are more than a few, raw lines held in place until there are many,
// the entries of a comma list held in place until there is more than one,
// the text read where it is when it is handed over, the first Contact entry
// read once, and the room of a dropped message serving the next one.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "parser/MimeParam.h"
#include "parser/SIPHeaderC.h"
#include "parser/SIPMessage.h"

using namespace SIPParser;

namespace {

std::vector<std::string> Names(const MimeParamDict& dict) {
  std::vector<std::string> names;
  for (const auto& p : dict) names.push_back(p.GetName());
  return names;
}

}  // namespace

// Removing, replacing and copying behave the same whether the parameters are
// still held in place (up to three) or have moved to the heap (more).
TEST(MessageStorage, ParameterDictionaryBeforeAndAfterItGrows) {
  for (std::size_t count : {1u, 2u, 3u, 4u, 7u}) {
    MimeParamDict dict;
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < count; ++i) {
      dict.Set("p" + std::to_string(i), std::to_string(i));
      expected.push_back("p" + std::to_string(i));
    }
    ASSERT_EQ(dict.GetSize(), count);
    ASSERT_EQ(Names(dict), expected);

    MimeParamDict copy = dict;
    dict.Set("P0", "changed");  // caseless: replaces, keeps the place
    std::string value;
    ASSERT_TRUE(copy.Get("p0", value));
    EXPECT_EQ(value, "0") << count;
    ASSERT_TRUE(dict.Get("p0", value));
    EXPECT_EQ(value, "changed") << count;

    EXPECT_TRUE(dict.Remove("p0"));
    EXPECT_FALSE(dict.Remove("p0"));
    expected.erase(expected.begin());
    EXPECT_EQ(Names(dict), expected) << count;
    EXPECT_EQ(copy.GetSize(), count);

    MimeParamDict moved = std::move(copy);
    EXPECT_EQ(moved.GetSize(), count);
    EXPECT_TRUE(moved.Contains("P" + std::to_string(count - 1)));
    dict.Clear();
    EXPECT_TRUE(dict.IsEmpty());
    dict.Set("again", "1");
    EXPECT_EQ(Names(dict), std::vector<std::string>{"again"});
  }
}

// A message with more header lines than are held in place reads, answers
// targeted parses from the middle of its lines and prints like one with few.
TEST(MessageStorage, ManyHeaderLines) {
  std::string text = "OPTIONS sip:bob@pbx SIP/2.0\r\n";
  for (int i = 0; i < 30; ++i) text += "X-Line-" + std::to_string(i) + ": value " + std::to_string(i) + "\r\n";
  text += "Via: SIP/2.0/UDP 10.0.0.1:5060;branch=z9hG4bK1\r\n";
  text += "Call-ID: many@pbx\r\n";
  text += "CSeq: 3 OPTIONS\r\n";
  text += "From: <sip:alice@pbx>;tag=a\r\n";
  text += "To: <sip:bob@pbx>\r\n";
  text += "Contact: <sip:alice@10.0.0.1>\r\n";
  text += "Content-Length: 0\r\n\r\n";

  SIPMessage targeted(text);
  EXPECT_EQ(targeted.GetCSeqNumber(), 3u);
  EXPECT_EQ(targeted.GetCallIdText(), "many@pbx");
  EXPECT_EQ(targeted.GetViaSize(), 1u);
  EXPECT_EQ(targeted.GetFromTag(), "a");

  SIPMessage whole(text);
  whole.ParseAllHeaders();
  EXPECT_EQ(targeted.AsString(), whole.AsString());
  EXPECT_EQ(whole.GetUnknownHeaders().size(), 30u);
  EXPECT_NE(whole.AsString().find("X-Line-29: value 29\r\n"), std::string::npos);
  EXPECT_TRUE(whole.IsValid());
}

std::vector<std::string> Texts(const SIPHeaderC& h) {
  std::vector<std::string> texts;
  for (const auto& entry : h.GetEntries()) texts.push_back(entry.GetText());
  return texts;
}

// A comma list reads, grows, reads again and copies the same whether its
// entries are held in place (one) or have moved to the heap (more).
TEST(MessageStorage, ListEntriesBeforeAndAfterTheyGrow) {
  SIPHeaderC h("Allow", std::string_view("INVITE"));
  EXPECT_EQ(Texts(h), (std::vector<std::string>{"INVITE"}));
  h.AddEntry("ACK");
  h.AddEntry("BYE");
  EXPECT_EQ(Texts(h), (std::vector<std::string>{"INVITE", "ACK", "BYE"}));
  EXPECT_EQ(h.GetEntry(2), "BYE");

  // Read again: with fewer entries, then with none, then with many.
  h.ParseValue("OPTIONS");
  EXPECT_EQ(Texts(h), (std::vector<std::string>{"OPTIONS"}));
  EXPECT_EQ(h.GetValue(), "OPTIONS");
  h.ParseValue(" , ");
  EXPECT_TRUE(h.GetEntries().empty());
  EXPECT_EQ(h.GetSize(), 0u);
  std::string many;
  std::vector<std::string> expected;
  for (int i = 0; i < 20; ++i) {
    expected.push_back("M" + std::to_string(i));
    many += (i ? ", " : "") + expected.back();
  }
  h.ParseValue(many);
  EXPECT_EQ(Texts(h), expected);
  EXPECT_EQ(h.GetValue(), many);

  // A copy of its own keeps the entries when the source changes, in either form.
  for (const char* value : {"INFO", "INFO, UPDATE"}) {
    SIPHeaderC source("Allow", std::string_view(value));
    std::unique_ptr<SIPHeaderC> copy(static_cast<SIPHeaderC*>(source.Clone().release()));
    copy->Detach();
    EXPECT_NE(&copy->GetEntries(), &source.GetEntries());
    const std::vector<std::string> before = Texts(source);
    source.ParseValue("PRACK");
    EXPECT_EQ(Texts(*copy), before) << value;
    copy->AddEntry("NOTIFY");
    EXPECT_EQ(copy->GetEntries()[copy->GetSize() - 1].GetText(), "NOTIFY");
    EXPECT_EQ(Texts(source), (std::vector<std::string>{"PRACK"}));
  }
}

// The room of a dropped message serves a later one, on the thread that made
// it or another: each starts with nothing of the one before.
TEST(MessageStorage, DroppedMessageLeavesNothingToTheNext) {
  const std::string text =
      "INVITE sip:bob@pbx SIP/2.0\r\n"
      "Via: SIP/2.0/UDP 10.0.0.1:5060;branch=z9hG4bK7\r\n"
      "From: <sip:alice@pbx>;tag=a\r\n"
      "To: <sip:bob@pbx>\r\n"
      "Call-ID: room@pbx\r\n"
      "CSeq: 1 INVITE\r\n"
      "Contact: <sip:alice@10.0.0.1>\r\n"
      "Content-Length: 4\r\n\r\nbody";
  auto checkFresh = [] {
    SIPMessage empty;
    EXPECT_FALSE(empty.HasCallId());
    EXPECT_FALSE(empty.HasFrom());
    EXPECT_EQ(empty.GetViaSize(), 0u);
    EXPECT_EQ(empty.GetContactSize(), 0u);
    EXPECT_TRUE(empty.GetBody().empty());
  };
  for (int round = 0; round < 3; ++round) {
    {
      SIPMessage m(text);
      m.ParseAllHeaders();
      EXPECT_EQ(m.GetCallIdText(), "room@pbx");
    }
    checkFresh();
  }
  // Made on one thread, dropped on another, which then makes its own.
  auto handed = std::make_unique<SIPMessage>(text);
  handed->ParseAllHeaders();
  const std::string printed = handed->AsString();
  std::thread other([&handed, &checkFresh, &text, &printed] {
    EXPECT_EQ(handed->AsString(), printed);
    handed.reset();
    checkFresh();
    SIPMessage again(text);
    EXPECT_EQ(again.AsString(), printed);
  });
  other.join();
  SIPMessage here(text);
  EXPECT_EQ(here.AsString(), printed);
}

// Text handed over is read as text copied in is, folds, controls and body
// framing included.
TEST(MessageStorage, TextHandedOverReadsAsTextCopied) {
  const std::string text =
      "INVITE sip:bob@pbx SIP/2.0\r\n"
      "Subject: first\r\n"
      "  folded\x01part\r\n"
      "Via: SIP/2.0/UDP 10.0.0.1;branch=z9hG4bK2\r\n"
      "Call-ID: moved@pbx\r\n"
      "CSeq: 1 INVITE\r\n"
      "Content-Length: 4\r\n"
      "\r\n"
      "bodyextra";
  SIPMessage copied(text);
  SIPMessage moved(std::string{text});
  EXPECT_EQ(moved.AsString(), copied.AsString());
  EXPECT_EQ(moved.GetBody(), "body");
  std::string subject;
  ASSERT_TRUE(moved.GetHeaderValue("Subject", subject));
  EXPECT_EQ(subject, "first folded part");

  SIPMessage again;
  again.SetText(std::string("\r\n\r\n"));  // no line: nothing changes
  EXPECT_EQ(again.GetStartLineText(), "");
  again.SetText(std::string{text});
  EXPECT_EQ(again.AsString(), copied.AsString());
}

// The first Contact entry is read once, yet every change to the Contacts
// shows, and what is handed out shares nothing with the message.
TEST(MessageStorage, TopContactFollowsChanges) {
  SIPMessage m(
      "REGISTER sip:pbx SIP/2.0\r\n"
      "Call-ID: c@pbx\r\n"
      "CSeq: 1 REGISTER\r\n"
      "Contact: <sip:first@10.0.0.1>;expires=60\r\n"
      "\r\n");
  ContactURI top = m.GetTopContactURI();
  EXPECT_EQ(top.GetURI().GetUser(), "first");
  top.SetParameter("expires", "0");
  std::string expires;
  ASSERT_TRUE(m.GetTopContactURI().GetParameter("expires", expires));
  EXPECT_EQ(expires, "60");

  ContactList list;
  Contact line;
  line.AppendURI(ContactURI(SIPURI("sip:second@10.0.0.2"), std::string()));
  list.Append(line);
  m.SetContactList(list);
  EXPECT_EQ(m.GetTopContactURI().GetURI().GetUser(), "second");

  m.RemoveContacts();
  EXPECT_EQ(m.GetTopContactURI().GetURI().GetUser(), "");
  m.AppendContactURI(ContactURI(SIPURI("sip:third@10.0.0.3"), std::string()));
  EXPECT_EQ(m.GetTopContactURI().GetURI().GetUser(), "third");
}

// Views hand out the headers the message holds: the same object each time,
// nullptr for what is absent, read by a targeted parse or by the full one,
// and left as they are when a copy of the message changes.
TEST(MessageStorage, ViewsShowWhatTheMessageHolds) {
  const std::string text =
      "SIP/2.0 200 OK\r\n"
      "Via: SIP/2.0/UDP 10.0.0.1:5060;branch=z9hG4bK1;rport=5060\r\n"
      "Via: SIP/2.0/UDP 10.0.0.9;branch=z9hG4bK9\r\n"
      "From: \"Alice\" <sip:alice@pbx>;tag=a1\r\n"
      "To: <sip:bob@pbx>;tag=b1\r\n"
      "Call-ID: views@pbx\r\n"
      "CSeq: 7 INVITE\r\n"
      "Contact: <sip:bob@10.0.0.2>;expires=30\r\n"
      "Record-Route: <sip:p1@pbx;lr>\r\n"
      "Record-Route: <sip:p2@pbx;lr>\r\n"
      "Allow: INVITE, BYE\r\n"
      "Supported: timer\r\n"
      "Max-Forwards: 69\r\n"
      "Content-Type: application/sdp\r\n"
      "Content-Length: 3\r\n"
      "\r\n"
      "v=0";
  for (bool whole : {false, true}) {
    SIPMessage m(text);
    if (whole) m.ParseAllHeaders();
    const From *from = m.ViewFrom();
    ASSERT_NE(from, nullptr) << whole;
    EXPECT_EQ(from, m.ViewFrom());
    EXPECT_EQ(from->GetDisplayName(), "\"Alice\"");
    EXPECT_EQ(from->GetURI().GetUser(), "alice");
    ASSERT_NE(m.ViewTo(), nullptr);
    EXPECT_EQ(m.ViewTo()->GetURI().GetUser(), "bob");
    ASSERT_NE(m.ViewCallId(), nullptr);
    EXPECT_EQ(m.ViewCallId()->GetValue(), "views@pbx");
    ASSERT_NE(m.ViewCSeq(), nullptr);
    EXPECT_EQ(m.ViewCSeq()->GetSequence(), 7u);
    ASSERT_NE(m.ViewMaxForwards(), nullptr);
    EXPECT_EQ(m.ViewMaxForwards()->AsInt64(), 69);
    ASSERT_NE(m.ViewContentType(), nullptr);
    ASSERT_NE(m.ViewContentLength(), nullptr);
    ASSERT_NE(m.ViewStartLine(), nullptr);
    EXPECT_FALSE(m.ViewStartLine()->IsRequest());
    const std::vector<Via> &vias = m.GetViaList();
    ASSERT_EQ(vias.size(), 2u);
    EXPECT_EQ(&vias, &m.GetViaList());
    EXPECT_EQ(vias[1].GetAddress(), "10.0.0.9");
    ASSERT_NE(m.ViewContacts(), nullptr);
    EXPECT_EQ(m.ViewContacts()->GetSize(), 1u);
    const ContactURI *top = m.ViewTopContactURI();
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(top, m.ViewTopContactURI());
    EXPECT_EQ(top->GetURI().GetHost(), "10.0.0.2");
    ASSERT_NE(m.ViewRecordRoutes(), nullptr);
    EXPECT_EQ(m.ViewRecordRoutes()->GetSize(), 2u);
    ASSERT_NE(m.ViewAllow(), nullptr);
    EXPECT_EQ(m.ViewAllow()->GetAt(0)->GetSize(), 2u);
    ASSERT_NE(m.ViewSupported(), nullptr);
    EXPECT_EQ(m.GetBody(), "v=0");
    for (bool absent : {m.ViewRoutes() == nullptr, m.ViewPaths() == nullptr, m.ViewWarning() == nullptr,
                        m.ViewAuthorization() == nullptr, m.ViewExpires() == nullptr,
                        m.ViewAllowEvents() == nullptr, m.ViewReferTo() == nullptr})
      EXPECT_TRUE(absent) << whole;

    // The full parse that printing runs leaves the views where they are; a
    // copy that changes takes copies of its own.
    std::string printed = m.AsString();
    EXPECT_EQ(m.ViewFrom(), from);
    SIPMessage copy(m);
    copy.SetFromTag("changed");
    copy.PopTopVia();
    copy.SetBody("v=1");
    std::string tag;
    ASSERT_TRUE(from->GetParameter("tag", tag));
    EXPECT_EQ(tag, "a1");
    EXPECT_EQ(vias.size(), 2u);
    EXPECT_EQ(m.GetBody(), "v=0");
    EXPECT_EQ(copy.GetFromTag(), "changed");
    EXPECT_EQ(m.AsString(), printed);
  }

  SIPMessage empty;
  EXPECT_EQ(empty.ViewFrom(), nullptr);
  EXPECT_EQ(empty.ViewCSeq(), nullptr);
  EXPECT_EQ(empty.ViewContacts(), nullptr);
  EXPECT_EQ(empty.ViewTopContactURI(), nullptr);
  EXPECT_EQ(empty.ViewStartLine(), nullptr);
  EXPECT_TRUE(empty.GetViaList().empty());
  EXPECT_TRUE(empty.GetBody().empty());
}

// The body stays in the text it was read from until the header lines are
// all read; asked for before, after, in a copy or replaced, it is the same.
TEST(MessageStorage, BodyReadWhereItStands) {
  const std::string head =
      "MESSAGE sip:bob@pbx SIP/2.0\r\n"
      "Via: SIP/2.0/UDP 10.0.0.1;branch=z9hG4bK3\r\n"
      "Call-ID: body@pbx\r\n"
      "CSeq: 2 MESSAGE\r\n";
  struct Case {
    std::string text;
    std::string body;
  };
  const std::vector<Case> cases = {
      {head + "Content-Length: 5\r\n\r\nhello", "hello"},
      {head + "Content-Length: 5\r\n\r\nhello and more", "hello"},
      {head + "\r\nno length\r\n", "no length\r\n"},
      {head + "Content-Length: 0\r\n\r\n", ""},
      {"MESSAGE sip:bob@pbx SIP/2.0\r\n\r\nonly a start line", "only a start line"},
  };
  for (const auto &c : cases) {
    SIPMessage early(c.text);
    EXPECT_EQ(early.GetBody(), c.body) << c.text;  // before the full parse
    std::string printed = early.AsString();
    EXPECT_EQ(printed.substr(printed.size() - c.body.size()), c.body) << c.text;

    SIPMessage late(c.text);
    EXPECT_EQ(late.AsString(), printed) << c.text;
    EXPECT_EQ(late.GetBody(), c.body) << c.text;
    std::string copied;
    EXPECT_EQ(late.CopyBody(copied), !c.body.empty()) << c.text;
    EXPECT_EQ(copied, c.body) << c.text;

    SIPMessage shared(late);
    shared.SetBody("other");
    EXPECT_EQ(late.GetBody(), c.body) << c.text;
    EXPECT_EQ(shared.GetBody(), "other") << c.text;

    // A second reading replaces the first, body included.
    late.SetText(head + "Content-Length: 2\r\n\r\nok");
    EXPECT_EQ(late.GetBody(), "ok") << c.text;
    EXPECT_EQ(late.GetCallIdText(), "body@pbx");
  }
}
