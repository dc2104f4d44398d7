// A media patch moves frames from one source stream to its sink streams on a
// thread of its own ("Media Patch"), transcoding to each sink's format and
// running the filters that are attached at the source or a sink format.
#pragma once

#include "media/OpalMediaFormat.h"
#include "media/OpalTranscoder.h"
#include "media/RTP.h"

#include "platform/Thread.h"

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class OpalMediaStream;

class OpalMediaPatch : public std::enable_shared_from_this<OpalMediaPatch> {
 public:
  using Filter = std::function<void(RTP_DataFrame &frame)>;

  explicit OpalMediaPatch(OpalMediaStream &source);
  virtual ~OpalMediaPatch();
  OpalMediaPatch(const OpalMediaPatch &) = delete;
  OpalMediaPatch &operator=(const OpalMediaPatch &) = delete;

  OpalMediaStream &GetSource() const { return source_; }

  // Adds a sink; false when no transcoder links the source's format to the
  // sink's. The payload map renames payload types on the way to the sink.
  // The patch must be held by a shared pointer (the source stream's).
  bool AddSink(OpalMediaStream &sink, const RTP_DataFrame::PayloadMapType &map = {});
  // Removes a sink, waiting for a write in progress.
  void RemoveSink(OpalMediaStream &sink);
  bool HasSinks() const;

  // A filter runs on each frame in the given format: the source's format
  // (frames as read) or a sink's format (frames about to be written). An
  // invalid format means every frame of the source.
  void AddFilter(Filter filter, const OpalMediaFormat &stage = OpalMediaFormat());

  // Starts the thread. It ends when the source stops giving frames or a
  // sink that is open fails to take one (reported in the trace).
  bool Start();
  // Stops the thread and forgets the sinks.
  void Close();

 protected:
  virtual void Main();

 private:
  struct Sink {
    OpalMediaStream *stream;
    std::unique_ptr<OpalTranscoder> transcoder;
    RTP_DataFrame::PayloadMapType payloadMap;
    std::uint32_t timestamp;
    bool first = true;
    bool decodedOne = false;  // a decoder has had a real packet
    // The sink's frame and its transcoder's output, reused for every packet.
    RTP_DataFrame frame{0};
    std::vector<std::uint8_t> coded;
  };
  struct FilterEntry {
    Filter filter;
    OpalMediaFormat stage;
  };

  void ApplyFilters(RTP_DataFrame &frame, const OpalMediaFormat &format);
  // False when the sink's write failed.
  bool WriteToSink(Sink &sink, const RTP_DataFrame &sourceFrame);

  OpalMediaStream &source_;
  const OpalMediaFormat sourceFormat_;
  bool closed_ = false;
  mutable std::recursive_mutex mutex_;
  std::vector<std::unique_ptr<Sink>> sinks_;
  std::vector<FilterEntry> filters_;
  std::unique_ptr<plat::Thread> thread_;
  std::atomic<bool> running_{false};
};
