// RTP and RTCP: data and control frames, the session with its statistics and
// reports, and the session over a pair of UDP sockets (RTP_UDP) with optional
// packet scrambling.
#pragma once

#include "media/OpalJitterBuffer.h"
#include "platform/IntervalTally.h"
#include "platform/NatMethod.h"
#include "platform/Socket.h"
#include "platform/Thread.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class RTP_Session;

// One RTP packet: a fixed header (with any contributing sources and an
// extension) followed by the payload, in one buffer that is larger than the
// packet it holds.
class RTP_DataFrame {
 public:
  enum PayloadTypes : int {
    PCMU = 0,
    G721 = 2,
    GSM = 3,
    G7231 = 4,
    LPC = 7,
    PCMA = 8,
    L16_Mono = 11,
    CN = 13,
    G728 = 15,
    G729 = 18,
    H261 = 31,
    MPV = 32,
    H263 = 34,
    DynamicBase = 96,
    MaxPayloadType = 127,
    IllegalPayloadType = 128
  };
  // Maps the payload type a format has by default to the one a peer uses.
  using PayloadMapType = std::map<PayloadTypes, PayloadTypes>;

  static constexpr std::size_t MinHeaderSize = 12;

  explicit RTP_DataFrame(std::size_t payloadSize = 2048);

  // Back to the header of a new frame (version 2, nothing else set) and no
  // payload; the buffer keeps its room.
  void ClearHeader();

  unsigned GetVersion() const { return (data_[0] >> 6) & 3; }
  bool GetExtension() const { return (data_[0] & 0x10) != 0; }
  bool GetPadding() const { return (data_[0] & 0x20) != 0; }
  bool GetMarker() const { return (data_[1] & 0x80) != 0; }
  void SetMarker(bool m);
  PayloadTypes GetPayloadType() const { return PayloadTypes(data_[1] & 0x7f); }
  void SetPayloadType(PayloadTypes t);
  std::uint16_t GetSequenceNumber() const;
  void SetSequenceNumber(std::uint16_t n);
  std::uint32_t GetTimestamp() const;
  void SetTimestamp(std::uint32_t t);
  std::uint32_t GetSyncSource() const;
  void SetSyncSource(std::uint32_t s);
  unsigned GetContribSrcCount() const { return data_[0] & 0x0f; }

  // Size of the header including contributing sources and any extension.
  std::size_t GetHeaderSize() const;
  std::size_t GetPayloadSize() const { return payloadSize_; }
  // Sets the payload length, growing the buffer when needed.
  void SetPayloadSize(std::size_t size);
  std::uint8_t *GetPayloadPtr() { return data_.data() + GetHeaderSize(); }
  const std::uint8_t *GetPayloadPtr() const { return data_.data() + GetHeaderSize(); }
  // The packet on the wire: header and payload.
  std::size_t GetPacketSize() const { return GetHeaderSize() + payloadSize_; }

  // The whole buffer, which may be larger than the packet.
  std::uint8_t *GetPointer() { return data_.data(); }
  const std::uint8_t *GetPointer() const { return data_.data(); }
  std::size_t GetSize() const { return data_.size(); }
  void SetMinSize(std::size_t size);

  // Reads the header of a packet of the given length just received into the
  // buffer; false when it is not a well-formed RTP version 2 header.
  bool SetPacketSize(std::size_t length);

  // True when the bytes form a plausible RTP version 2 data header.
  static bool IsValidHeader(const std::uint8_t *data, std::size_t length);

 private:
  std::vector<std::uint8_t> data_;
  std::size_t payloadSize_ = 0;
};

// A compound RTCP packet.
class RTP_ControlFrame {
 public:
  enum PayloadTypes {
    e_SenderReport = 200,
    e_ReceiverReport = 201,
    e_SourceDescription = 202,
    e_Goodbye = 203,
    e_ApplDefined = 204
  };

  explicit RTP_ControlFrame(std::size_t size = 2048);

  std::uint8_t *GetPointer() { return data_.data(); }
  const std::uint8_t *GetPointer() const { return data_.data(); }
  std::size_t GetSize() const { return data_.size(); }
  std::size_t GetCompoundSize() const { return compoundSize_; }
  void SetCompoundSize(std::size_t size);

  // True when the bytes start with a plausible RTCP packet header.
  static bool IsValidHeader(const std::uint8_t *data, std::size_t length);

 private:
  std::vector<std::uint8_t> data_;
  std::size_t compoundSize_ = 0;
};

// Receives the statistics of a session; attached to the session, which may own it.
class RTP_UserData {
 public:
  virtual ~RTP_UserData() = default;
  virtual void OnTxStatistics(const RTP_Session &session) const;
  virtual void OnRxStatistics(const RTP_Session &session) const;
};

// The datagrams a session drops: not RTP (or RTCP), from a host other than
// the far end, or of another source than the one the session follows. The
// first after a quiet while is described in full by whoever drops it; the
// rest are counted, and the count is told as one line at the first drop
// after each ReportInterval and when the session closes. So a flood of
// them costs the trace a line per interval, not one each. Any thread may
// count and tell.
class RTP_IgnoredDatagrams {
 public:
  static constexpr std::chrono::seconds ReportInterval{10};

  explicit RTP_IgnoredDatagrams(unsigned sessionId) : sessionId_(sessionId), tally_(ReportInterval) {}

  // Counts one; true when the caller is to describe it.
  bool Note();
  // Tells the count not told yet, if any.
  void Flush();
  // Every datagram counted so far.
  std::uint64_t GetTotal() const { return tally_.GetTotal(); }

 private:
  void Tell(const plat::IntervalTally::Untold &untold) const;

  const unsigned sessionId_;
  plat::IntervalTally tally_;
};

// One RTP session (one media kind of a call): sequence numbers, the sync
// source, statistics, RTCP sender and receiver reports and, for reception,
// an optional jitter buffer.
class RTP_Session {
 public:
  enum SendReceiveStatus { e_ProcessPacket, e_IgnorePacket, e_AbortTransport };

  // What the far end last reported about us, or we about it.
  struct SenderReport {
    std::uint32_t sourceIdentifier = 0;
    std::uint64_t ntpTimestamp = 0;
    std::uint32_t rtpTimestamp = 0;
    std::uint32_t packetsSent = 0;
    std::uint32_t octetsSent = 0;
  };
  struct ReceiverReport {
    std::uint32_t sourceIdentifier = 0;
    unsigned fractionLost = 0;  // in 1/256
    std::int32_t totalLost = 0;
    std::uint32_t lastSequenceNumber = 0;
    std::uint32_t jitter = 0;  // timestamp units
  };

  explicit RTP_Session(unsigned sessionId, RTP_UserData *userData = nullptr, bool autoDeleteUserData = true);
  virtual ~RTP_Session();
  RTP_Session(const RTP_Session &) = delete;
  RTP_Session &operator=(const RTP_Session &) = delete;

  unsigned GetSessionID() const { return sessionId_; }

  // Attaching user data to a session whose streams run is safe; replacing
  // (and so deleting) user data that a running stream may be reporting to is not.
  void SetUserData(RTP_UserData *userData, bool autoDelete = true);
  RTP_UserData *GetUserData() const { return userData_; }

  // Jitter buffer delays in timestamp units (8 per millisecond for 8 kHz
  // audio); a maximum of 0 removes the buffer.
  void SetJitterBufferSize(unsigned minJitterDelay, unsigned maxJitterDelay, unsigned timeUnits = 8);
  unsigned GetJitterBufferSize() const;
  // Reads the frame for the timestamp through the jitter buffer (starting its
  // receive thread "RTP Jitter" on first use); without a buffer reads the
  // next packet directly. With nothing to play (an empty frame) it returns
  // no sooner than one packet time after the previous read, so a reader
  // that nothing else holds back does not spin. False when the session is
  // closed, which also ends such a wait.
  bool ReadBufferedData(std::uint32_t timestamp, RTP_DataFrame &frame);

  // Reads the next data packet (handling control packets on the way).
  virtual bool ReadData(RTP_DataFrame &frame, bool loop = true) = 0;
  virtual bool WriteData(RTP_DataFrame &frame) = 0;
  virtual bool WriteControl(RTP_ControlFrame &frame) = 0;
  // Shuts down reading (waking a reader) or writing.
  virtual void Close(bool reading) = 0;

  // Whether data packets go out. A stream the far end holds (sendonly or
  // inactive, RFC 3264 8.4) keeps its session with sending paused: written
  // packets are dropped unsent and unnumbered, and control packets go on.
  void SetSendEnabled(bool on) { sendEnabled_ = on; }
  bool IsSendEnabled() const { return sendEnabled_; }

  // Sends a sender report (or receiver report when nothing was sent).
  bool SendReport();
  void SetReportInterval(std::chrono::milliseconds interval);
  void SetTxStatisticsInterval(unsigned packets);
  void SetRxStatisticsInterval(unsigned packets);

  // The statistics are kept by the threads that send and receive; these may
  // be read from any thread while they run.
  std::uint32_t GetSyncSourceOut() const { return syncSourceOut_; }  // fixed at construction
  std::uint32_t GetSyncSourceIn() const;
  std::uint32_t GetPacketsSent() const;
  std::uint32_t GetOctetsSent() const;
  std::uint32_t GetPacketsReceived() const;
  std::uint32_t GetOctetsReceived() const;
  std::uint32_t GetPacketsLost() const;
  std::uint32_t GetPacketsOutOfOrder() const;
  std::uint32_t GetJitter() const;  // timestamp units
  unsigned GetReportsReceived() const;
  // Datagrams dropped unused (RTP_IgnoredDatagrams).
  std::uint64_t GetDatagramsIgnored() const { return ignored_.GetTotal(); }
  SenderReport GetLastSenderReport() const;
  ReceiverReport GetLastReceiverReport() const;

 protected:
  SendReceiveStatus OnSendData(RTP_DataFrame &frame);
  SendReceiveStatus OnReceiveData(const RTP_DataFrame &frame);
  SendReceiveStatus OnReceiveControl(const RTP_ControlFrame &frame);
  void MaybeSendReport();
  bool IsReadShutdown() const { return shutdownRead_; }
  bool IsWriteShutdown() const { return shutdownWrite_; }
  void StopJitterBuffer();
  // Ends a read of buffered data that waits out a packet time; called when
  // reading is shut down.
  void WakeBufferedReader();
  // Whether a packet of this sync source is another's than the one the
  // session follows (false while it follows none yet).
  bool IsOtherSource(std::uint32_t syncSource) const;

  unsigned sessionId_;
  RTP_IgnoredDatagrams ignored_;
  std::atomic<bool> shutdownRead_{false};
  std::atomic<bool> shutdownWrite_{false};
  std::atomic<bool> sendEnabled_{true};

 private:
  void BuildReport(RTP_ControlFrame &frame);

  std::atomic<RTP_UserData *> userData_{nullptr};
  bool autoDeleteUserData_ = true;

  mutable std::mutex statsMutex_;
  std::uint32_t syncSourceOut_;
  std::uint16_t lastSentSequence_;
  std::uint32_t lastSentTimestamp_ = 0;
  std::uint32_t syncSourceIn_ = 0;
  bool haveReceived_ = false;
  std::uint16_t expectedSequence_ = 0;
  std::uint32_t sequenceCycles_ = 0;
  std::uint16_t firstSequence_ = 0;
  std::uint16_t highestSequence_ = 0;
  std::uint32_t packetsSent_ = 0, octetsSent_ = 0;
  std::uint32_t packetsReceived_ = 0, octetsReceived_ = 0;
  std::uint32_t packetsLost_ = 0, packetsOutOfOrder_ = 0;
  std::uint32_t jitter_ = 0;  // scaled by 16, as in RFC 3550
  std::int64_t lastTransit_ = 0;
  bool haveTransit_ = false;
  std::uint32_t expectedPrior_ = 0, receivedPrior_ = 0;
  std::uint32_t lastSRMiddle_ = 0;  // middle 32 bits of the last SR's NTP time
  std::chrono::steady_clock::time_point lastSRReceiveTime_{};
  SenderReport lastSenderReport_;
  ReceiverReport lastReceiverReport_;
  unsigned reportsReceived_ = 0;
  unsigned txStatisticsInterval_ = 100, rxStatisticsInterval_ = 100;
  unsigned txStatisticsCount_ = 0, rxStatisticsCount_ = 0;
  std::chrono::milliseconds reportInterval_{12000};
  std::chrono::steady_clock::time_point lastReportTime_;

  void JitterMain();

  std::mutex jitterMutex_;
  unsigned jitterMinMs_ = 0, jitterMaxMs_ = 0, jitterClockRate_ = 8000;
  std::unique_ptr<OpalJitterBuffer> jitterBuffer_;
  std::unique_ptr<plat::Thread> jitterThread_;
  std::condition_variable bufferedReadWake_;
  std::chrono::steady_clock::time_point lastBufferedRead_{};
  OpalJitterBuffer::Packet playedPacket_;  // the reader's, whose buffer each read reuses
};

// An RTP session over UDP: data on an even port, control on the next one.
//
// Scrambling: a session starts plain. When a datagram from the far end (the
// remote address, once it is known) does not show RTP version 2 but does so
// after de-scrambling with the installed scramble function, and is then a
// valid RTP or RTCP header of the source the session follows (any source
// while it follows none yet), the session becomes scrambled for good: every
// packet received afterwards is de-scrambled and every packet sent
// scrambled. A stray datagram that merely de-scrambles into some header
// cannot turn a plain call into noise.
class RTP_UDP : public RTP_Session {
 public:
  // Scrambles (and, being an XOR, de-scrambles) length bytes from in to out.
  using ScrambleFunction = std::function<void(const std::uint8_t *in, std::size_t length, std::uint8_t *out)>;
  // Installs the process-wide scramble function; an empty one disables
  // scrambling (received scrambled packets are then passed on unchanged).
  static void SetScrambleFunction(ScrambleFunction fn);
  static bool HasScrambleFunction();

  explicit RTP_UDP(unsigned sessionId);
  ~RTP_UDP() override;

  // Binds the data and control sockets on the local address to the first
  // free even port from portBase to portMax (0 and 0: any pair the system gives).
  // With a NAT method that is available, the pair comes from it instead and
  // the local address and ports are its public mapping; when it cannot make
  // a pair the plain binds are used.
  bool Open(const plat::Address &localAddress, std::uint16_t portBase, std::uint16_t portMax,
            plat::NatMethod *natMethod = nullptr);

  // One thread at a time reads.
  bool ReadData(RTP_DataFrame &frame, bool loop = true) override;
  bool WriteData(RTP_DataFrame &frame) override;
  bool WriteControl(RTP_ControlFrame &frame) override;
  void Close(bool reading) override;

  plat::Address GetLocalAddress() const { return localAddress_; }
  std::uint16_t GetLocalDataPort() const { return localDataPort_; }
  std::uint16_t GetLocalControlPort() const { return localControlPort_; }
  plat::Address GetRemoteAddress() const;
  std::uint16_t GetRemoteDataPort() const;
  std::uint16_t GetRemoteControlPort() const;

  // Sets where packets go: the data port (the control port is the next one)
  // or the control port alone. False for an unset address.
  bool SetRemoteSocketInfo(const plat::Address &address, std::uint16_t port, bool isDataPort);

  // 0 plain, 1 scrambled.
  int GetScrambleFlag() const { return scramble_; }
  bool IsScrambled() const { return scramble_ != 0; }

 protected:
  // Reads one datagram of the data (or control) socket, which the last wait
  // found readable, into buf; length receives its size.
  SendReceiveStatus ReadDataOrControlPDU(std::uint8_t *buf, std::size_t size, std::size_t &length,
                                         bool fromDataChannel);
  SendReceiveStatus ReadDataPDU(RTP_DataFrame &frame);
  SendReceiveStatus ReadControlPDU();

 private:
  bool SendScrambledOrPlain(plat::UdpSocket &socket, const std::uint8_t *data, std::size_t length,
                            const plat::Address &addr, std::uint16_t port);

  // Set before Open and replaced only by it, so never null.
  std::unique_ptr<plat::UdpSocket> dataSocket_;
  std::unique_ptr<plat::UdpSocket> controlSocket_;
  plat::Address localAddress_;
  std::uint16_t localDataPort_ = 0;
  std::uint16_t localControlPort_ = 0;
  // The data and control sockets as the reading thread keeps them from its
  // first read until it sees reading shut down: one poll, then one read.
  plat::UdpSocketSet readSockets_;

  mutable std::mutex remoteMutex_;
  plat::Address remoteAddress_;
  std::uint16_t remoteDataPort_ = 0;
  std::uint16_t remoteControlPort_ = 0;
  plat::Address remoteTransmitAddress_;  // where packets come from

  std::atomic<int> scramble_{0};
};

// The RTP sessions of one connection, by session id, shared by its streams.
class RTP_SessionManager {
 public:
  RTP_SessionManager() = default;
  ~RTP_SessionManager();
  RTP_SessionManager(const RTP_SessionManager &) = delete;
  RTP_SessionManager &operator=(const RTP_SessionManager &) = delete;

  // The session with that id with one more user, or null.
  RTP_Session *UseSession(unsigned sessionId);
  // Adds a new session with one user; replaces nothing (false when the id is taken).
  bool AddSession(std::unique_ptr<RTP_Session> session);
  // One user less; the last one deletes the session (or every user when clearAll).
  void ReleaseSession(unsigned sessionId, bool clearAll = false);
  RTP_Session *GetSession(unsigned sessionId) const;

 private:
  struct Entry {
    std::unique_ptr<RTP_Session> session;
    unsigned users = 0;
  };
  mutable std::mutex mutex_;
  std::map<unsigned, Entry> sessions_;
};
