// Reads arbitrary bytes as a received SIP datagram and as raw message text,
// drives every read path of the message (targeted and full parses, printing
// and reading back, responses and scrambling), and checks the property every
// message that reads as valid must have: it prints without an empty line
// inside its header section, and what it prints reads again into the same
// start line, header lines and body.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "parser/SIPMessage.h"
#include "parser/SIPText.h"
#include "parser/Scramble.h"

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
}

void Exercise(const std::string &text) {
  SIPMessage m(text);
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
