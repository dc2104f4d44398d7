// Helpers of the tone tests: clip samples, on/off cadence, DTMF decoding.
#pragma once

#include <spandsp.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/VoiceFile.h"
#include "media/ToneAnalysis.h"

namespace tonetest {

inline constexpr unsigned Rate = MS::VoiceFile::SampleRate;

inline std::vector<std::int16_t> Samples(const MS::VoiceFile &clip) { return ToneAnalysis::ToSamples(clip.GetData()); }

// One stretch of sound or silence and its length in milliseconds.
struct Stretch {
  bool sound;
  unsigned milliseconds;
  bool operator==(const Stretch &) const = default;
};

// The on/off cadence, from the RMS of 10 ms blocks (sound above 100).
inline std::vector<Stretch> Cadence(const std::vector<std::int16_t> &s) {
  constexpr std::size_t Block = Rate / 100;
  std::vector<Stretch> runs;
  for (std::size_t from = 0; from + Block <= s.size(); from += Block) {
    const bool sound = ToneAnalysis::Rms(s.data() + from, Block) > 100;
    if (runs.empty() || runs.back().sound != sound)
      runs.push_back({sound, 10});
    else
      runs.back().milliseconds += 10;
  }
  return runs;
}

// The digits spandsp's DTMF receiver hears in the samples (followed by
// 100 ms of silence so the last digit ends).
inline std::string DecodeDTMF(std::vector<std::int16_t> s) {
  s.resize(s.size() + Rate / 10, 0);
  dtmf_rx_state_t *rx = dtmf_rx_init(nullptr, nullptr, nullptr);
  dtmf_rx(rx, s.data(), static_cast<int>(s.size()));
  char digits[64] = {};
  const std::size_t n = dtmf_rx_get(rx, digits, sizeof(digits) - 1);
  dtmf_rx_free(rx);
  return std::string(digits, n);
}

}  // namespace tonetest
