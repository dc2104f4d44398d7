// The media patch's loop against sinks that fail and sources with nothing to
// give: it stops with a report, or keeps the pace of packets, and never spins.
#include "MediaTestSupport.h"

#include "media/OpalMediaPatch.h"
#include "media/OpalMediaStream.h"
#include "platform/Trace.h"

#include <gtest/gtest.h>

using namespace mediatest;

namespace {

using Clock = std::chrono::steady_clock;

// A source that never blocks: each read gives 20 ms of silence at once.
class EagerSource : public OpalMediaStream {
 public:
  EagerSource() : OpalMediaStream(OpalMediaFormat(OPAL_PCM16), OpalMediaFormat::DefaultAudioSessionID, true) {}
  bool ReadPacket(RTP_DataFrame &packet) override {
    if (!isOpen_) return false;
    ++reads;
    packet.SetPayloadSize(320);
    std::memset(packet.GetPayloadPtr(), 0, 320);
    return true;
  }
  bool WritePacket(RTP_DataFrame &) override { return false; }
  bool IsSynchronous() const override { return false; }
  std::atomic<unsigned> reads{0};
};

// A sink whose writes return at once, and fail from the given number on
// (a device unplugged, a disk full).
class InstantSink : public OpalMediaStream {
 public:
  explicit InstantSink(unsigned goodWrites = ~0u)
      : OpalMediaStream(OpalMediaFormat(OPAL_PCM16), OpalMediaFormat::DefaultAudioSessionID, false),
        goodWrites_(goodWrites) {}
  bool ReadPacket(RTP_DataFrame &) override { return false; }
  bool WritePacket(RTP_DataFrame &) override { return ++writes <= goodWrites_; }
  bool IsSynchronous() const override { return false; }
  std::atomic<unsigned> writes{0};

 private:
  unsigned goodWrites_;
};

// An RTP source that counts its reads.
class CountingRtpSource : public OpalRTPMediaStream {
 public:
  explicit CountingRtpSource(RTP_Session &session)
      : OpalRTPMediaStream(OpalMediaFormat(OPAL_G711_ULAW_64K), true, session, 100, 1000) {}
  bool ReadPacket(RTP_DataFrame &packet) override {
    ++reads;
    return OpalRTPMediaStream::ReadPacket(packet);
  }
  std::atomic<unsigned> reads{0};
};

// Collects the trace lines of the media patch while it lives.
class PatchTrace {
 public:
  PatchTrace() : oldLevel_(plat::Trace::GetLevel()) {
    plat::Trace::SetLevel(2);
    plat::Trace::SetObserver([this](unsigned, const char *file, int, const std::string &text) {
      if (std::string(file).find("OpalMediaPatch") == std::string::npos) return;
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.push_back(text);
      arrived_.notify_all();
    });
  }
  ~PatchTrace() {
    plat::Trace::SetObserver(nullptr);
    plat::Trace::SetLevel(oldLevel_);
  }
  bool WaitFor(const std::string &part, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    return arrived_.wait_for(lock, limit, [&] { return HasLocked(part); });
  }
  bool Has(const std::string &part) {
    std::lock_guard<std::mutex> lock(mutex_);
    return HasLocked(part);
  }

 private:
  bool HasLocked(const std::string &part) const {
    for (auto &l : lines_)
      if (l.find(part) != std::string::npos) return true;
    return false;
  }

  unsigned oldLevel_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<std::string> lines_;
};

// Reads of a source per second of a stretch the test times itself. 20 ms
// packets make 50 a second; a loop that spins makes tens of thousands.
struct ReadRate {
  template <typename Source>
  static double Over(Source &source, std::chrono::milliseconds stretch) {
    const unsigned before = source.reads;
    const auto start = Clock::now();
    std::this_thread::sleep_for(stretch);
    const unsigned count = source.reads - before;
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return count / seconds;
  }
  static constexpr double kPacketsPerSecond = 50;
  // Generous: a loaded machine may run late, never many times too fast.
  static constexpr double kLimit = 4 * kPacketsPerSecond + 10;
};

// Opens the source, gives it a patch to the sinks and starts it.
void StartPatch(OpalMediaStream &source, const std::vector<OpalMediaStream *> &sinks) {
  ASSERT_TRUE(source.Open());
  auto patch = std::make_shared<OpalMediaPatch>(source);
  source.SetOwnedPatch(patch);
  for (auto *sink : sinks) ASSERT_TRUE(patch->AddSink(*sink));
  ASSERT_TRUE(patch->Start());
}

// The PC side's speaker on a sound device, open.
std::unique_ptr<OpalAudioMediaStream> OpenSpeaker(const std::string &device) {
  auto channel = std::make_unique<plat::PSoundChannel>(device, plat::PSoundChannel::Player);
  if (!channel->IsOpen()) return nullptr;
  auto speaker = std::make_unique<OpalAudioMediaStream>(
      OpalMediaFormat(OPAL_PCM16), OpalMediaFormat::DefaultAudioSessionID, false, 2, std::move(channel));
  return speaker->Open() ? std::move(speaker) : nullptr;
}

TEST(MediaPatch, SinkWhoseWriteFailsStopsThePatchWithAReport) {
  PatchTrace trace;
  EagerSource source;
  InstantSink sink(3);
  ASSERT_TRUE(sink.Open());
  ASSERT_NO_FATAL_FAILURE(StartPatch(source, {&sink}));

  EXPECT_TRUE(trace.WaitFor("failed, patch", std::chrono::seconds(10)));
  source.Close();  // joins the patch thread
  // Three frames went out, the fourth failed, and nothing was read after it.
  EXPECT_EQ(4u, sink.writes.load());
  EXPECT_EQ(4u, source.reads.load());
  sink.Close();
}

TEST(MediaPatch, SpeakerThatGoesAwayStopsThePatchWithAReport) {
  PatchTrace trace;
  EagerSource source;
  const std::string path = TempPath("speaker.wav");
  auto sink = OpenSpeaker(path);
  ASSERT_TRUE(sink);
  ASSERT_NO_FATAL_FAILURE(StartPatch(source, {sink.get()}));
  ASSERT_TRUE(WaitUntil([&] { return source.reads >= 3; }));

  // The device goes while the stream is open: its writes fail from now on.
  sink->GetChannel()->Close();
  EXPECT_TRUE(trace.WaitFor("failed, patch", std::chrono::seconds(10)));
  const unsigned reads = source.reads;
  source.Close();
  EXPECT_EQ(reads, source.reads.load());
  sink->Close();
  std::filesystem::remove(path);
}

TEST(MediaPatch, SinkClosedUnderThePatchIsNoFailure) {
  PatchTrace trace;
  EagerSource source;
  InstantSink sink;
  InstantSink other;
  ASSERT_TRUE(other.Open());
  // Closed before the patch writes to it: it is leaving, not failing.
  ASSERT_NO_FATAL_FAILURE(StartPatch(source, {&sink, &other}));
  EXPECT_TRUE(WaitUntil([&] { return other.writes >= 5 && sink.writes >= 5; }));
  source.Close();
  EXPECT_FALSE(trace.Has("failed"));
  other.Close();
}

class RtpSourcePace : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(session.Open(plat::Address::Loopback(), 0, 0)); }
  RTP_UDP session{OpalMediaFormat::DefaultAudioSessionID};
};

TEST_F(RtpSourcePace, NoPacketsArrivingKeepTheReadsAtThePacketRate) {
  // Nobody sends, and the sink takes frames at once: only the source can
  // keep the loop from spinning.
  CountingRtpSource source(session);
  InstantSink sink;
  ASSERT_TRUE(sink.Open());
  ASSERT_NO_FATAL_FAILURE(StartPatch(source, {&sink}));
  ASSERT_TRUE(WaitUntil([&] { return source.reads >= 3; }));

  EXPECT_LT(ReadRate::Over(source, std::chrono::milliseconds(300)), ReadRate::kLimit);
  EXPECT_GT(sink.writes.load(), 0u);  // silence went out meanwhile
  source.Close();
  sink.Close();
}

TEST_F(RtpSourcePace, CallClearingClosesTheSpeakerFirstWithoutSpinning) {
  PatchTrace trace;
  // A call clears: the PC side closes its speaker while the network side's
  // RTP source is still open; the patch between them must not spin.
  CountingRtpSource source(session);
  auto sink = OpenSpeaker(plat::PSoundChannel::NullAudioDevice);
  ASSERT_TRUE(sink);
  ASSERT_NO_FATAL_FAILURE(StartPatch(source, {sink.get()}));
  ASSERT_TRUE(WaitUntil([&] { return source.reads >= 3; }));

  sink->Close();
  EXPECT_LT(ReadRate::Over(source, std::chrono::milliseconds(300)), ReadRate::kLimit);
  const auto closing = Clock::now();
  source.Close();  // wakes a read that waits and joins the patch
  EXPECT_LT(Clock::now() - closing, std::chrono::seconds(5));
  // The speaker was closed, it did not fail.
  EXPECT_FALSE(trace.Has("failed"));
}

}  // namespace
