// The places a message keeps what it reads: parameters held in place until
// there are more than a few, raw lines held in place until there are many,
// the text read where it is when it is handed over, and the first Contact
// entry read once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parser/MimeParam.h"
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
// still held in place (two) or have moved to the heap (more).
TEST(MessageStorage, ParameterDictionaryBeforeAndAfterItGrows) {
  for (std::size_t count : {1u, 2u, 3u, 7u}) {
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
