// The softphone's local sounds: the dial tone, the ring-back tone (which
// also rings for an incoming call), the busy tone, and the key tones of
// the dial pad.
//
// The three tone clips live from construction to Shutdown; the twelve key
// clips are process-wide. Every operation may be called from any thread,
// Shutdown included: a tone in use when it comes is let go by its last user.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "engine/ToneLoop.h"
#include "engine/VoiceFile.h"

namespace Tlx {

class CallProgressTones {
 public:
  static constexpr const char *DialToneName = "TONE_US";
  static constexpr const char *RingBackToneName = "RING_US";
  static constexpr const char *BusyToneName = "BUSY_US";
  // Length of each key tone.
  static constexpr unsigned KeyToneMilliseconds = 100;

  // Builds the three tone clips.
  CallProgressTones();
  ~CallProgressTones();
  CallProgressTones(const CallProgressTones &) = delete;
  CallProgressTones &operator=(const CallProgressTones &) = delete;

  void StartDialTone();
  void StopDialTone();
  // The dial tone's loop on the calling thread.
  void PlayDialTone();

  void StartRingBackTone();
  void StopRingBackTone();
  void PlayRingBackTone();

  // The busy tone's loop; nothing starts the busy tone, so it returns at once.
  void PlayBusyTone();

  // Stops the tones and lets go of their clips; a second call does nothing,
  // and the tone operations do nothing afterwards.
  void Shutdown();

  // The loops of the tones; null after Shutdown.
  std::shared_ptr<ToneLoop> GetDialTone() const { return Get(dialTone_); }
  std::shared_ptr<ToneLoop> GetRingBackTone() const { return Get(ringBackTone_); }
  std::shared_ptr<ToneLoop> GetBusyTone() const { return Get(busyTone_); }

  // Plays the key tone of each character "0"-"9", "*", "#" to its end on the
  // calling thread; other characters are skipped.
  static void PlayDTMFTones(const std::string &digits);
  // The process-wide key clip of a digit ("DTMF_0" to "DTMF_9", "*" is
  // "DTMF_10", "#" is "DTMF_11"); null for any other character.
  static MS::VoiceFile *GetKeyTone(char digit);

 private:
  std::shared_ptr<ToneLoop> Get(const std::shared_ptr<ToneLoop> &tone) const;

  mutable std::mutex mutex_;
  std::shared_ptr<ToneLoop> dialTone_;
  std::shared_ptr<ToneLoop> ringBackTone_;
  std::shared_ptr<ToneLoop> busyTone_;
};

}  // namespace Tlx
