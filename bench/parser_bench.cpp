// Speed of the SIP message model: reading and printing whole messages, and
// reading one where a single header is asked for. Reports messages per
// second (items_per_second).
#include <benchmark/benchmark.h>

#include <string>

#include "parser/SIPMessage.h"
#include "parser/SIPText.h"

using namespace SIPParser;

namespace {

const std::string kInvite =
    "INVITE sip:bob@biloxi.example.com SIP/2.0\r\n"
    "Via: SIP/2.0/UDP 192.0.2.10:5060;branch=z9hG4bK74bf9;rport\r\n"
    "Max-Forwards: 70\r\n"
    "From: \"Alice\" <sip:alice@atlanta.example.com>;tag=9fxced76sl\r\n"
    "To: \"Bob\" <sip:bob@biloxi.example.com>\r\n"
    "Call-ID: 3848276298220188511@atlanta.example.com\r\n"
    "CSeq: 4711 INVITE\r\n"
    "Contact: <sip:alice@192.0.2.10:5060;transport=udp>\r\n"
    "Allow: INVITE, ACK, CANCEL, OPTIONS, BYE, REFER, NOTIFY, MESSAGE, SUBSCRIBE, INFO\r\n"
    "Supported: replaces, timer\r\n"
    "User-Agent: Korvex 1.1.4\r\n"
    "Content-Type: application/sdp\r\n"
    "Content-Length: 232\r\n"
    "\r\n"
    "v=0\r\n"
    "o=alice 2890844526 2890844526 IN IP4 192.0.2.10\r\n"
    "s=KVX RTP Session\r\n"
    "c=IN IP4 192.0.2.10\r\n"
    "t=0 0\r\n"
    "m=audio 49170 RTP/AVP 0 8 3 101\r\n"
    "a=rtpmap:0 PCMU/8000\r\n"
    "a=rtpmap:8 PCMA/8000\r\n"
    "a=rtpmap:3 GSM/8000\r\n"
    "a=rtpmap:101 telephone-event/8000\r\n"
    "a=sendrecv\r\n";

const std::string kOk =
    "SIP/2.0 200 OK\r\n"
    "Via: SIP/2.0/UDP 192.0.2.10:5060;branch=z9hG4bK74bf9;rport=5060;received=192.0.2.10\r\n"
    "From: \"Alice\" <sip:alice@atlanta.example.com>;tag=9fxced76sl\r\n"
    "To: \"Bob\" <sip:bob@biloxi.example.com>;tag=8321234356\r\n"
    "Call-ID: 3848276298220188511@atlanta.example.com\r\n"
    "CSeq: 4711 INVITE\r\n"
    "Contact: <sip:bob@192.0.2.4:5060>\r\n"
    "Record-Route: <sip:proxy.biloxi.example.com;lr>\r\n"
    "Server: Korvex 1.1.4\r\n"
    "Content-Length: 0\r\n"
    "\r\n";

void ReadAndPrint(benchmark::State &state, const std::string &datagram) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    SIPMessage m(NormalizeMessageText(datagram));
    std::string out = m.AsString();
    bytes += out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void BM_ReadPrintInviteWithSDP(benchmark::State &state) { ReadAndPrint(state, kInvite); }
void BM_ReadPrint200OK(benchmark::State &state) { ReadAndPrint(state, kOk); }

// The transaction layer's path: read the datagram, ask for the Call-ID only.
void BM_ReadOneHeader(benchmark::State &state) {
  for (auto _ : state) {
    SIPMessage m(NormalizeMessageText(kInvite));
    std::string id = m.GetCallIdText();
    benchmark::DoNotOptimize(id);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

// A copy handed to another thread, then changed there.
void BM_CopyAndDetach(benchmark::State &state) {
  SIPMessage source(kInvite);
  source.ParseAllHeaders();
  for (auto _ : state) {
    SIPMessage copy(source);
    copy.SetInternalHeader("RETRANSMISSION", "TRUE");
    benchmark::DoNotOptimize(copy);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

}  // namespace

BENCHMARK(BM_ReadPrintInviteWithSDP);
BENCHMARK(BM_ReadPrint200OK);
BENCHMARK(BM_ReadOneHeader);
BENCHMARK(BM_CopyAndDetach);
