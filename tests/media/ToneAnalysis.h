// Test helpers: sine tones and their analysis (Goertzel power, RMS level).
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace ToneAnalysis {

inline std::vector<std::int16_t> MakeTone(double hz, double amplitude, unsigned sampleRate, std::size_t samples) {
  std::vector<std::int16_t> out(samples);
  for (std::size_t i = 0; i < samples; ++i)
    out[i] = static_cast<std::int16_t>(std::lround(amplitude * std::sin(2 * M_PI * hz * static_cast<double>(i) / sampleRate)));
  return out;
}

inline double Rms(const std::int16_t *s, std::size_t n) {
  if (n == 0) return 0;
  double sum = 0;
  for (std::size_t i = 0; i < n; ++i) sum += static_cast<double>(s[i]) * s[i];
  return std::sqrt(sum / static_cast<double>(n));
}

// Amplitude of the hz component (a sine of amplitude A gives about A).
inline double Goertzel(const std::int16_t *s, std::size_t n, double hz, unsigned sampleRate) {
  double coeff = 2 * std::cos(2 * M_PI * hz / sampleRate);
  double q1 = 0, q2 = 0;
  for (std::size_t i = 0; i < n; ++i) {
    double q0 = coeff * q1 - q2 + s[i];
    q2 = q1;
    q1 = q0;
  }
  double power = q1 * q1 + q2 * q2 - coeff * q1 * q2;
  return 2 * std::sqrt(std::max(power, 0.0)) / static_cast<double>(n);
}

// The frequency, in steps of stepHz between lo and hi, with the strongest component.
inline double DominantFrequency(const std::int16_t *s, std::size_t n, unsigned sampleRate, double lo = 100,
                                double hi = 3800, double stepHz = 25) {
  double best = lo, bestAmp = -1;
  for (double f = lo; f <= hi; f += stepHz) {
    double a = Goertzel(s, n, f, sampleRate);
    if (a > bestAmp) {
      bestAmp = a;
      best = f;
    }
  }
  return best;
}

inline std::vector<std::int16_t> ToSamples(const std::vector<std::uint8_t> &bytes) {
  std::vector<std::int16_t> out(bytes.size() / 2);
  std::memcpy(out.data(), bytes.data(), out.size() * 2);
  return out;
}

inline std::vector<std::uint8_t> ToBytes(const std::vector<std::int16_t> &samples) {
  std::vector<std::uint8_t> out(samples.size() * 2);
  std::memcpy(out.data(), samples.data(), out.size());
  return out;
}

}  // namespace ToneAnalysis
