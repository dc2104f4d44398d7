#include "media/OpalMediaPatch.h"

#include "MediaTrace.h"
#include "media/OpalMediaStream.h"

#include <algorithm>
#include <cstring>

OpalMediaPatch::OpalMediaPatch(OpalMediaStream &source) : source_(source), sourceFormat_(source.GetMediaFormat()) {}

OpalMediaPatch::~OpalMediaPatch() { Close(); }

bool OpalMediaPatch::AddSink(OpalMediaStream &sink, const RTP_DataFrame::PayloadMapType &map) {
  auto entry = std::make_unique<Sink>();
  entry->stream = &sink;
  entry->payloadMap = map;
  entry->timestamp = 0;
  const OpalMediaFormat &src = source_.GetMediaFormat();
  const OpalMediaFormat &dst = sink.GetMediaFormat();
  if (!(src == dst)) {
    entry->transcoder = OpalTranscoder::Create(src, dst);
    if (!entry->transcoder) {
      OPAL_TRACE(2, "Patch\tNo transcoder from " << src << " to " << dst);
      return false;
    }
    // A coding sink wants whole packets of PCM from the source.
    if (src.IsRawPCM()) source_.SetDataSize(entry->transcoder->GetOptimalDataFrameSize(true));
  }
  OPAL_TRACE(3, "Patch\tAdded sink " << dst << " to source " << src);
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  sink.SetPatch(weak_from_this().lock());
  sinks_.push_back(std::move(entry));
  return true;
}

void OpalMediaPatch::RemoveSink(OpalMediaStream &sink) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (closed_) return;  // the source (and with it this patch's sinks) is gone
  sinks_.erase(std::remove_if(sinks_.begin(), sinks_.end(), [&](const auto &s) { return s->stream == &sink; }),
               sinks_.end());
  // Filters of the sink's format belong to the sink's side (its connection
  // may go away next) unless another sink still has that format.
  const OpalMediaFormat &format = sink.GetMediaFormat();
  if (format == sourceFormat_) return;
  for (auto &s : sinks_)
    if (s->stream->GetMediaFormat() == format) return;
  filters_.erase(std::remove_if(filters_.begin(), filters_.end(),
                                [&](const FilterEntry &f) { return f.stage.IsValid() && f.stage == format; }),
                 filters_.end());
}

bool OpalMediaPatch::HasSinks() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return !sinks_.empty();
}

void OpalMediaPatch::AddFilter(Filter filter, const OpalMediaFormat &stage) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  filters_.push_back(FilterEntry{std::move(filter), stage});
}

bool OpalMediaPatch::Start() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (closed_) return false;
  if (thread_) return true;
  running_ = true;
  thread_ = plat::Thread::Create([this] { Main(); }, "Media Patch", 0, plat::Thread::HighPriority);
  return thread_ != nullptr;
}

void OpalMediaPatch::Close() {
  running_ = false;
  std::unique_ptr<plat::Thread> thread;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    thread = std::move(thread_);
  }
  if (thread) thread->WaitForTermination();
  // Under the lock: a sink in the list is alive until it has removed itself,
  // which it does under this lock.
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  closed_ = true;
  for (auto &s : sinks_) s->stream->SetPatch(nullptr);
  sinks_.clear();
  filters_.clear();
}

void OpalMediaPatch::ApplyFilters(RTP_DataFrame &frame, const OpalMediaFormat &format) {
  for (auto &f : filters_)
    if (!f.stage.IsValid() || f.stage == format) f.filter(frame);
}

bool OpalMediaPatch::WriteToSink(Sink &sink, const RTP_DataFrame &sourceFrame) {
  const OpalMediaFormat &srcFormat = source_.GetMediaFormat();
  const OpalMediaFormat &dstFormat = sink.stream->GetMediaFormat();
  RTP_DataFrame &out = sink.frame;
  out.ClearHeader();
  if (!sink.transcoder) {
    out.SetPayloadSize(sourceFrame.GetPayloadSize());
    if (sourceFrame.GetPayloadSize() > 0)
      std::memcpy(out.GetPayloadPtr(), sourceFrame.GetPayloadPtr(), sourceFrame.GetPayloadSize());
  } else {
    std::vector<std::uint8_t> &coded = sink.coded;
    coded.clear();
    const bool fromRtp = srcFormat.IsTransportable();
    const bool samePayload = unsigned(sourceFrame.GetPayloadType()) == (srcFormat.GetPayloadType() & 0x7f);
    if (sourceFrame.GetPayloadSize() > 0 && (!fromRtp || samePayload)) {
      if (sink.transcoder->Convert(
              std::span<const std::uint8_t>(sourceFrame.GetPayloadPtr(), sourceFrame.GetPayloadSize()), coded))
        sink.decodedOne = true;
    } else if (fromRtp && samePayload && sink.decodedOne) {
      // A packet went missing in a running stream: the decoder conceals it.
      sink.transcoder->ConvertLost(coded);
    } else if (fromRtp && dstFormat.IsRawPCM()) {
      // Nothing to play yet (or an event took the packet's place): silence
      // of one packet time. A decoder is never asked to conceal before it
      // has decoded anything.
      const unsigned ticks = srcFormat.GetFrameTime() * std::max(1u, srcFormat.GetTxFramesPerPacket());
      coded.assign(std::size_t(ticks) * dstFormat.GetClockRate() / std::max(1u, srcFormat.GetClockRate()) * 2, 0);
    }
    if (coded.empty()) return true;
    out.SetPayloadSize(coded.size());
    std::memcpy(out.GetPayloadPtr(), coded.data(), coded.size());
  }
  if (out.GetPayloadSize() == 0 && dstFormat.IsTransportable()) return true;

  // Timestamps count the sink's clock.
  out.SetTimestamp(sink.timestamp);
  if (dstFormat.IsRawPCM()) {
    sink.timestamp += std::uint32_t(out.GetPayloadSize() / 2);
  } else if (dstFormat.GetFrameSize() > 0) {
    sink.timestamp += std::uint32_t(out.GetPayloadSize() / dstFormat.GetFrameSize() * dstFormat.GetFrameTime());
  }
  if (dstFormat.IsTransportable()) {
    auto pt = RTP_DataFrame::PayloadTypes(dstFormat.GetPayloadType());
    auto mapped = sink.payloadMap.find(pt);
    if (mapped != sink.payloadMap.end()) pt = mapped->second;
    out.SetPayloadType(pt);
    out.SetMarker(sink.first);
  }
  sink.first = false;
  ApplyFilters(out, dstFormat);
  return sink.stream->WritePacket(out);
}

void OpalMediaPatch::Main() {
  OPAL_TRACE(4, "Patch\tThread started for " << source_);
  RTP_DataFrame frame;
  while (running_) {
    frame.SetPayloadSize(std::max<std::size_t>(source_.GetDataSize(), 2048));
    if (!source_.ReadPacket(frame)) break;
    if (!running_) break;
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    ApplyFilters(frame, source_.GetMediaFormat());
    for (auto &sink : sinks_) {
      if (WriteToSink(*sink, frame)) continue;
      // A sink being closed is leaving the patch; it takes itself off the list.
      if (!sink->stream->IsOpen()) continue;
      // Its device or file failed: a patch that went on would only read
      // and drop, as fast as the source gives frames.
      OPAL_TRACE(2, "Patch\tWrite to " << *sink->stream << " failed, patch of " << source_ << " stopped");
      running_ = false;
      break;
    }
  }
  OPAL_TRACE(4, "Patch\tThread ended for " << source_);
}
