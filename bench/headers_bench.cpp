// Header parsing speed: every header of a typical INVITE and of a REGISTER
// with Authorization read into its class (line by line, and as a message's
// full parse), and a response built from a request.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "parser/Headers.h"
#include "parser/Identifiers.h"
#include "parser/SIPMessage.h"

namespace {

// Fourteen header lines of an INVITE. BM_InviteHeaders parses each one on its own, and MessageText
// joins them with kSdp into kInvite.
const std::vector<std::string> kInviteHeaders = {
    "Via: SIP/2.0/UDP 192.0.2.10:5060;branch=z9hG4bK776asdhds;rport",
    "Max-Forwards: 70",
    "To: \"Bob\" <sip:bob@biloxi.example.com>",
    "From: \"Alice\" <sip:alice@atlanta.example.com>;tag=1928301774",
    "Call-ID: a84b4c76e66710@pc33.atlanta.example.com",
    "CSeq: 314159 INVITE",
    "Contact: <sip:alice@192.0.2.10:5060;transport=udp>",
    "Allow: INVITE, ACK, CANCEL, BYE, OPTIONS, INFO, REFER, NOTIFY",
    "Supported: timer, replaces",
    "Session-Expires: 1800;refresher=uac",
    "Min-SE: 90",
    "User-Agent: Korvex 1.1.4",
    "Content-Type: application/sdp",
    "Content-Length: 142",
};

// The Authorization value is split over three string literals that the compiler joins into one
// element, so the vector holds eleven lines.
const std::vector<std::string> kRegisterHeaders = {
    "Via: SIP/2.0/UDP 192.0.2.10:5060;branch=z9hG4bKnashds7;rport",
    "Max-Forwards: 70",
    "To: <sip:alice@atlanta.example.com>",
    "From: <sip:alice@atlanta.example.com>;tag=456248",
    "Call-ID: 843817637684230@998sdasdh09",
    "CSeq: 1827 REGISTER",
    "Contact: <sip:alice@192.0.2.10:5060>;expires=3600",
    "Authorization: Digest username=\"alice\", realm=\"atlanta.example.com\", "
    "nonce=\"ea9c8e88df84f1cec4341ae6cbe5a359\", uri=\"sip:atlanta.example.com\", "
    "response=\"dfe56131d1958046689d83306477ecc\", algorithm=MD5, opaque=\"\"",
    "Expires: 3600",
    "User-Agent: Korvex 1.1.4",
    "Content-Length: 0",
};

void ParseAll(benchmark::State& state, const std::vector<std::string>& lines) {
  // The MimeHeader objects are built once, before the timed loop, so only CreateHeader and
  // AsString are timed and the raw text is not split again on each iteration.
  std::vector<SIPParser::MimeHeader> raw;
  for (const auto& l : lines) raw.emplace_back(l);
  for (auto _ : state) {
    std::size_t bytes = 0;
    for (const auto& line : raw) {
      auto header = SIPParser::CreateHeader(line);
      // Adding up the printed sizes gives the loop a result that depends on every parsed header.
      // DoNotOptimize then stops the compiler from dropping that work.
      bytes += header->AsString().size();
    }
    benchmark::DoNotOptimize(bytes);
  }
  // kIsRate divides the iteration count by the elapsed time. One iteration parses every line of
  // one message, so the counter reads as whole messages per second.
  state.counters["messages/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_InviteHeaders(benchmark::State& state) { ParseAll(state, kInviteHeaders); }
void BM_RegisterHeaders(benchmark::State& state) { ParseAll(state, kRegisterHeaders); }

// Puts CRLF after the start line and after each header, then an empty line, then the body. For
// example, start "X" with one header "Max-Forwards: 70" and an empty body gives
// "X\r\nMax-Forwards: 70\r\n\r\n".
std::string MessageText(const char* startLine, const std::vector<std::string>& headers, const std::string& body) {
  std::string text = std::string(startLine) + "\r\n";
  for (const auto& h : headers) text += h + "\r\n";
  return text + "\r\n" + body;
}

const std::string kSdp =
    "v=0\r\no=alice 2890844526 2890844526 IN IP4 192.0.2.10\r\ns=-\r\nc=IN IP4 192.0.2.10\r\n"
    "t=0 0\r\nm=audio 49170 RTP/AVP 0 8 101\r\na=rtpmap:101 telephone-event/8000\r\n";

// These read kInviteHeaders, kRegisterHeaders and kSdp during static initialization. That works
// because objects at namespace scope in one file are initialized in the order they are defined, so
// they must stay below those definitions.
const std::string kInvite = MessageText("INVITE sip:bob@biloxi.example.com SIP/2.0", kInviteHeaders, kSdp);
const std::string kRegister = MessageText("REGISTER sip:atlanta.example.com SIP/2.0", kRegisterHeaders, "");

// A message read from text, then every header parsed into its class.
void FullParse(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    // The message is built inside the loop, so each iteration times the construction from text as
    // well as ParseAllHeaders.
    SIPParser::SIPMessage message(text);
    message.ParseAllHeaders();
    benchmark::DoNotOptimize(message.GetViaSize());
  }
  state.counters["messages/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_InviteFullParse(benchmark::State& state) { FullParse(state, kInvite); }
void BM_RegisterFullParse(benchmark::State& state) { FullParse(state, kRegister); }

// A 200 OK built from a parsed INVITE and printed.
void BM_CreateResponse(benchmark::State& state) {
  // The request is parsed once, outside the loop, so only CreateResponse and AsString fall inside
  // the timing.
  SIPParser::SIPMessage request(kInvite);
  request.ParseAllHeaders();
  for (auto _ : state) {
    // A new response object is made on every iteration, so each CreateResponse call starts from a
    // default-constructed message.
    SIPParser::SIPMessage response;
    request.CreateResponse(response, 200);
    benchmark::DoNotOptimize(response.AsString());
  }
  state.counters["responses/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_ViaBranchAndReceived(benchmark::State& state) {
  // Each iteration builds a Via from this one line, sets the received address and the rport, then
  // prints the body, so all four steps are timed together.
  SIPParser::MimeHeader line("Via: SIP/2.0/UDP 192.0.2.10:5060;branch=z9hG4bK776asdhds;rport");
  for (auto _ : state) {
    SIPParser::Via via(line);
    via.SetReceiveAddress("198.51.100.7");
    via.SetRPort(5062);
    benchmark::DoNotOptimize(via.GetHeaderBody());
  }
  state.counters["headers/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_GenerateBranch(benchmark::State& state) {
  // Times GenerateBranch alone; the ids/s counter is branches generated per second.
  for (auto _ : state) benchmark::DoNotOptimize(SIPParser::GenerateBranch());
  state.counters["ids/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace

// Google Benchmark runs and reports the benchmarks in the order they are registered here.
BENCHMARK(BM_InviteHeaders);
BENCHMARK(BM_RegisterHeaders);
BENCHMARK(BM_InviteFullParse);
BENCHMARK(BM_RegisterFullParse);
BENCHMARK(BM_CreateResponse);
BENCHMARK(BM_ViaBranchAndReceived);
BENCHMARK(BM_GenerateBranch);
