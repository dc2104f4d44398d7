// Speed of the SIP message model: reading whole messages (the full parse),
// reading them and then every header through the message's getters (views
// of what it holds, and copies of their own),
// reading and printing them (from the text as given, and from the text as
// the transport cleans it), and reading one where a single header is asked
// for. Reports messages per second (items_per_second) and the heap
// allocations of one message (allocs_per_req). Where Debian's Sofia-SIP
// library is installed, its parser reads and prints the same messages in the
// same loop, for comparison (its allocations go through malloc and are not
// counted).
#include "AllocationCounter.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "parser/SIPMessage.h"
#include "parser/SIPText.h"

#ifdef TALLIX_HAVE_SOFIA
#include <sofia-sip/msg.h>
#include <sofia-sip/sip_header.h>
#endif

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

// Sets the heap allocations of one iteration as a counter.
class AllocationCount {
 public:
  explicit AllocationCount(benchmark::State &state) : state_(state), before_(bench::threadAllocations) {}
  ~AllocationCount() {
    auto n = static_cast<double>(state_.iterations());
    state_.counters["allocs_per_req"] = n > 0 ? static_cast<double>(bench::threadAllocations - before_) / n : 0.0;
    state_.SetItemsProcessed(static_cast<std::int64_t>(state_.iterations()));
  }

 private:
  benchmark::State &state_;
  long before_;
};

// Read the text and turn every line into its header object.
void FullParse(benchmark::State &state, const std::string &datagram) {
  AllocationCount count(state);
  for (auto _ : state) {
    SIPMessage m(datagram);
    m.ParseAllHeaders();
    benchmark::DoNotOptimize(m);
  }
}

// The full parse, then every header the message has read where it is,
// through the getters that hand out views, as the layers above read them.
void FullParseReadAll(benchmark::State &state, const std::string &datagram) {
  AllocationCount count(state);
  for (auto _ : state) {
    SIPMessage m(datagram);
    m.ParseAllHeaders();
    const StartLine *start = m.ViewStartLine();
    const std::vector<Via> &vias = m.GetViaList();
    const From *from = m.ViewFrom();
    const To *to = m.ViewTo();
    const CallId *callId = m.ViewCallId();
    const CSeq *cseq = m.ViewCSeq();
    const ContactList *contacts = m.ViewContacts();
    const SIPHeaderFList *recordRoutes = m.ViewRecordRoutes();
    const MaxForwards *maxForwards = m.ViewMaxForwards();
    const AllowList *allow = m.ViewAllow();
    const SupportedList *supported = m.ViewSupported();
    const ContentType *contentType = m.ViewContentType();
    const ContentLength *contentLength = m.ViewContentLength();
    std::string agent;
    m.GetHeaderValue(m.IsRequest() ? "User-Agent" : "Server", agent);
    const std::string &body = m.GetBody();
    std::string method = m.GetCSeqMethod();
    std::uint32_t sequence = m.GetCSeqNumber();
    std::string fromTag = m.GetFromTag();
    std::string toTag = m.GetToTag();
    const ContactURI *contact = m.ViewTopContactURI();
    benchmark::DoNotOptimize(m);
    for (const void *p : {static_cast<const void *>(start), static_cast<const void *>(&vias),
                          static_cast<const void *>(from), static_cast<const void *>(to),
                          static_cast<const void *>(callId), static_cast<const void *>(cseq),
                          static_cast<const void *>(contacts), static_cast<const void *>(recordRoutes),
                          static_cast<const void *>(maxForwards), static_cast<const void *>(allow),
                          static_cast<const void *>(supported), static_cast<const void *>(contentType),
                          static_cast<const void *>(contentLength), static_cast<const void *>(&body),
                          static_cast<const void *>(contact)})
      benchmark::DoNotOptimize(p);
    benchmark::DoNotOptimize(method);
    benchmark::DoNotOptimize(sequence);
    benchmark::DoNotOptimize(fromTag);
    benchmark::DoNotOptimize(toTag);
    benchmark::DoNotOptimize(agent);
  }
}

// The full parse, then every header the message has copied out through the
// getters that hand out copies of their own.
void FullParseCopyAll(benchmark::State &state, const std::string &datagram) {
  AllocationCount count(state);
  for (auto _ : state) {
    SIPMessage m(datagram);
    m.ParseAllHeaders();
    StartLine start;
    m.GetStartLine(start);
    std::vector<Via> vias = m.GetViaList();
    From from;
    m.GetFrom(from);
    To to;
    m.GetTo(to);
    std::string callId = m.GetCallIdText();
    CSeq cseq;
    m.GetCSeq(cseq);
    ContactList contacts;
    m.GetContactList(contacts);
    RecordRouteList recordRoutes;
    m.GetRecordRouteList(recordRoutes);
    MaxForwards maxForwards;
    m.GetMaxForwards(maxForwards);
    AllowList allow;
    m.GetAllowList(allow);
    std::vector<std::string> supported = m.GetSupportedOptions();
    ContentType contentType;
    m.GetContentType(contentType);
    ContentLength contentLength;
    m.GetContentLength(contentLength);
    std::string agent;
    m.GetHeaderValue(m.IsRequest() ? "User-Agent" : "Server", agent);
    std::string body = m.GetBody();
    std::string method = m.GetCSeqMethod();
    std::uint32_t sequence = m.GetCSeqNumber();
    std::string fromTag = m.GetFromTag();
    std::string toTag = m.GetToTag();
    ContactURI contact = m.GetTopContactURI();
    benchmark::DoNotOptimize(m);
    benchmark::DoNotOptimize(method);
    benchmark::DoNotOptimize(sequence);
    benchmark::DoNotOptimize(fromTag);
    benchmark::DoNotOptimize(toTag);
    benchmark::DoNotOptimize(contact);
    benchmark::DoNotOptimize(vias);
    benchmark::DoNotOptimize(callId);
    benchmark::DoNotOptimize(supported);
    benchmark::DoNotOptimize(agent);
    benchmark::DoNotOptimize(body);
  }
}

// The full parse and the printed form.
void FullParsePrint(benchmark::State &state, const std::string &datagram) {
  AllocationCount count(state);
  for (auto _ : state) {
    SIPMessage m(datagram);
    std::string out = m.AsString();
    benchmark::DoNotOptimize(out);
  }
}

// The same for a datagram as the transport reads it: cleaned, then read.
void ReadAndPrint(benchmark::State &state, const std::string &datagram) {
  AllocationCount count(state);
  std::size_t bytes = 0;
  for (auto _ : state) {
    SIPMessage m(NormalizeMessageText(datagram));
    std::string out = m.AsString();
    bytes += out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

#ifdef TALLIX_HAVE_SOFIA
// Sofia-SIP's full parse and printed form, in the loop of FullParsePrint.
void SofiaParsePrint(benchmark::State &state, const std::string &datagram) {
  msg_mclass_t const *mclass = sip_default_mclass();
  for (auto _ : state) {
    msg_t *msg = msg_make(mclass, 0, datagram.data(), static_cast<isize_t>(datagram.size()));
    if (msg == nullptr) {
      state.SkipWithError("Sofia-SIP did not read the message");
      break;
    }
    std::size_t size = 0;
    char *out = msg_as_string(msg_home(msg), msg, nullptr, 0, &size);
    benchmark::DoNotOptimize(out);
    benchmark::DoNotOptimize(size);
    msg_destroy(msg);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

void BM_SofiaParsePrintInviteWithSDP(benchmark::State &state) { SofiaParsePrint(state, kInvite); }
void BM_SofiaParsePrint200OK(benchmark::State &state) { SofiaParsePrint(state, kOk); }
#endif

void BM_FullParseInviteWithSDP(benchmark::State &state) { FullParse(state, kInvite); }
void BM_FullParse200OK(benchmark::State &state) { FullParse(state, kOk); }
void BM_FullParseReadAllInviteWithSDP(benchmark::State &state) { FullParseReadAll(state, kInvite); }
void BM_FullParseReadAll200OK(benchmark::State &state) { FullParseReadAll(state, kOk); }
void BM_FullParseCopyAllInviteWithSDP(benchmark::State &state) { FullParseCopyAll(state, kInvite); }
void BM_FullParseCopyAll200OK(benchmark::State &state) { FullParseCopyAll(state, kOk); }
void BM_FullParsePrintInviteWithSDP(benchmark::State &state) { FullParsePrint(state, kInvite); }
void BM_FullParsePrint200OK(benchmark::State &state) { FullParsePrint(state, kOk); }
void BM_ReadPrintInviteWithSDP(benchmark::State &state) { ReadAndPrint(state, kInvite); }
void BM_ReadPrint200OK(benchmark::State &state) { ReadAndPrint(state, kOk); }

// The transaction layer's path: read the datagram, ask for the Call-ID only.
void BM_ReadOneHeader(benchmark::State &state) {
  AllocationCount count(state);
  for (auto _ : state) {
    SIPMessage m(NormalizeMessageText(kInvite));
    std::string id = m.GetCallIdText();
    benchmark::DoNotOptimize(id);
  }
}

// A copy handed to another thread, then changed there.
void BM_CopyAndDetach(benchmark::State &state) {
  SIPMessage source(kInvite);
  source.ParseAllHeaders();
  AllocationCount count(state);
  for (auto _ : state) {
    SIPMessage copy(source);
    copy.SetInternalHeader("RETRANSMISSION", "TRUE");
    benchmark::DoNotOptimize(copy);
  }
}

}  // namespace

BENCHMARK(BM_FullParseInviteWithSDP);
BENCHMARK(BM_FullParse200OK);
BENCHMARK(BM_FullParseReadAllInviteWithSDP);
BENCHMARK(BM_FullParseReadAll200OK);
BENCHMARK(BM_FullParseCopyAllInviteWithSDP);
BENCHMARK(BM_FullParseCopyAll200OK);
BENCHMARK(BM_FullParsePrintInviteWithSDP);
BENCHMARK(BM_FullParsePrint200OK);
BENCHMARK(BM_ReadPrintInviteWithSDP);
BENCHMARK(BM_ReadPrint200OK);
BENCHMARK(BM_ReadOneHeader);
BENCHMARK(BM_CopyAndDetach);
#ifdef TALLIX_HAVE_SOFIA
BENCHMARK(BM_SofiaParsePrintInviteWithSDP);
BENCHMARK(BM_SofiaParsePrint200OK);
#endif
