// Media costs: CPU time per second of call for each codec (coding, decoding
// and RTP over loopback, both ways), and the mouth-to-ear delay of a whole
// call on loopback, measured from the WAV files at its two ends.
#include "../tests/media/MediaTestSupport.h"

#include "media/OpalTranscoder.h"

#include <benchmark/benchmark.h>

using namespace mediatest;

namespace {

std::vector<OpalMediaFormat> Codecs() {
  std::vector<OpalMediaFormat> codecs;
  for (auto &[src, dst] : OpalTranscoder::GetRegisteredPairs())
    if (src.IsRawPCM() && dst.IsTransportable() && OpalTranscoder::HasTranscoder(dst, src)) codecs.push_back(dst);
  return codecs;
}

// One direction of a call: PCM coded, sent as RTP, received and decoded.
struct Direction {
  std::unique_ptr<OpalTranscoder> encoder, decoder;
  RTP_UDP &from, &to;
  std::size_t packetBytes;
  std::uint32_t timestamp = 0;

  Direction(const OpalMediaFormat &codec, RTP_UDP &f, RTP_UDP &t) : from(f), to(t) {
    const OpalMediaFormat pcm(codec.GetClockRate() == 16000 ? OPAL_PCM16_16KHZ : OPAL_PCM16);
    encoder = OpalTranscoder::Create(pcm, codec);
    decoder = OpalTranscoder::Create(codec, pcm);
    packetBytes = encoder->GetOptimalDataFrameSize(true);
  }

  void Packet(const std::vector<std::int16_t> &pcm, std::size_t offset, const OpalMediaFormat &codec) {
    std::vector<std::uint8_t> coded, decoded;
    encoder->Convert({reinterpret_cast<const std::uint8_t *>(pcm.data()) + offset, packetBytes}, coded);
    RTP_DataFrame frame(coded.size());
    frame.SetPayloadType(RTP_DataFrame::PayloadTypes(codec.GetPayloadType()));
    frame.SetTimestamp(timestamp);
    timestamp += std::uint32_t(packetBytes / 2);
    std::memcpy(frame.GetPayloadPtr(), coded.data(), coded.size());
    from.WriteData(frame);
    RTP_DataFrame in;
    to.ReadData(in, true);
    decoder->Convert({in.GetPayloadPtr(), in.GetPayloadSize()}, decoded);
    benchmark::DoNotOptimize(decoded.data());
  }
};

// CPU time of one second of call, both ways.
void BM_CallSecond(benchmark::State &state) {
  const OpalMediaFormat codec = Codecs()[std::size_t(state.range(0))];
  state.SetLabel(codec.GetName());
  RTP_UDP a(1), b(1);
  a.Open(plat::Address::Loopback(), 0, 0);
  b.Open(plat::Address::Loopback(), 0, 0);
  a.SetRemoteSocketInfo(plat::Address::Loopback(), b.GetLocalDataPort(), true);
  b.SetRemoteSocketInfo(plat::Address::Loopback(), a.GetLocalDataPort(), true);
  Direction ab(codec, a, b), ba(codec, b, a);
  const unsigned rate = codec.GetClockRate();
  const std::vector<std::int16_t> second = Tone(1000, 1.2, rate, 8000);
  for (auto _ : state) {
    for (std::size_t offset = 0; offset + ab.packetBytes <= std::size_t(rate) * 2; offset += ab.packetBytes) {
      ab.Packet(second, offset, codec);
      ba.Packet(second, offset, codec);
    }
  }
  state.counters["call_seconds"] = benchmark::Counter(double(state.iterations()));
}
BENCHMARK(BM_CallSecond)->DenseRange(0, int(Codecs().size()) - 1)->Unit(benchmark::kMillisecond);

// A phone calls itself: its net connection's RTP goes to its own port, so
// the microphone and the speaker WAV files start together and the delay of
// the tone's onset between them is the mouth-to-ear delay.
void BM_MouthToEar(benchmark::State &state) {
  const OpalMediaFormat codec(state.range(0) == 0 ? OPAL_G711_ULAW_64K : OPAL_SPEEX_NB_8K);
  state.SetLabel(codec.GetName());
  double totalMs = 0;
  for (auto _ : state) {
    const std::string mic = TempPath("m2e-mic.wav"), speaker = TempPath("m2e-speaker.wav");
    std::vector<std::int16_t> input(8000 * 3 / 10, 0);  // 300 ms of silence, then the tone
    const auto tone = Tone(1000, 0.5, 8000, 8000);
    input.insert(input.end(), tone.begin(), tone.end());
    WriteWav(mic, input, 8000);
    {
      Phone phone(codec, mic, speaker);
      std::string token;
      phone.SetUpCall("pc:*", "net:B", token);
      auto net = phone.net->Last();
      net->Rtp().SetRemoteSocketInfo(plat::Address::Loopback(), net->Rtp().GetLocalDataPort(), true);
      net->SetConnected();
      std::this_thread::sleep_for(std::chrono::milliseconds(1300));
      net.reset();
      phone.ClearCallSynchronous(token);
    }
    const auto output = ReadWav(speaker);
    auto onset = [](const std::vector<std::int16_t> &s) {
      for (std::size_t i = 0; i < s.size(); ++i)
        if (std::abs(s[i]) > 2000) return double(i);
      return -1.0;
    };
    const double in = onset(input), out = onset(output);
    totalMs += out < 0 ? 0 : (out - in) / 8.0;
    std::remove(mic.c_str());
    std::remove(speaker.c_str());
  }
  state.counters["mouth_to_ear_ms"] = benchmark::Counter(totalMs, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_MouthToEar)->Arg(0)->Arg(1)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
