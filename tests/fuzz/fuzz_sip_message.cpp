// Reads arbitrary bytes as a received SIP datagram and as raw message text,
// and drives every read path of the message: targeted and full parses,
// printing and reading back, responses and scrambling.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "parser/SIPMessage.h"
#include "parser/SIPText.h"
#include "parser/Scramble.h"

using namespace SIPParser;

namespace {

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
  std::string printed = m.AsString();
  SIPMessage again(printed);
  again.AsString();

  SIPMessage response;
  if (m.IsRequest()) m.CreateResponse(response, 200);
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
