// Tone synthesis: a buffer of 16-bit mono samples at 8000 Hz built from
// pieces of one or two sine tones (a DTMF digit is its row and column
// frequency pair; 0 Hz + 0 Hz is silence).
#pragma once

#include <cstdint>
#include <vector>

namespace plat {

class PDTMFEncoder {
 public:
  static constexpr unsigned SampleRate = 8000;
  // Peak amplitude of each of the two tones: the sum stays at half scale.
  static constexpr double ToneAmplitude = 8192;

  PDTMFEncoder() = default;
  // A buffer holding one DTMF digit for that many milliseconds.
  PDTMFEncoder(char digit, unsigned milliseconds);

  // Appends milliseconds of f1 + f2 (either may be 0 for none).
  void AddTone(double f1, double f2, unsigned milliseconds);
  // Appends a DTMF digit ("0"-"9", "*", "#", "A"-"D"); false for any other.
  bool AddTone(char digit, unsigned milliseconds);

  // The row and column frequencies of a digit; false when it is none.
  static bool DigitFrequencies(char digit, double &row, double &column);

  const std::vector<std::int16_t> &GetSamples() const { return samples_; }

 private:
  std::vector<std::int16_t> samples_;
};

}  // namespace plat
