/*
 * Makes DTMF audio as 16-bit samples. Each tone is the sum of a row sine and a column sine, and
 * every call to AddTone appends its samples to the same buffer. A keypad digit is turned into its
 * two frequencies through a 4 by 4 table.
 */
#include "platform/DTMFEncoder.h"

#include <cmath>
#include <numbers>

namespace plat {

namespace {

constexpr double RowHz[4] = {697, 770, 852, 941};
constexpr double ColumnHz[4] = {1209, 1336, 1477, 1633};
constexpr char Keypad[4][5] = {"123A", "456B", "789C", "*0#D"};

}  // namespace

PDTMFEncoder::PDTMFEncoder(char digit, unsigned milliseconds) { AddTone(digit, milliseconds); }

void PDTMFEncoder::AddTone(double f1, double f2, unsigned milliseconds) {
  // The sample count is milliseconds times SampleRate over 1000; the widening comes first, so the
  // product is taken in size_t.
  const std::size_t count = std::size_t{milliseconds} * SampleRate / 1000;
  const double w1 = 2 * std::numbers::pi * f1 / SampleRate;
  const double w2 = 2 * std::numbers::pi * f2 / SampleRate;
  samples_.reserve(samples_.size() + count);
  for (std::size_t i = 0; i < count; ++i) {
    double v = 0;
    // A frequency of zero or less adds no sine; with both at zero the call appends silence of the
    // given length.
    if (f1 > 0) v += ToneAmplitude * std::sin(w1 * static_cast<double>(i));
    if (f2 > 0) v += ToneAmplitude * std::sin(w2 * static_cast<double>(i));
    samples_.push_back(static_cast<std::int16_t>(std::lround(v)));
  }
}

bool PDTMFEncoder::AddTone(char digit, unsigned milliseconds) {
  double row = 0, column = 0;
  if (!DigitFrequencies(digit, row, column)) return false;
  AddTone(row, column, milliseconds);
  return true;
}

bool PDTMFEncoder::DigitFrequencies(char digit, double &row, double &column) {
  // Lower-case a to d are taken as A to D. For example, '5' is row 1 and column 1, which gives 770
  // Hz and 1336 Hz.
  if (digit >= 'a' && digit <= 'd') digit = static_cast<char>(digit - 'a' + 'A');
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      if (Keypad[r][c] == digit) {
        row = RowHz[r];
        column = ColumnHz[c];
        return true;
      }
  // An unknown digit adds no samples, and the constructor ignores this result.
  return false;
}

}  // namespace plat
