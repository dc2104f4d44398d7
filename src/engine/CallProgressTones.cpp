/*
 * Builds the dial, ring-back and busy tones as looping voice clips made of two-frequency pieces,
 * and plays DTMF keys from clips made once and shared. The constructor renders each tone through
 * the encoder and wraps it in a ToneLoop. The Start, Stop and Play methods copy the loop's pointer
 * under mutex_ and act on the copy outside the lock. Shutdown swaps all three pointers out, so
 * later calls find null and do nothing.
 */
#include "engine/CallProgressTones.h"

#include <array>

#include "platform/DTMFEncoder.h"

namespace Tlx {

namespace {

// One piece of a tone: two frequencies (0 for none) and its length.
struct TonePiece {
  double f1;
  double f2;
  unsigned milliseconds;
};

// Ten repeats of a 10000 ms piece make a 100 s dial-tone clip.
constexpr TonePiece DialTonePieces[] = {{350, 440, 10000}};
constexpr unsigned DialToneRepeats = 10;
// 400 ms on, 200 ms off, 400 ms on and 2000 ms off: a 3 s cadence that the loop repeats.
constexpr TonePiece RingBackTonePieces[] = {{400, 450, 400}, {0, 0, 200}, {400, 450, 400}, {0, 0, 2000}};
// 500 ms on and 500 ms off: a 1 s cycle.
constexpr TonePiece BusyTonePieces[] = {{480, 620, 500}, {0, 0, 500}};

// Appends every piece in order, once per repeat; for the dial tone that is 10 × 10000 ms of tone.
template <std::size_t N>
std::shared_ptr<MS::VoiceFile> MakeClip(const TonePiece (&pieces)[N], unsigned repeats, const char *name) {
  plat::PDTMFEncoder encoder;
  for (unsigned i = 0; i < repeats; ++i)
    for (const auto &p : pieces) encoder.AddTone(p.f1, p.f2, p.milliseconds);
  return std::make_shared<MS::VoiceFile>(encoder, nullptr, name);
}

constexpr char KeyDigits[] = "0123456789*#";
// sizeof counts the terminating zero, so this is 12 keys.
constexpr std::size_t KeyCount = sizeof(KeyDigits) - 1;

using KeyClips = std::array<std::unique_ptr<MS::VoiceFile>, KeyCount>;

const KeyClips &Keys() {
  // A function-local static is built only once, even when the first calls come at the same time;
  // the clips live until the program ends.
  static const KeyClips clips = [] {
    KeyClips c;
    for (std::size_t i = 0; i < KeyCount; ++i)
      c[i] = std::make_unique<MS::VoiceFile>(
          plat::PDTMFEncoder(KeyDigits[i], CallProgressTones::KeyToneMilliseconds), nullptr,
          "DTMF_" + std::to_string(i));
    return c;
  }();
  return clips;
}

}  // namespace

CallProgressTones::CallProgressTones()
    : dialTone_(std::make_shared<ToneLoop>(MakeClip(DialTonePieces, DialToneRepeats, DialToneName))),
      ringBackTone_(std::make_shared<ToneLoop>(MakeClip(RingBackTonePieces, 1, RingBackToneName))),
      busyTone_(std::make_shared<ToneLoop>(MakeClip(BusyTonePieces, 1, BusyToneName))) {}

CallProgressTones::~CallProgressTones() { Shutdown(); }

// The returned copy keeps the loop alive even if Shutdown takes the member away right after.
std::shared_ptr<ToneLoop> CallProgressTones::Get(const std::shared_ptr<ToneLoop> &tone) const {
  std::lock_guard lock(mutex_);
  return tone;
}

void CallProgressTones::StartDialTone() {
  if (auto tone = Get(dialTone_)) tone->Start();
}
void CallProgressTones::StopDialTone() {
  if (auto tone = Get(dialTone_)) tone->Stop();
}
void CallProgressTones::PlayDialTone() {
  if (auto tone = Get(dialTone_)) tone->Run();
}

void CallProgressTones::StartRingBackTone() {
  if (auto tone = Get(ringBackTone_)) tone->Start();
}
void CallProgressTones::StopRingBackTone() {
  if (auto tone = Get(ringBackTone_)) tone->Stop();
}
void CallProgressTones::PlayRingBackTone() {
  if (auto tone = Get(ringBackTone_)) tone->Run();
}

void CallProgressTones::PlayBusyTone() {
  if (auto tone = Get(busyTone_)) tone->Run();
}

// A second call swaps out nulls and stops nothing.
void CallProgressTones::Shutdown() {
  std::shared_ptr<ToneLoop> dial, ringBack, busy;
  {
    std::lock_guard lock(mutex_);
    dial.swap(dialTone_);
    ringBack.swap(ringBackTone_);
    busy.swap(busyTone_);
  }
  // Each tone stops as its last user lets go of it (usually here).
  for (auto *tone : {&dial, &ringBack, &busy})
    if (*tone) (*tone)->Stop();
}

// Characters that are not keys are skipped.
void CallProgressTones::PlayDTMFTones(const std::string &digits) {
  for (char c : digits)
    if (MS::VoiceFile *clip = GetKeyTone(c)) clip->Play();
}

// The pointer belongs to the static array and stays valid until the program ends.
MS::VoiceFile *CallProgressTones::GetKeyTone(char digit) {
  for (std::size_t i = 0; i < KeyCount; ++i)
    if (KeyDigits[i] == digit) return Keys()[i].get();
  return nullptr;
}

}  // namespace Tlx
