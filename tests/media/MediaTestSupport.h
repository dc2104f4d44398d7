// Helpers of the media tests: WAV files, tone analysis, a scrambler like the
// system's, a UDP relay that drops, reorders or scrambles, and a "net"
// endpoint whose connections talk RTP straight to each other.
#pragma once

#include "media/OpalCall.h"
#include "media/OpalConnection.h"
#include "media/OpalEndPoint.h"
#include "media/OpalManager.h"
#include "media/OpalPCSSEndPoint.h"
#include "media/OpalTransport.h"
#include "media/RTP.h"

#include "parser/Scramble.h"
#include "transport/Scrambler.h"
#include "platform/Socket.h"
#include "platform/SoundChannel.h"
#include "platform/Thread.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mediatest {

// Polls the condition until it holds (true) or the time is up (false).
template <typename Pred>
bool WaitUntil(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// ---------------------------------------------------------------- WAV files

// 16-bit PCM; with more than one channel the samples are interleaved.
inline void WriteWav(const std::string &path, const std::vector<std::int16_t> &samples, unsigned rate,
                     std::uint16_t channels = 1) {
  std::ofstream f(path, std::ios::binary);
  auto put32 = [&](std::uint32_t v) { f.write(reinterpret_cast<const char *>(&v), 4); };
  auto put16 = [&](std::uint16_t v) { f.write(reinterpret_cast<const char *>(&v), 2); };
  const std::uint32_t dataBytes = std::uint32_t(samples.size() * 2);
  f.write("RIFF", 4);
  put32(36 + dataBytes);
  f.write("WAVEfmt ", 8);
  put32(16);
  put16(1);
  put16(channels);
  put32(rate);
  put32(rate * 2 * channels);
  put16(std::uint16_t(2 * channels));
  put16(16);
  f.write("data", 4);
  put32(dataBytes);
  f.write(reinterpret_cast<const char *>(samples.data()), dataBytes);
}

// The samples of a 16-bit mono WAV file (empty when it is not one).
inline std::vector<std::int16_t> ReadWav(const std::string &path, unsigned *rate = nullptr) {
  std::ifstream f(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::vector<std::int16_t> samples;
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0) return samples;
  std::size_t pos = 12;
  while (pos + 8 <= bytes.size()) {
    std::uint32_t size;
    std::memcpy(&size, &bytes[pos + 4], 4);
    if (std::memcmp(&bytes[pos], "fmt ", 4) == 0 && rate && pos + 12 <= bytes.size())
      std::memcpy(rate, &bytes[pos + 12], 4);
    if (std::memcmp(&bytes[pos], "data", 4) == 0) {
      const std::size_t n = std::min<std::size_t>(size, bytes.size() - pos - 8) / 2;
      samples.resize(n);
      // A recording still being written may have no sound in it yet.
      if (n > 0) std::memcpy(samples.data(), &bytes[pos + 8], n * 2);
      return samples;
    }
    pos += 8 + size + (size & 1);
  }
  return samples;
}

inline std::vector<std::int16_t> Tone(double frequency, double seconds, unsigned rate, double amplitude) {
  std::vector<std::int16_t> s(std::size_t(seconds * rate));
  for (std::size_t i = 0; i < s.size(); ++i)
    s[i] = std::int16_t(amplitude * std::sin(2 * M_PI * frequency * double(i) / rate));
  return s;
}

inline double Rms(const std::vector<std::int16_t> &s, std::size_t from, std::size_t count) {
  double sum = 0;
  std::size_t n = 0;
  for (std::size_t i = from; i < from + count && i < s.size(); ++i, ++n) sum += double(s[i]) * s[i];
  return n ? std::sqrt(sum / double(n)) : 0;
}

// Power of one frequency in the samples (Goertzel).
inline double Power(const std::vector<std::int16_t> &s, std::size_t from, std::size_t count, double frequency,
                    unsigned rate) {
  const double w = 2 * M_PI * frequency / rate;
  const double c = 2 * std::cos(w);
  double s1 = 0, s2 = 0;
  for (std::size_t i = from; i < from + count && i < s.size(); ++i) {
    const double s0 = s[i] + c * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return s1 * s1 + s2 * s2 - c * s1 * s2;
}

// The strongest frequency from 100 Hz to 3500 Hz in 25 Hz steps.
inline double DominantFrequency(const std::vector<std::int16_t> &s, std::size_t from, std::size_t count,
                                unsigned rate) {
  double best = 0, bestPower = -1;
  for (double f = 100; f <= 3500; f += 25) {
    const double p = Power(s, from, count, f, rate);
    if (p > bestPower) {
      bestPower = p;
      best = f;
    }
  }
  return best;
}

// The loudest stretch of `count` samples, by RMS in steps of 10 ms.
inline std::size_t LoudestStart(const std::vector<std::int16_t> &s, std::size_t count, unsigned rate) {
  std::size_t best = 0;
  double bestRms = -1;
  for (std::size_t from = 0; from + count <= s.size(); from += rate / 100) {
    const double r = Rms(s, from, count);
    if (r > bestRms) {
      bestRms = r;
      best = from;
    }
  }
  return best;
}

// Whether a WAV file, as far as it is written, holds `seconds` of sound at
// an RMS level of minRms at least. A recording still being written can be
// read (the sound device brings its header up to date every second), so a
// test polls this until the sound it waits for has come.
inline bool HoldsSound(const std::string &path, double minRms, double seconds = 0.5) {
  unsigned rate = 0;
  const std::vector<std::int16_t> s = ReadWav(path, &rate);
  const std::size_t window = std::size_t(rate * seconds);
  if (rate == 0 || window == 0 || s.size() < window) return false;
  const double least = minRms * minRms * double(window);
  double sum = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    sum += double(s[i]) * s[i];
    if (i >= window) sum -= double(s[i - window]) * s[i - window];
    if (i + 1 >= window && sum >= least) return true;
  }
  return false;
}

// ---------------------------------------------------------------- scrambling

// The system's scrambler with the transport layer's keys, as the engine
// installs it into RTP_UDP.
inline void Scramble(const std::uint8_t *in, std::size_t length, std::uint8_t *out) {
  std::vector<std::uint8_t> result;
  SIPParser::ScrambleBytes(in, length, result, SIPTransports::GetScrambleKey(), SIPTransports::GetScrambleTailKey(),
                           true);
  std::memcpy(out, result.data(), length);
}

inline void InstallScrambler() { RTP_UDP::SetScrambleFunction(&Scramble); }

inline std::string TempPath(const std::string &name) {
  static std::atomic<unsigned> counter{0};
  return (std::filesystem::temp_directory_path() /
          ("tallix-media-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" + name))
      .string();
}

// ---------------------------------------------------------------- relay

// Forwards datagrams between two RTP ends: what arrives from A goes to B and
// the other way round. On the way from A to B it can drop every n-th data
// packet, swap neighbouring packets, and scramble plain packets.
class Relay {
 public:
  struct Options {
    unsigned dropEvery = 0;     // 0: none
    unsigned swapEvery = 0;     // hold one packet of every n and send it after the next
    bool scrambleToB = false;   // scramble packets from A that are still plain
  };

  Relay(std::uint16_t portA, std::uint16_t portB, Options options) : portA_(portA), portB_(portB), options_(options) {
    for (int attempt = 0; attempt < 50; ++attempt) {
      plat::UdpSocket probe;
      probe.Listen(plat::Address::Loopback(), 0);
      const std::uint16_t port = std::uint16_t(probe.GetPort() & ~1u);
      probe.Close();
      if (data_.Listen(plat::Address::Loopback(), port)) {
        if (control_.Listen(plat::Address::Loopback(), std::uint16_t(port + 1))) break;
        data_.Close();
      }
    }
    thread_ = plat::Thread::Create([this] { Run(); }, "Test Relay");
  }
  ~Relay() {
    data_.Close();
    control_.Close();
    thread_->WaitForTermination();
  }
  std::uint16_t GetPort() const { return data_.GetPort(); }
  unsigned Dropped() const { return dropped_; }
  unsigned Swapped() const { return swapped_; }

 private:
  void Run() {
    std::vector<plat::UdpSocket *> sockets{&data_, &control_}, ready;
    std::vector<std::uint8_t> buf(4096), held;
    unsigned count = 0;
    while (plat::UdpSocket::Select(sockets, ready, -1)) {
      for (auto *s : ready) {
        plat::Address from;
        std::uint16_t port = 0;
        std::size_t n = 0;
        if (!s->ReadFrom(buf.data(), buf.size(), n, from, port) || n > buf.size()) continue;
        const bool isData = s == &data_;
        const std::uint16_t base = isData ? 0 : 1;
        std::vector<std::uint8_t> packet(buf.begin(), buf.begin() + long(n));
        if (port == portA_ + base) {
          if (options_.scrambleToB && n > 0 && (packet[0] & 0xC0) == 0x80) Scramble(buf.data(), n, packet.data());
          if (isData) {
            ++count;
            if (options_.dropEvery && count % options_.dropEvery == 0) {
              ++dropped_;
              continue;
            }
            if (options_.swapEvery && count % options_.swapEvery == 0 && held.empty()) {
              held = packet;
              continue;
            }
          }
          s->WriteTo(packet.data(), packet.size(), plat::Address::Loopback(), std::uint16_t(portB_ + base));
          if (isData && !held.empty()) {
            s->WriteTo(held.data(), held.size(), plat::Address::Loopback(), std::uint16_t(portB_ + base));
            held.clear();
            ++swapped_;
          }
        } else {
          s->WriteTo(packet.data(), packet.size(), plat::Address::Loopback(), std::uint16_t(portA_ + base));
        }
      }
    }
  }

  std::uint16_t portA_, portB_;
  Options options_;
  plat::UdpSocket data_, control_;
  std::unique_ptr<plat::Thread> thread_;
  std::atomic<unsigned> dropped_{0}, swapped_{0};
};

// ---------------------------------------------------------------- the "net" endpoint

class NetEndPoint;

// A connection that carries its media over an RTP session of its own on
// loopback, with no signalling: the test tells it where the far end is.
class NetConnection : public OpalConnection {
 public:
  NetConnection(OpalCall &call, NetEndPoint &endpoint, const std::string &token);

  bool SetUpConnection() override {
    originating_ = false;
    SetPhase(SetUpPhase);
    return true;
  }
  bool SetAlerting(const std::string &, bool) override {
    if (phase_ < AlertingPhase) SetPhase(AlertingPhase);
    return true;
  }
  bool SetConnected() override {
    Phases current = phase_;
    do {
      if (current >= ConnectedPhase) return true;
    } while (!phase_.compare_exchange_weak(current, ConnectedPhase));
    OnConnected();
    SetPhase(EstablishedPhase);
    OnEstablished();
    return true;
  }
  OpalMediaFormatList GetMediaFormats() const override;
  std::string GetDestinationAddress() override { return "B"; }
  // Strings this connection was asked to send (a signalling protocol would).
  bool SendUserInputString(const std::string &value) override {
    std::lock_guard<std::mutex> lock(sentMutex);
    sentStrings.push_back(value);
    return true;
  }
  std::mutex sentMutex;
  std::vector<std::string> sentStrings;

  RTP_UDP &Rtp() { return *static_cast<RTP_UDP *>(GetSession(OpalMediaFormat::DefaultAudioSessionID)); }

 private:
  OpalTransportUDP transport_;
};

class NetEndPoint : public OpalEndPoint {
 public:
  NetEndPoint(OpalManager &manager, const OpalMediaFormat &format)
      : OpalEndPoint(manager, "net", CanTerminateCall), format_(format) {}

  bool MakeConnection(OpalCall &call, const std::string &, void *) override {
    auto connection = std::make_shared<NetConnection>(call, *this, "net-" + call.GetToken());
    const bool first = call.GetConnectionCount() == 0;
    AddConnection(connection);
    last_ = connection;
    if (first) connection->SetUpConnection();
    return true;
  }
  OpalMediaFormatList GetMediaFormats() const override {
    return OpalMediaFormatList{format_, OpalMediaFormat(OPAL_RFC2833)};
  }

  // A call arrives from the network: offered to the PC side, which rings.
  std::shared_ptr<NetConnection> Incoming() {
    auto call = manager_.CreateCall();
    auto connection = std::make_shared<NetConnection>(*call, *this, "net-" + call->GetToken());
    AddConnection(connection);
    last_ = connection;
    if (!connection->OnIncomingConnection()) return nullptr;
    connection->SetUpConnection();
    call->OnSetUp(*connection);
    connection->AnsweringCall(connection->OnAnswerCall("tester"));
    return connection;
  }

  std::shared_ptr<NetConnection> Last() const { return last_; }

 private:
  OpalMediaFormat format_;
  std::shared_ptr<NetConnection> last_;
};

inline NetConnection::NetConnection(OpalCall &call, NetEndPoint &endpoint, const std::string &token)
    : OpalConnection(call, endpoint, token), transport_(endpoint, plat::Address::Loopback(), 0) {
  UseSession(transport_, OpalMediaFormat::DefaultAudioSessionID);
}

inline OpalMediaFormatList NetConnection::GetMediaFormats() const {
  return static_cast<const NetEndPoint &>(endpoint_).GetMediaFormats();
}

class TestPCSSEndPoint : public OpalPCSSEndPoint {
 public:
  explicit TestPCSSEndPoint(OpalManager &manager) : OpalPCSSEndPoint(manager) {}
  bool OnShowIncoming(const OpalPCSSConnection &connection) override {
    std::lock_guard<std::mutex> lock(mutex);
    incomingToken = connection.GetToken();
    ++incomingCount;
    return true;
  }
  bool OnShowOutgoing(const OpalPCSSConnection &) override {
    ++outgoingCount;
    return true;
  }
  std::mutex mutex;
  std::string incomingToken;
  std::atomic<int> incomingCount{0};
  std::atomic<int> outgoingCount{0};
};

// One phone: a manager with a PC side on WAV files and a net side.
class Phone : public OpalManager {
 public:
  Phone(const OpalMediaFormat &format, const std::string &microphone, const std::string &speaker) {
    pcss = new TestPCSSEndPoint(*this);
    net = new NetEndPoint(*this, format);
    pcss->SetSoundChannelRecordDevice(microphone);
    pcss->SetSoundChannelPlayDevice(speaker);
    pcss->SetSoundChannelBufferDepth(5);
    SetRtpIpPorts(0, 0);
    SetAudioJitterDelay(100, 1000);  // as the softphone sets it
    AddRouteEntry("pc:.*  = net:<da>");
    AddRouteEntry("net:.*  = pc:<da>");
  }
  ~Phone() override { ClearAllCalls(OpalConnection::EndedByLocalUser, true); }

  void OnEstablishedCall(OpalCall &) override { ++established; }
  void OnClearedCall(OpalCall &call) override {
    std::lock_guard<std::mutex> lock(mutex);
    clearedReasons.push_back(call.GetCallEndReason());
    clearedParties.push_back(call.GetRemoteParty());
  }
  void OnUserInputTone(OpalConnection &connection, char tone, unsigned duration) override {
    {
      std::lock_guard<std::mutex> lock(mutex);
      tones.emplace_back(tone, duration);
    }
    toneArrived.notify_all();
    OpalManager::OnUserInputTone(connection, tone, duration);
  }

  bool WaitForTones(std::size_t count, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex);
    return toneArrived.wait_for(lock, limit, [&] { return tones.size() >= count; });
  }

  TestPCSSEndPoint *pcss;
  NetEndPoint *net;
  std::atomic<int> established{0};
  std::mutex mutex;
  std::condition_variable toneArrived;
  std::vector<std::pair<char, unsigned>> tones;
  std::vector<OpalConnection::CallEndReason> clearedReasons;
  std::vector<std::string> clearedParties;
};

}  // namespace mediatest
