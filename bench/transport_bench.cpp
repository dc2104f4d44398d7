// SIP datagrams per second from one socket through the UDP reader, the parse
// and the transport event, on loopback, plain and scrambled.
#include "transport/Scrambler.h"
#include "transport/SIPTransportManager.h"

#include "parser/Scramble.h"
#include "parser/SIPMessage.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

using namespace SIPTransports;

namespace {

// Only the branch and CSeq change with n. For example, n = 0 gives branch z9hG4bK100000 and CSeq
// 1, so each datagram is a distinct request.
std::string Request(std::uint16_t from, std::uint16_t to, int n) {
  return "INVITE sip:bob@127.0.0.1:" + std::to_string(to) +
         " SIP/2.0\r\n"
         "Via: SIP/2.0/UDP 127.0.0.1:" + std::to_string(from) + ";branch=z9hG4bK" + std::to_string(100000 + n) +
         ";rport\r\n"
         "Max-Forwards: 70\r\n"
         "From: \"Alice\" <sip:alice@127.0.0.1>;tag=1928301774\r\n"
         "To: <sip:bob@127.0.0.1>\r\n"
         "Call-ID: a84b4c76e66710@127.0.0.1\r\n"
         "CSeq: " + std::to_string(n + 1) + " INVITE\r\n"
         "Contact: <sip:alice@127.0.0.1:" + std::to_string(from) + ">\r\n"
         "User-Agent: Korvex 1.1.4\r\n"
         "Content-Type: application/sdp\r\n"
         "Content-Length: 0\r\n\r\n";
}

void Datagrams(benchmark::State &state, bool scrambled) {
  // Datagrams are sent 32 at a time, and the receiver waits for the whole batch.
  constexpr int kBatch = 32;
  std::mutex mutex;
  std::condition_variable cv;
  long received = 0;
  // Only UDPReceived events are counted. The count is taken under the mutex, and each event wakes
  // the waiting benchmark thread.
  SIPTransportManager manager([&](SIPTransportManager &, std::unique_ptr<SIPTransportEvent> e) {
    if (e->GetType() != SIPTransportEvent::UDPReceived) return;
    std::lock_guard<std::mutex> lock(mutex);
    ++received;
    cv.notify_one();
  });
  plat::UdpSocket sender;
  // The probe only finds a free loopback port; it is closed so the transport manager can listen on
  // that port.
  plat::UdpSocket probe;
  if (!sender.Listen(plat::Address::Loopback(), 0) || !probe.Listen(plat::Address::Loopback(), 0)) {
    state.SkipWithError("no loopback socket");
    return;
  }
  const std::uint16_t port = probe.GetPort();
  probe.Close();
  if (!manager.Listen(SIPTransport::UDP, "127.0.0.1", port, false)) {
    state.SkipWithError("transport did not listen");
    return;
  }
  // The packets are built, and scrambled if asked, before the timed loop, so neither cost is
  // measured.
  std::vector<std::vector<std::uint8_t>> packets;
  for (int i = 0; i < kBatch; ++i) {
    const std::string text = Request(sender.GetPort(), port, i);
    std::vector<std::uint8_t> bytes(text.begin(), text.end());
    if (scrambled) {
      std::vector<std::uint8_t> out;
      // The scrambled output replaces the plain bytes for this packet.
      SIPParser::ScrambleBytes(bytes, out, GetScrambleKey(), GetScrambleTailKey(), true);
      bytes.swap(out);
    }
    packets.push_back(std::move(bytes));
  }

  // expected is cumulative, like received, growing by 32 per iteration.
  long expected = 0;
  for (auto _ : state) {
    for (const auto &p : packets) sender.WriteTo(p.data(), p.size(), plat::Address::Loopback(), port);
    expected += kBatch;
    std::unique_lock<std::mutex> lock(mutex);
    // If a batch has not fully arrived within 5 s, the run stops with an error.
    if (!cv.wait_for(lock, std::chrono::seconds(5), [&] { return received >= expected; })) {
      state.SkipWithError("datagrams lost");
      break;
    }
  }
  // Items are iterations × 32, so the reported rate is datagrams per second.
  state.SetItemsProcessed(state.iterations() * kBatch);
  manager.Terminate();
}

void BM_PlainDatagrams(benchmark::State &state) { Datagrams(state, false); }
void BM_ScrambledDatagrams(benchmark::State &state) { Datagrams(state, true); }

BENCHMARK(BM_PlainDatagrams)->UseRealTime();
BENCHMARK(BM_ScrambledDatagrams)->UseRealTime();

}  // namespace
