// Sound channels: 16-bit mono PCM at 8000 or 16000 Hz, read from a
// microphone or written to a speaker in whole frames, blocking.
//
// Three drivers stand behind one class, chosen by the device name:
// - "Null Audio": the null device; reads give silence, writes are dropped,
//   both paced in real time;
// - a name ending in ".wav" (any case): a WAV file; as a recorder the file
//   plays as the microphone (silence after its end), as a player the speaker
//   is recorded to the file (created or replaced); paced in real time;
// - anything else: a PortAudio device of that name ("Default" or an empty
//   name is the system's default device).
// A machine without a sound card lists no PortAudio device; that is not an
// error, and GetDefaultDevice then names the null device.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace plat {

class PSoundChannel {
 public:
  enum Directions { Recorder, Player };

  static constexpr const char *NullAudioDevice = "Null Audio";
  static constexpr const char *DefaultDevice = "Default";

  PSoundChannel();
  // Opens at once; IsOpen() tells whether that worked.
  PSoundChannel(const std::string &device, Directions dir, unsigned numChannels = 1,
                unsigned sampleRate = 8000, unsigned bitsPerSample = 16);
  ~PSoundChannel();
  PSoundChannel(const PSoundChannel &) = delete;
  PSoundChannel &operator=(const PSoundChannel &) = delete;

  // Names of the devices that record or play: the PortAudio devices with
  // input or output channels, then the null device. WAV files are not listed.
  static std::vector<std::string> GetDeviceNames(Directions dir);
  // The PortAudio default device of that direction, or the null device when
  // the machine has none.
  static std::string GetDefaultDevice(Directions dir);

  // Opens the device; one channel, 8000 or 16000 Hz and 16 bits are the only
  // formats accepted. A channel already open is closed first.
  bool Open(const std::string &device, Directions dir, unsigned numChannels = 1,
            unsigned sampleRate = 8000, unsigned bitsPerSample = 16);
  bool IsOpen() const;
  // Closes the device (a WAV file being recorded is finished). A read or
  // write blocked in another thread returns false.
  bool Close();
  // Wakes a read or write blocked in another thread; it returns false.
  bool Abort();

  // Reads len bytes (a whole number of samples), blocking until they are
  // there. False on error, when closed or aborted.
  bool Read(void *buf, std::size_t len);
  std::size_t GetLastReadCount() const { return lastReadCount_; }
  // Writes len bytes (a whole number of samples), blocking while the device
  // has no room. False on error, when closed or aborted.
  bool Write(const void *buf, std::size_t len);
  std::size_t GetLastWriteCount() const { return lastWriteCount_; }

  // Buffering: count buffers of size bytes each (size even, count at least
  // 1); defaults are 320 bytes and 2 buffers. On an open PortAudio device
  // the device is reopened with them.
  bool SetBuffers(std::size_t size, unsigned count = 2);
  bool GetBuffers(std::size_t &size, unsigned &count) const;

  const std::string &GetName() const { return device_; }
  Directions GetDirection() const { return dir_; }
  unsigned GetSampleRate() const { return sampleRate_; }
  unsigned GetChannels() const { return 1; }
  unsigned GetSampleSize() const { return 16; }
  // Why the last operation failed.
  const std::string &GetErrorText() const { return errorText_; }

  // A device's driver, opened on a device of its own.
  class Driver {
   public:
    virtual ~Driver() = default;
    virtual bool Read(void *buf, std::size_t len) = 0;
    virtual bool Write(const void *buf, std::size_t len) = 0;
    virtual void Abort() = 0;
    virtual bool Close() = 0;
    virtual const std::string &GetErrorText() const = 0;
    // Whether the buffer settings matter (a real device): SetBuffers on an
    // open channel then reopens it.
    virtual bool UsesBuffers() const { return false; }
  };

 private:
  std::shared_ptr<Driver> GetDriver() const;

  mutable std::mutex mutex_;
  std::shared_ptr<Driver> driver_;
  std::string device_;
  Directions dir_ = Player;
  unsigned sampleRate_ = 8000;
  std::size_t bufferSize_ = 320;
  unsigned bufferCount_ = 2;
  std::size_t lastReadCount_ = 0;
  std::size_t lastWriteCount_ = 0;
  std::string errorText_;
};

}  // namespace plat
