// CPU time per second of audio for each codec: one iteration codes one
// second of speech-like sound packet by packet and decodes it again.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "media/OpalTranscoder.h"

namespace {

// One second of samples at `rate`, made of smoothed noise (y follows 0.8·y + 0.2·noise) plus 180
// Hz and 900 Hz sines; the fixed seed makes every run code the same signal.
std::vector<std::int16_t> SpeechLike(unsigned rate) {
  std::mt19937 rng(5);
  std::normal_distribution<double> noise(0, 2000);
  std::vector<std::int16_t> out(rate);
  double y = 0;
  for (unsigned i = 0; i < rate; ++i) {
    y = 0.8 * y + 0.2 * noise(rng);
    double voiced = 3000 * std::sin(2 * M_PI * 180 * i / rate) + 1500 * std::sin(2 * M_PI * 900 * i / rate);
    out[i] = static_cast<std::int16_t>(voiced + y);
  }
  return out;
}

void BM_CodecSecond(benchmark::State &state, OpalMediaFormat pcm, OpalMediaFormat coded) {
  // Sized by the coded format's clock rate, so the buffer is one second for that codec: at 8000
  // Hz, 8000 samples and 16000 bytes.
  auto audio = SpeechLike(coded.GetClockRate());
  auto enc = OpalTranscoder::Create(pcm, coded);
  auto dec = OpalTranscoder::Create(coded, pcm);
  if (!enc || !dec) {
    state.SkipWithError("no transcoder");
    return;
  }
  const std::size_t packetBytes = enc->GetOptimalDataFrameSize(true);
  const auto *bytes = reinterpret_cast<const std::uint8_t *>(audio.data());
  const std::size_t total = audio.size() * 2;
  std::vector<std::uint8_t> payload, decoded;
  for (auto _ : state) {
    // Whole packets only: any tail shorter than a packet is left out. With 320-byte packets, 16000
    // bytes give 50 packets.
    for (std::size_t pos = 0; pos + packetBytes <= total; pos += packetBytes) {
      // Cleared so each Convert writes only this packet's output.
      payload.clear();
      decoded.clear();
      enc->Convert({bytes + pos, packetBytes}, payload);
      dec->Convert(payload, decoded);
      benchmark::DoNotOptimize(decoded.data());
    }
  }
  state.SetLabel("time per second of audio, encode and decode");
}

// Runs at static initialisation and registers one benchmark for each registered pair whose source
// is raw PCM.
const bool registered = [] {
  for (const auto &[src, dst] : OpalTranscoder::GetRegisteredPairs())
    if (src.IsRawPCM())
      benchmark::RegisterBenchmark(("Codec/" + dst.GetName()).c_str(), BM_CodecSecond, src, dst)
          ->Unit(benchmark::kMicrosecond);
  return true;
}();

}  // namespace
