/*
 * Implements RTP data and control packets over byte buffers, plus the per-stream session state
 * that numbers outgoing packets, checks incoming ones and exchanges RTCP reports. Both frame types
 * keep the whole packet in a vector, track the payload or compound size beside it, and validate
 * headers before trusting sizes. RTP_Session stamps and counts sent frames, latches the first
 * incoming SSRC and tracks loss, reordering and jitter. It builds sender or receiver reports with
 * a CNAME and reads peers' reports. Statistics share statsMutex_, while user callbacks and report
 * sending run outside it. RTP_SessionManager owns sessions by ID with a user count.
 */
#include "media/RTP.h"

#include "MediaTrace.h"
#include "media/OpalJitterBuffer.h"

#include <algorithm>
#include <cstring>
#include <iomanip>
#include <random>

namespace {

// The Get and Put helpers read and write 16- and 32-bit values in big-endian network order.
std::uint16_t Get16(const std::uint8_t *p) { return std::uint16_t((p[0] << 8) | p[1]); }
std::uint32_t Get32(const std::uint8_t *p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}
void Put16(std::uint8_t *p, std::uint16_t v) {
  p[0] = std::uint8_t(v >> 8);
  p[1] = std::uint8_t(v);
}
void Put32(std::uint8_t *p, std::uint32_t v) {
  p[0] = std::uint8_t(v >> 24);
  p[1] = std::uint8_t(v >> 16);
  p[2] = std::uint8_t(v >> 8);
  p[3] = std::uint8_t(v);
}

// One generator serves all callers; it is seeded once from random_device and guarded by a mutex.
std::uint32_t RandomWord() {
  static std::mutex m;
  static std::mt19937 gen{std::random_device{}()};
  std::lock_guard<std::mutex> lock(m);
  return gen();
}

// NTP time (seconds since 1900 in the high word) of a wall-clock moment.
std::uint64_t NtpNow() {
  using namespace std::chrono;
  const auto since = system_clock::now().time_since_epoch();
  const auto secs = duration_cast<seconds>(since);
  const auto frac = duration_cast<nanoseconds>(since - secs).count();
  // 2208988800 is the number of seconds from the NTP start in 1900 to the Unix epoch.
  const std::uint64_t ntpSecs = std::uint64_t(secs.count()) + 2208988800ULL;
  // The fraction scales nanoseconds to units of 1/2^32 s, so 500000000 ns gives 2^31.
  return (ntpSecs << 32) | std::uint64_t((std::uint64_t(frac) << 32) / 1000000000ULL);
}

}  // namespace

// ---------------------------------------------------------------- RTP_DataFrame

RTP_DataFrame::RTP_DataFrame(std::size_t payloadSize) : data_(MinHeaderSize + payloadSize, 0) {
  // Byte 0 carries the version in its top two bits; 0x80 means version 2 with no padding, no
  // extension and no CSRCs.
  data_[0] = 0x80;  // version 2
  payloadSize_ = payloadSize;
}

// Zeroes the 12 fixed bytes, so marker, type, sequence, timestamp and SSRC become 0; the buffer
// keeps its size.
void RTP_DataFrame::ClearHeader() {
  std::fill_n(data_.begin(), MinHeaderSize, std::uint8_t{0});
  data_[0] = 0x80;  // version 2
  payloadSize_ = 0;
}

void RTP_DataFrame::SetMarker(bool m) {
  // Byte 1 holds the marker in bit 0x80 and the payload type in the low 7 bits; each setter keeps
  // the other part.
  data_[1] = std::uint8_t(m ? (data_[1] | 0x80) : (data_[1] & 0x7f));
}

void RTP_DataFrame::SetPayloadType(PayloadTypes t) {
  data_[1] = std::uint8_t((data_[1] & 0x80) | (int(t) & 0x7f));
}

std::uint16_t RTP_DataFrame::GetSequenceNumber() const { return Get16(&data_[2]); }
void RTP_DataFrame::SetSequenceNumber(std::uint16_t n) { Put16(&data_[2], n); }
std::uint32_t RTP_DataFrame::GetTimestamp() const { return Get32(&data_[4]); }
void RTP_DataFrame::SetTimestamp(std::uint32_t t) { Put32(&data_[4], t); }
std::uint32_t RTP_DataFrame::GetSyncSource() const { return Get32(&data_[8]); }
void RTP_DataFrame::SetSyncSource(std::uint32_t s) { Put32(&data_[8], s); }

std::size_t RTP_DataFrame::GetHeaderSize() const {
  // 12 bytes plus 4 per CSRC, plus the extension header and its length in 32-bit words when the X
  // bit is set. Two CSRCs and a one-word extension give 12 + 8 + 4 + 4 = 28. The result is clamped
  // to the buffer size.
  std::size_t size = MinHeaderSize + 4 * GetContribSrcCount();
  if (GetExtension() && size + 4 <= data_.size()) size += 4 + 4 * std::size_t(Get16(&data_[size + 2]));
  return std::min(size, data_.size());
}

void RTP_DataFrame::SetMinSize(std::size_t size) {
  // Only grows the buffer, never shrinks it.
  if (data_.size() < size) data_.resize(size, 0);
}

void RTP_DataFrame::SetPayloadSize(std::size_t size) {
  SetMinSize(GetHeaderSize() + size);
  payloadSize_ = size;
}

// Checks for version 2 and that the CSRCs, the extension and the padding all fit within length.
// The padding count is the last byte and must be nonzero.
bool RTP_DataFrame::IsValidHeader(const std::uint8_t *data, std::size_t length) {
  if (length < MinHeaderSize || (data[0] & 0xC0) != 0x80) return false;
  // Payload types 72 to 76 collide with RTCP packet types.
  const int pt = data[1] & 0x7f;
  if (pt >= 72 && pt <= 76) return false;
  std::size_t header = MinHeaderSize + 4 * std::size_t(data[0] & 0x0f);
  if (data[0] & 0x10) {
    if (header + 4 > length) return false;
    header += 4 + 4 * std::size_t(Get16(data + header + 2));
  }
  if (header > length) return false;
  if (data[0] & 0x20) {
    const std::size_t pad = data[length - 1];
    if (pad == 0 || header + pad > length) return false;
  }
  return true;
}

// length is the number of bytes actually received into the buffer. The payload is what remains
// after the header and padding, and an invalid packet leaves payloadSize_ at 0.
bool RTP_DataFrame::SetPacketSize(std::size_t length) {
  if (length > data_.size() || !IsValidHeader(data_.data(), length)) {
    payloadSize_ = 0;
    return false;
  }
  std::size_t payload = length - GetHeaderSize();
  if (GetPadding()) payload -= data_[length - 1];
  payloadSize_ = payload;
  return true;
}

// ---------------------------------------------------------------- RTP_ControlFrame

RTP_ControlFrame::RTP_ControlFrame(std::size_t size) : data_(size, 0) {}

void RTP_ControlFrame::SetCompoundSize(std::size_t size) {
  if (data_.size() < size) data_.resize(size, 0);
  compoundSize_ = size;
}

// Requires at least 8 bytes, version 2, a packet type from sender report to application-defined,
// and a first part whose length field (in 32-bit words, minus one) fits within length.
bool RTP_ControlFrame::IsValidHeader(const std::uint8_t *data, std::size_t length) {
  if (length < 8 || (data[0] & 0xC0) != 0x80) return false;
  if (data[1] < e_SenderReport || data[1] > e_ApplDefined) return false;
  return 4 * (std::size_t(Get16(data + 2)) + 1) <= length;
}

// ---------------------------------------------------------------- RTP_UserData

void RTP_UserData::OnTxStatistics(const RTP_Session &) const {}
void RTP_UserData::OnRxStatistics(const RTP_Session &) const {}

// ---------------------------------------------------------------- RTP_IgnoredDatagrams

bool RTP_IgnoredDatagrams::Note() {
  // The tally decides whether this datagram gets a detailed trace, and may hand back a count of
  // skipped ones to summarise through Tell.
  std::optional<plat::IntervalTally::Untold> untold;
  const bool describe = tally_.Note(untold);
  if (untold) Tell(*untold);
  return describe;
}

void RTP_IgnoredDatagrams::Flush() {
  if (const auto untold = tally_.Flush()) Tell(*untold);
}

void RTP_IgnoredDatagrams::Tell(const plat::IntervalTally::Untold &untold) const {
  OPAL_TRACE(2, "RTP\tSession " << sessionId_ << ", " << untold.count
                                << " more datagrams ignored (not RTP, or not from the far end) in "
                                << std::fixed << std::setprecision(1) << untold.seconds << " s");
}

// ---------------------------------------------------------------- RTP_Session

RTP_Session::RTP_Session(unsigned sessionId, RTP_UserData *userData, bool autoDeleteUserData)
    : sessionId_(sessionId),
      ignored_(sessionId),
      userData_(userData),
      autoDeleteUserData_(autoDeleteUserData),
      syncSourceOut_(RandomWord()),
      lastSentSequence_(std::uint16_t(RandomWord())),
      lastReportTime_(std::chrono::steady_clock::now()) {}

// Prints any ignored count still pending, then deletes the user data only when the session owns
// it.
RTP_Session::~RTP_Session() {
  ignored_.Flush();
  if (autoDeleteUserData_) delete userData_.load();
}

bool RTP_Session::IsOtherSource(std::uint32_t syncSource) const {
  std::lock_guard<std::mutex> lock(statsMutex_);
  return haveReceived_ && syncSource != syncSourceIn_;
}

void RTP_Session::SetUserData(RTP_UserData *userData, bool autoDelete) {
  // The old object is deleted under the previous ownership flag, and is not deleted when the same
  // pointer is set again.
  RTP_UserData *old = userData_.exchange(userData);
  if (old != userData && autoDeleteUserData_) delete old;
  autoDeleteUserData_ = autoDelete;
}

void RTP_Session::SetReportInterval(std::chrono::milliseconds interval) {
  std::lock_guard<std::mutex> lock(statsMutex_);
  reportInterval_ = interval;
}

void RTP_Session::SetTxStatisticsInterval(unsigned packets) {
  std::lock_guard<std::mutex> lock(statsMutex_);
  // Zero is raised to 1, so each packet then triggers a callback.
  txStatisticsInterval_ = packets ? packets : 1;
}

void RTP_Session::SetRxStatisticsInterval(unsigned packets) {
  std::lock_guard<std::mutex> lock(statsMutex_);
  rxStatisticsInterval_ = packets ? packets : 1;
}

// One statistic read under the lock its writers hold.
template <typename T>
static T ReadStatistic(std::mutex &mutex, const T &value) {
  std::lock_guard<std::mutex> lock(mutex);
  return value;
}

std::uint32_t RTP_Session::GetSyncSourceIn() const { return ReadStatistic(statsMutex_, syncSourceIn_); }
std::uint32_t RTP_Session::GetPacketsSent() const { return ReadStatistic(statsMutex_, packetsSent_); }
std::uint32_t RTP_Session::GetOctetsSent() const { return ReadStatistic(statsMutex_, octetsSent_); }
std::uint32_t RTP_Session::GetPacketsReceived() const { return ReadStatistic(statsMutex_, packetsReceived_); }
std::uint32_t RTP_Session::GetOctetsReceived() const { return ReadStatistic(statsMutex_, octetsReceived_); }
std::uint32_t RTP_Session::GetPacketsLost() const { return ReadStatistic(statsMutex_, packetsLost_); }
std::uint32_t RTP_Session::GetPacketsOutOfOrder() const { return ReadStatistic(statsMutex_, packetsOutOfOrder_); }
// jitter_ is kept scaled by 16, so the shift gives timestamp units.
std::uint32_t RTP_Session::GetJitter() const { return ReadStatistic(statsMutex_, jitter_) >> 4; }
unsigned RTP_Session::GetReportsReceived() const { return ReadStatistic(statsMutex_, reportsReceived_); }

RTP_Session::SenderReport RTP_Session::GetLastSenderReport() const {
  return ReadStatistic(statsMutex_, lastSenderReport_);
}

RTP_Session::ReceiverReport RTP_Session::GetLastReceiverReport() const {
  return ReadStatistic(statsMutex_, lastReceiverReport_);
}

RTP_Session::SendReceiveStatus RTP_Session::OnSendData(RTP_DataFrame &frame) {
  // Sequence numbers start from a random value and wrap at 65535 through the 16-bit type.
  if (!sendEnabled_) return e_IgnorePacket;
  bool report = false;
  {
    std::lock_guard<std::mutex> lock(statsMutex_);
    frame.SetSyncSource(syncSourceOut_);
    frame.SetSequenceNumber(++lastSentSequence_);
    lastSentTimestamp_ = frame.GetTimestamp();
    ++packetsSent_;
    octetsSent_ += std::uint32_t(frame.GetPayloadSize());
    if (++txStatisticsCount_ >= txStatisticsInterval_) {
      txStatisticsCount_ = 0;
      report = true;
    }
  }
  // The callback runs after the lock is released, so it may read statistics through the getters
  // above without deadlocking.
  if (RTP_UserData *data = userData_.load(); report && data) data->OnTxStatistics(*this);
  return e_ProcessPacket;
}

RTP_Session::SendReceiveStatus RTP_Session::OnReceiveData(const RTP_DataFrame &frame) {
  bool report = false;
  {
    std::lock_guard<std::mutex> lock(statsMutex_);
    const std::uint16_t seq = frame.GetSequenceNumber();
    // The first packet latches the source, the sequence base and the next expected number; later
    // packets from another SSRC are ignored.
    if (!haveReceived_) {
      haveReceived_ = true;
      syncSourceIn_ = frame.GetSyncSource();
      firstSequence_ = highestSequence_ = seq;
      expectedSequence_ = std::uint16_t(seq + 1);
    } else if (frame.GetSyncSource() != syncSourceIn_) {
      if (ignored_.Note())
        OPAL_TRACE(2, "RTP\tSession " << sessionId_ << ", packet from SSRC " << frame.GetSyncSource()
                                      << " ignored, expecting SSRC " << syncSourceIn_);
      return e_IgnorePacket;
    } else if (seq == expectedSequence_) {
      expectedSequence_ = std::uint16_t(seq + 1);
      // A number lower than the highest seen means the 16-bit sequence wrapped, such as 65535
      // followed by 0, so the cycle count rises.
      if (seq < highestSequence_) ++sequenceCycles_;
      highestSequence_ = seq;
    } else {
      // The signed 16-bit difference handles wrap: expected 65534 and seq 2 give a delta of 4, so
      // four packets count as lost.
      const std::int16_t delta = std::int16_t(seq - expectedSequence_);
      if (delta > 0) {
        packetsLost_ += std::uint32_t(delta);
        expectedSequence_ = std::uint16_t(seq + 1);
        if (seq < highestSequence_) ++sequenceCycles_;
        highestSequence_ = seq;
      } else {
        // A delta of zero or less is a duplicate or a late packet.
        ++packetsOutOfOrder_;
        if (packetsLost_ > 0) --packetsLost_;  // a late packet is not lost after all
      }
    }
    ++packetsReceived_;
    octetsReceived_ += std::uint32_t(frame.GetPayloadSize());

    // Interarrival jitter of RFC 3550, arrival time in 8 kHz units.
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    // Microseconds divided by 125 give units of 1/8000 s.
    const std::int64_t arrival = std::chrono::duration_cast<std::chrono::microseconds>(now).count() / 125;
    const std::int64_t transit = arrival - std::int64_t(frame.GetTimestamp());
    if (haveTransit_) {
      std::int64_t d = transit - lastTransit_;
      if (d < 0) d = -d;
      // With the next line, this applies J += (|D| - J) / 16 with jitter_ holding 16 * J, rounded,
      // and split so the unsigned value never goes negative. jitter_ 160 and d 26 add 26 - 10 =
      // 16.
      jitter_ += std::uint32_t(std::max<std::int64_t>(0, d - ((std::int64_t(jitter_) + 8) >> 4)));
      if (d < ((std::int64_t(jitter_) + 8) >> 4)) jitter_ -= std::uint32_t(((std::int64_t(jitter_) + 8) >> 4) - d);
    }
    lastTransit_ = transit;
    haveTransit_ = true;

    if (++rxStatisticsCount_ >= rxStatisticsInterval_) {
      rxStatisticsCount_ = 0;
      report = true;
    }
  }
  if (RTP_UserData *data = userData_.load(); report && data) data->OnRxStatistics(*this);
  MaybeSendReport();
  return e_ProcessPacket;
}

// The last report time is updated under the lock before sending, so of two concurrent callers only
// one sends per interval.
void RTP_Session::MaybeSendReport() {
  {
    std::lock_guard<std::mutex> lock(statsMutex_);
    const auto now = std::chrono::steady_clock::now();
    if (now - lastReportTime_ < reportInterval_) return;
    lastReportTime_ = now;
  }
  SendReport();
}

void RTP_Session::BuildReport(RTP_ControlFrame &frame) {
  std::lock_guard<std::mutex> lock(statsMutex_);
  std::uint8_t *p = frame.GetPointer();
  // A sender report once anything was sent, otherwise a receiver report; it holds one report block
  // once anything was received.
  const bool sender = packetsSent_ > 0;
  const int blocks = haveReceived_ ? 1 : 0;
  // 28 bytes of SR header and sender info or 8 bytes of RR header, plus 24 per block; the extra 20
  // bytes are the SDES part. An SR with a block is 52 bytes, with a length field of 52 / 4 - 1 =
  // 12 and a compound size of 72.
  std::size_t len = sender ? 28 : 8;
  len += 24 * std::size_t(blocks);
  frame.SetCompoundSize(len + 20);
  // SetCompoundSize can reallocate the buffer, so the pointer is fetched again.
  p = frame.GetPointer();
  std::memset(p, 0, len + 20);
  p[0] = std::uint8_t(0x80 | blocks);
  p[1] = std::uint8_t(sender ? RTP_ControlFrame::e_SenderReport : RTP_ControlFrame::e_ReceiverReport);
  Put16(p + 2, std::uint16_t(len / 4 - 1));
  Put32(p + 4, syncSourceOut_);
  std::size_t off = 8;
  if (sender) {
    const std::uint64_t ntp = NtpNow();
    Put32(p + 8, std::uint32_t(ntp >> 32));
    Put32(p + 12, std::uint32_t(ntp));
    Put32(p + 16, lastSentTimestamp_);
    Put32(p + 20, packetsSent_);
    Put32(p + 24, octetsSent_);
    off = 28;
  }
  if (blocks) {
    // Extended highest sequence: the wrap count goes in the high 16 bits.
    const std::uint32_t extendedMax = (sequenceCycles_ << 16) | highestSequence_;
    const std::uint32_t expected = extendedMax - firstSequence_ + 1;
    const std::uint32_t expectedInterval = expected - expectedPrior_;
    const std::uint32_t receivedInterval = packetsReceived_ - receivedPrior_;
    expectedPrior_ = expected;
    receivedPrior_ = packetsReceived_;
    const std::int64_t lostInterval = std::int64_t(expectedInterval) - std::int64_t(receivedInterval);
    unsigned fraction = 0;
    // Fraction lost since the previous report, in units of 1/256: 5 lost out of 100 expected gives
    // 1280 / 100 = 12. A negative loss caused by duplicates reports 0.
    if (expectedInterval != 0 && lostInterval > 0) fraction = unsigned((lostInterval << 8) / expectedInterval);
    Put32(p + off, syncSourceIn_);
    p[off + 4] = std::uint8_t(std::min(fraction, 255u));
    // Cumulative loss is a 24-bit field, so it saturates at 0x7fffff.
    const std::uint32_t lost = std::min<std::uint32_t>(packetsLost_, 0x7fffff);
    p[off + 5] = std::uint8_t(lost >> 16);
    p[off + 6] = std::uint8_t(lost >> 8);
    p[off + 7] = std::uint8_t(lost);
    Put32(p + off + 8, extendedMax);
    Put32(p + off + 12, jitter_ >> 4);
    // LSR echoes the middle 32 bits of the last received SR's NTP time. DLSR is the delay since
    // then in units of 1/65536 s, so 0.5 s gives 32768. Both stay 0 until an SR has arrived.
    Put32(p + off + 16, lastSRMiddle_);
    std::uint32_t dlsr = 0;
    if (lastSRMiddle_ != 0) {
      const auto since = std::chrono::steady_clock::now() - lastSRReceiveTime_;
      dlsr = std::uint32_t(std::chrono::duration_cast<std::chrono::microseconds>(since).count() * 65536 / 1000000);
    }
    Put32(p + off + 20, dlsr);
    off += 24;
  }
  // SDES with a CNAME, which every compound packet carries.
  std::uint8_t *s = p + off;
  s[0] = 0x81;
  s[1] = RTP_ControlFrame::e_SourceDescription;
  // A length of 4 words is 20 bytes: the SSRC, CNAME item type 1, its length of 8 and 8 bytes of
  // text.
  Put16(s + 2, 4);
  Put32(s + 4, syncSourceOut_);
  s[8] = 1;  // CNAME
  s[9] = 8;
  std::memcpy(s + 10, "tallix@0", 8);
  // s[18], s[19]: end of items and padding, already zero
}

bool RTP_Session::SendReport() {
  RTP_ControlFrame frame;
  BuildReport(frame);
  return WriteControl(frame);
}

// Walks the compound packet part by part using each part's length word, and skips fewer than 4
// trailing bytes. A bad version, or a part running past the end, returns e_IgnorePacket, but parts
// read before it are already applied.
RTP_Session::SendReceiveStatus RTP_Session::OnReceiveControl(const RTP_ControlFrame &frame) {
  const std::uint8_t *p = frame.GetPointer();
  std::size_t remaining = frame.GetCompoundSize();
  while (remaining >= 4) {
    if ((p[0] & 0xC0) != 0x80) {
      if (ignored_.Note()) OPAL_TRACE(2, "RTP\tSession " << sessionId_ << ", control packet with a bad part");
      return e_IgnorePacket;
    }
    const std::size_t len = 4 * (std::size_t(Get16(p + 2)) + 1);
    if (len > remaining) {
      if (ignored_.Note()) OPAL_TRACE(2, "RTP\tSession " << sessionId_ << ", control packet truncated");
      return e_IgnorePacket;
    }
    const unsigned count = p[0] & 0x1f;
    const std::uint8_t *blocks = nullptr;
    // The lock covers one part and is released at the end of each iteration.
    std::lock_guard<std::mutex> lock(statsMutex_);
    if (p[1] == RTP_ControlFrame::e_SenderReport && len >= 28) {
      lastSenderReport_.sourceIdentifier = Get32(p + 4);
      lastSenderReport_.ntpTimestamp = (std::uint64_t(Get32(p + 8)) << 32) | Get32(p + 12);
      lastSenderReport_.rtpTimestamp = Get32(p + 16);
      lastSenderReport_.packetsSent = Get32(p + 20);
      lastSenderReport_.octetsSent = Get32(p + 24);
      // Kept for the LSR and DLSR fields of the next report this session builds.
      lastSRMiddle_ = std::uint32_t(lastSenderReport_.ntpTimestamp >> 16);
      lastSRReceiveTime_ = std::chrono::steady_clock::now();
      ++reportsReceived_;
      blocks = p + 28;
    } else if (p[1] == RTP_ControlFrame::e_ReceiverReport && len >= 8) {
      ++reportsReceived_;
      blocks = p + 8;
    }
    if (blocks) {
      // Only blocks about this session's own SSRC are stored. Their count comes from the low 5
      // bits of byte 0 and is bounded by the part length.
      for (unsigned i = 0; i < count && blocks + 24 <= p + len; ++i, blocks += 24) {
        if (Get32(blocks) != syncSourceOut_) continue;
        lastReceiverReport_.sourceIdentifier = Get32(p + 4);
        lastReceiverReport_.fractionLost = blocks[4];
        std::int32_t lost = (std::int32_t(blocks[5]) << 16) | (std::int32_t(blocks[6]) << 8) | blocks[7];
        // Sign-extends the 24-bit cumulative loss, so 0xffffff becomes -1.
        if (lost & 0x800000) lost -= 0x1000000;
        lastReceiverReport_.totalLost = lost;
        lastReceiverReport_.lastSequenceNumber = Get32(blocks + 8);
        lastReceiverReport_.jitter = Get32(blocks + 12);
      }
    }
    p += len;
    remaining -= len;
  }
  return e_ProcessPacket;
}

// ---------------------------------------------------------------- RTP_SessionManager

RTP_SessionManager::~RTP_SessionManager() {
  // Sessions are moved out under the lock and closed after it is released.
  std::map<unsigned, Entry> gone;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    gone.swap(sessions_);
  }
  for (auto &[id, e] : gone) {
    e.session->Close(true);
    e.session->Close(false);
  }
}

// Each successful call adds one user, which ReleaseSession is expected to balance.
RTP_Session *RTP_SessionManager::UseSession(unsigned sessionId) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = sessions_.find(sessionId);
  if (it == sessions_.end()) return nullptr;
  ++it->second.users;
  return it->second.session.get();
}

bool RTP_SessionManager::AddSession(std::unique_ptr<RTP_Session> session) {
  if (!session) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  const unsigned id = session->GetSessionID();
  // An ID already present is refused; a new session starts with one user.
  if (sessions_.count(id)) return false;
  sessions_[id] = Entry{std::move(session), 1};
  return true;
}

// Drops one user. The last user, or clearAll, removes the session and closes it outside the lock.
void RTP_SessionManager::ReleaseSession(unsigned sessionId, bool clearAll) {
  std::unique_ptr<RTP_Session> gone;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = sessions_.find(sessionId);
    if (it == sessions_.end()) return;
    if (!clearAll && it->second.users > 1) {
      --it->second.users;
      return;
    }
    gone = std::move(it->second.session);
    sessions_.erase(it);
  }
  gone->Close(true);
  gone->Close(false);
}

// Looks up a session without adding a user.
RTP_Session *RTP_SessionManager::GetSession(unsigned sessionId) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = sessions_.find(sessionId);
  return it == sessions_.end() ? nullptr : it->second.session.get();
}
