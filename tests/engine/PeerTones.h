// The tones of calls with real peers: the phone's and the peer's, the WAV
// file baresip's microphone plays, and the check, after a call with
// baresip, that each side heard the other's tone.
#pragma once

#include "SIPBindingSupport.h"
#include "support/Baresip.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace peertones {

// baresip's sound system runs at 48 kHz in stereo; so must its file source.
constexpr unsigned SourceRate = 48000;
// The tones of the calls: the phone's microphone at its rate, and baresip's.
constexpr unsigned PhoneRate = 8000;
// Not a whole number of periods in a 20 ms frame: GSM's long-term predictor
// locks onto a tone that repeats frame by frame, so a far end that missed
// the first packets of the call (a loaded machine drops or delays them)
// would decode such a tone at a wrong level for the whole call.
constexpr double PhoneHz = 1020;
constexpr double PhoneAmplitude = 8000;
constexpr double PeerHz = 600;
constexpr double PeerAmplitude = 6000;
// Longer than any call here: baresip ends a call when its file source ends.
constexpr double ToneSeconds = 12;

// baresip's file source: the tone for that long (a call ends when it does).
inline void WriteSource(const std::string &path, double hz, double seconds, double amplitude) {
  std::vector<std::int16_t> stereo;
  for (std::int16_t sample : mediatest::Tone(hz, seconds, SourceRate, amplitude))
    stereo.insert(stereo.end(), {sample, sample});
  mediatest::WriteWav(path, stereo, SourceRate, 2);
}

// After the call: baresip (stopped first, so that the recording of what it
// heard is whole) heard the phone's tone, and the phone's speaker file
// (removed) holds baresip's at the phone's rate.
inline void ExpectTonesBothWays(testsupport::Baresip &baresip, double phoneHz, double phoneAmplitude,
                                const std::string &speaker, double peerHz, double peerAmplitude, unsigned rate) {
  baresip.Stop();
  {
    SCOPED_TRACE("baresip heard the phone");
    unsigned heardRate = 0;
    const std::vector<std::int16_t> heard = mediatest::ReadWav(baresip.HeardPath(), &heardRate);
    bindingtest::ExpectTone(heard, heardRate, phoneHz, phoneAmplitude);
  }
  {
    SCOPED_TRACE("the phone heard baresip");
    bindingtest::ExpectHeardTone(speaker, peerHz, peerAmplitude, rate);
  }
}

}  // namespace peertones
