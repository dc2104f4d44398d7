// The null sound device: silence in, nothing out, at real-time pace.
#include <cstring>

#include "SoundDrivers.h"

namespace plat::sound {

namespace {

// Keeps real-time pace with no device behind it. Reads return silence and writes are thrown away,
// each taking as long as its len / 2 samples would play.
class NullDriver : public PSoundChannel::Driver {
 public:
  explicit NullDriver(unsigned sampleRate) : pacer_(sampleRate) {}

  bool Read(void *buf, std::size_t len) override {
    std::memset(buf, 0, len);
    return pacer_.Wait(len / 2);
  }
  bool Write(const void *, std::size_t len) override { return pacer_.Wait(len / 2); }
  void Abort() override { pacer_.Abort(); }
  // Has nothing to release; the pacer's semaphore is destroyed with the object.
  bool Close() override { return true; }
  const std::string &GetErrorText() const override { return error_; }

 private:
  RealTimePacer pacer_;
  std::string error_;
};

}  // namespace

std::unique_ptr<PSoundChannel::Driver> OpenNull(const OpenParams &params, std::string &) {
  return std::make_unique<NullDriver>(params.sampleRate);
}

}  // namespace plat::sound
