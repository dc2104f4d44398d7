/*
 * Carries RTP and RTCP over a pair of UDP sockets, the control port one above the data port, and
 * reads both through one socket set. Datagrams are accepted only from the far end once it is
 * known, and that far end is otherwise learnt from the first packet. A process-wide scramble
 * function, swapped under a shared mutex, can transform every datagram; a session switches to it
 * when a packet without RTP version bits turns into a valid header after descrambling. Reads may
 * pass through a jitter buffer that a thread running JitterMain fills from ReadData, while
 * ReadBufferedData plays from it. Close(true) stops reading and wakes any waiting reader, which
 * lets the destructor join the jitter thread.
 */
#include "media/RTP.h"

#include "MediaTrace.h"
#include "media/OpalJitterBuffer.h"

#include <cerrno>
#include <cstring>
#include <shared_mutex>

namespace {

// Readers and writers on every session scramble under a shared lock at the same time; only
// SetScrambleFunction takes it exclusively.
std::shared_mutex scrambleMutex;
RTP_UDP::ScrambleFunction scrambleFunction;

// Returns false and leaves out untouched when no function is set, so callers fall back to the
// bytes as they came.
bool Scramble(const std::uint8_t *in, std::size_t length, std::uint8_t *out) {
  std::shared_lock lock(scrambleMutex);
  if (!scrambleFunction) return false;
  scrambleFunction(in, length, out);
  return true;
}

// The top two bits hold the version, and the bit pattern 10 means version 2: 0x80 and 0xBF pass,
// 0x40 and 0xC0 do not.
bool HasRtpVersion2(std::uint8_t firstByte) { return (firstByte & 0xC0) == 0x80; }

// The sender's sync source of a valid RTP header (its third word) or RTCP
// header (its second).
std::uint32_t SenderSyncSource(const std::uint8_t *header, bool data) {
  // Big-endian, from bytes 8 to 11 of an RTP header or 4 to 7 of an RTCP header; the caller must
  // have checked the header is valid, so those bytes exist.
  const std::uint8_t *p = header + (data ? 8 : 4);
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

// The order in which a session holds its sockets for reading.
constexpr std::size_t kDataSocket = 0;
// These indices also address the readable array filled by readSockets_.Wait, so they must match
// the order given to Hold in ReadData.
constexpr std::size_t kControlSocket = 1;

// Room for a packet's scrambled or plain copy: on the stack for any packet
// of a usual size, on the heap beyond that.
class ScrambleBuffer {
 public:
  // The heap is used only when the local array is too small: a 1500-byte packet stays on the
  // stack, a 3000-byte one is allocated.
  explicit ScrambleBuffer(std::size_t length) {
    if (length > sizeof local_) heap_.resize(length);
  }
  std::uint8_t *data() { return heap_.empty() ? local_ : heap_.data(); }

 private:
  std::uint8_t local_[2048 + RTP_DataFrame::MinHeaderSize];
  std::vector<std::uint8_t> heap_;
};

}  // namespace

// ---------------------------------------------------------------- jitter buffer of RTP_Session

void RTP_Session::SetJitterBufferSize(unsigned minJitterDelay, unsigned maxJitterDelay, unsigned timeUnits) {
  // timeUnits is clock ticks per millisecond, 8 for an 8 kHz clock when zero is given. With 320
  // and 1600 ticks at 8 this stores 40 ms and 200 ms and a clock rate of 8000.
  if (timeUnits == 0) timeUnits = 8;
  std::lock_guard<std::mutex> lock(jitterMutex_);
  jitterMinMs_ = minJitterDelay / timeUnits;
  jitterMaxMs_ = maxJitterDelay / timeUnits;
  jitterClockRate_ = timeUnits * 1000;
}

// Turns milliseconds back into ticks: 200 ms at 8000 Hz gives 200 * 8 = 1600.
unsigned RTP_Session::GetJitterBufferSize() const {
  return jitterMaxMs_ * (jitterClockRate_ / 1000);
}

// Runs on the jitter thread, copying each frame's header fields and payload into the buffer until
// shutdown or until ReadData fails.
void RTP_Session::JitterMain() {
  RTP_DataFrame frame;
  while (!shutdownRead_) {
    // The previous packet shrank the payload; it is widened again so a read can take up to 2048
    // bytes.
    frame.SetPayloadSize(2048);
    if (!ReadData(frame, true)) break;
    OpalJitterBuffer::PacketHeader header;
    header.sequence = frame.GetSequenceNumber();
    header.timestamp = frame.GetTimestamp();
    header.payloadType = std::uint8_t(frame.GetPayloadType());
    header.marker = frame.GetMarker();
    jitterBuffer_->WriteData(header, frame.GetPayloadPtr(), frame.GetPayloadSize());
  }
  OPAL_TRACE(4, "RTP\tJitter buffer receive thread of session " << sessionId_ << " ended");
}

// On the first call with a nonzero maximum delay, creates the buffer and starts its receive
// thread; with a zero maximum it reads straight from the socket. An empty result is still a true
// return, with an empty frame stamped with the caller's timestamp.
bool RTP_Session::ReadBufferedData(std::uint32_t timestamp, RTP_DataFrame &frame) {
  {
    std::lock_guard<std::mutex> lock(jitterMutex_);
    if (shutdownRead_) return false;
    if (jitterMaxMs_ == 0) {
      // No buffer: straight from the socket.
    } else if (!jitterBuffer_) {
      jitterBuffer_ = std::make_unique<OpalJitterBuffer>(jitterMinMs_, jitterMaxMs_, jitterClockRate_);
      jitterThread_ = plat::Thread::Create([this] { JitterMain(); }, "RTP Jitter");
    }
  }
  if (!jitterBuffer_) return ReadData(frame, true);

  // A member rather than a local, so the packet's payload storage is reused from one call to the
  // next.
  OpalJitterBuffer::Packet &packet = playedPacket_;
  const OpalJitterBuffer::Result result = jitterBuffer_->ReadData(packet);
  if (result != OpalJitterBuffer::Result::Packet) {
    // Nothing to play. A player's sink keeps the pace of real time; when the
    // sink has failed or is gone (a call clearing), the wait here does.
    const auto due = lastBufferedRead_ + jitterBuffer_->GetPacketTime();
    std::unique_lock<std::mutex> lock(jitterMutex_);
    // Waits at most one packet time counted from the previous buffered read, ending early only on
    // shutdown, so an empty buffer paces the caller.
    bufferedReadWake_.wait_until(lock, due, [this] { return shutdownRead_.load(); });
  }
  // The next empty read's deadline counts from here, after any wait.
  lastBufferedRead_ = std::chrono::steady_clock::now();
  if (shutdownRead_) return false;
  if (result != OpalJitterBuffer::Result::Packet) {
    // An empty frame: a lost packet (to be concealed) in the stream's own
    // payload type, or nothing yet (still buffering) as comfort noise.
    frame.SetPayloadSize(0);
    frame.SetTimestamp(timestamp);
    // Lost keeps the payload type the frame already carries from the last packet played; still
    // buffering gives comfort noise.
    frame.SetPayloadType(result == OpalJitterBuffer::Result::Lost ? frame.GetPayloadType() : RTP_DataFrame::CN);
    return true;
  }
  frame.SetPayloadType(RTP_DataFrame::PayloadTypes(packet.payloadType));
  frame.SetSequenceNumber(packet.sequence);
  frame.SetTimestamp(packet.timestamp);
  frame.SetMarker(packet.marker);
  frame.SetPayloadSize(packet.payload.size());
  if (!packet.payload.empty()) std::memcpy(frame.GetPayloadPtr(), packet.payload.data(), packet.payload.size());
  return true;
}

void RTP_Session::WakeBufferedReader() {
  // Under the lock, so that a reader about to wait sees the shutdown first.
  { std::lock_guard<std::mutex> lock(jitterMutex_); }
  bufferedReadWake_.notify_all();
}

// The thread is taken out under the lock but joined outside it, so code that locks jitterMutex_ is
// not held up while the thread ends.
void RTP_Session::StopJitterBuffer() {
  std::unique_ptr<plat::Thread> thread;
  {
    std::lock_guard<std::mutex> lock(jitterMutex_);
    thread = std::move(jitterThread_);
  }
  // Only waits: the thread ends when ReadData fails, which Close(true) brings about by setting
  // shutdownRead_ and closing the sockets.
  if (thread) thread->WaitForTermination();
}

// ---------------------------------------------------------------- RTP_UDP

void RTP_UDP::SetScrambleFunction(ScrambleFunction fn) {
  std::unique_lock lock(scrambleMutex);
  scrambleFunction = std::move(fn);
}

bool RTP_UDP::HasScrambleFunction() {
  std::shared_lock lock(scrambleMutex);
  return static_cast<bool>(scrambleFunction);
}

RTP_UDP::RTP_UDP(unsigned sessionId)
    : RTP_Session(sessionId),
      dataSocket_(std::make_unique<plat::UdpSocket>()),
      controlSocket_(std::make_unique<plat::UdpSocket>()) {}

RTP_UDP::~RTP_UDP() {
  // Reading is shut down first so the jitter thread's ReadData fails and StopJitterBuffer's join
  // can return.
  Close(true);
  Close(false);
  StopJitterBuffer();
}

// Takes a socket pair from the NAT method when it is available and gives one; otherwise binds a
// local pair, an even data port with control on the next port.
bool RTP_UDP::Open(const plat::Address &localAddress, std::uint16_t portBase, std::uint16_t portMax,
                   plat::NatMethod *natMethod) {
  localAddress_ = localAddress;
  if (natMethod != nullptr && natMethod->IsAvailable()) {
    std::unique_ptr<plat::UdpSocket> data, control;
    plat::Address mapped;
    std::uint16_t dataPort = 0, controlPort = 0;
    if (natMethod->CreateSocketPair(data, control) && data && control && data->GetLocalAddress(mapped, dataPort) &&
        control->GetLocalAddress(mapped, controlPort)) {
      dataSocket_ = std::move(data);
      controlSocket_ = std::move(control);
      localAddress_ = mapped;
      localDataPort_ = dataPort;
      localControlPort_ = controlPort;
      OPAL_TRACE(3, "RTP\tSession " << sessionId_ << ", opened through NAT as " << mapped << ':' << dataPort);
      return true;
    }
    OPAL_TRACE(2, "RTP\tSession " << sessionId_ << ", NAT could not give a socket pair, binding locally");
  }
  auto tryPair = [this, &localAddress](unsigned port) {
    // Ports 0 and 1 and 65535 are refused, so port + 1 always fits in 16 bits. If control cannot
    // bind, the data socket is closed so the next try can listen on it again.
    if (port < 2 || port >= 65535 || !dataSocket_->Listen(localAddress, std::uint16_t(port))) return false;
    if (controlSocket_->Listen(localAddress, std::uint16_t(port + 1))) {
      localDataPort_ = std::uint16_t(port);
      localControlPort_ = std::uint16_t(port + 1);
      return true;
    }
    dataSocket_->Close();
    return false;
  };
  if (portBase == 0) {
    // Any even pair: ask the system for a port and try its pair.
    for (int attempt = 0; attempt < 100; ++attempt) {
      plat::UdpSocket probe;
      if (!probe.Listen(localAddress, 0)) break;
      // The system's port is rounded down to even (50001 becomes 50000) and the probe closed so
      // tryPair can bind it; ports below 1024 are passed over. A probe that cannot listen ends the
      // search.
      const unsigned port = probe.GetPort() & ~1u;
      probe.Close();
      if (port >= 1024 && tryPair(port)) return true;
    }
  } else {
    // A maximum below the base means just the pair at the base. The start is rounded down to even:
    // base 5001 and max 5010 try 5000, 5002 and so on up to 5010.
    if (portMax < portBase) portMax = portBase;
    for (unsigned port = portBase & ~1u; port < unsigned(portMax) + 1u; port += 2)
      if (tryPair(port)) return true;
  }
  OPAL_TRACE(1, "RTP\tSession " << sessionId_ << ", no free port pair on " << localAddress << " from "
                                << portBase << " to " << portMax);
  return false;
}

void RTP_UDP::Close(bool reading) {
  if (reading) {
    // exchange runs the shutdown once, however many times Close(true) is called, the destructor's
    // call included.
    if (!shutdownRead_.exchange(true)) {
      OPAL_TRACE(3, "RTP_UDP\tSession " << sessionId_ << ", shutting down read.");
      // Closing the sockets wakes the thread that reads them.
      dataSocket_->Close();
      controlSocket_->Close();
      WakeBufferedReader();
      ignored_.Flush();
    }
  } else {
    if (!shutdownWrite_.exchange(true))
      OPAL_TRACE(3, "RTP_UDP\tSession " << sessionId_ << ", shutting down write.");
  }
}

plat::Address RTP_UDP::GetRemoteAddress() const {
  std::lock_guard<std::mutex> lock(remoteMutex_);
  return remoteAddress_;
}

std::uint16_t RTP_UDP::GetRemoteDataPort() const {
  std::lock_guard<std::mutex> lock(remoteMutex_);
  return remoteDataPort_;
}

std::uint16_t RTP_UDP::GetRemoteControlPort() const {
  std::lock_guard<std::mutex> lock(remoteMutex_);
  return remoteControlPort_;
}

// A data port also sets control to port + 1, which a later control call can change. Clearing the
// transmit address lets the next accepted packet's source become the expected sender.
bool RTP_UDP::SetRemoteSocketInfo(const plat::Address &address, std::uint16_t port, bool isDataPort) {
  if (!address.IsValid() || port == 0) return false;
  OPAL_TRACE(3, "RTP_UDP\tSession " << sessionId_ << ", SetRemoteSocketInfo: " << (isDataPort ? "data" : "control")
                                    << " channel, new=" << address << ':' << port);
  std::lock_guard<std::mutex> lock(remoteMutex_);
  remoteAddress_ = address;
  remoteTransmitAddress_ = plat::Address();  // learnt again from the next packet
  if (isDataPort) {
    remoteDataPort_ = port;
    remoteControlPort_ = std::uint16_t(port + 1);
  } else {
    remoteControlPort_ = port;
  }
  return true;
}

// Reads one datagram from the chosen socket into buf; it is then filtered by sender, descrambled
// when the session needs it, and used to learn the far end. The lock taken below covers all three.
RTP_Session::SendReceiveStatus RTP_UDP::ReadDataOrControlPDU(std::uint8_t *buf, std::size_t size,
                                                             std::size_t &length, bool fromDataChannel) {
  const char *channelName = fromDataChannel ? "Data" : "Control";
  plat::UdpSocket &socket = fromDataChannel ? *dataSocket_ : *controlSocket_;
  plat::Address addr;
  std::uint16_t port = 0;
  std::size_t received = 0;
  if (!readSockets_.ReadFrom(fromDataChannel ? kDataSocket : kControlSocket, buf, size, received, addr, port)) {
    // A read that fails after shutdown or on a closed socket ends the reading loop rather than
    // being retried.
    if (shutdownRead_ || !socket.IsOpen()) return e_AbortTransport;
    // Readable but gone again (a datagram with a bad checksum): wait anew.
    if (const int err = socket.GetErrorNumber(); err == EAGAIN || err == EWOULDBLOCK) return e_IgnorePacket;
    OPAL_TRACE(1, "RTP_UDP\tSession " << sessionId_ << ", " << channelName
                                      << " read error: " << socket.GetErrorText());
    return e_IgnorePacket;
  }
  // A datagram whose reported length exceeds the buffer is dropped, not processed in part.
  if (received > size) {
    if (ignored_.Note())
      OPAL_TRACE(2, "RTP_UDP\tSession " << sessionId_ << ", " << channelName << " PDU of " << received
                                        << " bytes too large, ignored");
    return e_IgnorePacket;
  }
  length = received;

  std::lock_guard<std::mutex> lock(remoteMutex_);

  // Only the far end may change how the session reads: a datagram from any
  // other host is dropped before its bytes are looked at.
  const plat::Address &expected = remoteTransmitAddress_.IsValid() ? remoteTransmitAddress_ : remoteAddress_;
  // With no valid expected address, neither told nor learnt, a datagram from any source is
  // accepted.
  if (expected.IsValid() && expected != addr) {
    if (ignored_.Note())
      OPAL_TRACE(1, "RTP_UDP\tSession " << sessionId_ << ", " << channelName << " PDU from incorrect host, is "
                                        << addr << " should be " << expected);
    return e_IgnorePacket;
  }

  if (length > 0) {
    // Once scrambled, each datagram is descrambled in place; with no function set, the bytes stay
    // as they came.
    if (scramble_) {
      ScrambleBuffer plain(length);
      if (Scramble(buf, length, plain.data())) std::memcpy(buf, plain.data(), length);
    } else if (!HasRtpVersion2(buf[0])) {
      ScrambleBuffer plain(length);
      if (Scramble(buf, length, plain.data())) {
        const bool valid = fromDataChannel ? RTP_DataFrame::IsValidHeader(plain.data(), length)
                                           : RTP_ControlFrame::IsValidHeader(plain.data(), length);
        if (valid && !IsOtherSource(SenderSyncSource(plain.data(), fromDataChannel))) {
          scramble_ = 1;
          std::memcpy(buf, plain.data(), length);
          OPAL_TRACE(3, "RTP_UDP\tSession " << sessionId_ << ", scrambled " << channelName << " PDU from " << addr
                                            << ':' << port << ", session now scrambled");
        }
      }
    }
  }

  // Learn the far end from the first packet when nobody told us.
  if (!remoteAddress_.IsValid()) {
    // Reached only when no address was expected, since any expected address was checked above.
    remoteAddress_ = addr;
    OPAL_TRACE(3, "RTP\tSet remote address from first " << channelName << " PDU from " << addr << ':' << port
                                                         << " XOR=" << int(scramble_));
  }
  if (fromDataChannel) {
    // Ports are filled only while zero, so one given by SetRemoteSocketInfo or learnt earlier is
    // kept.
    if (remoteDataPort_ == 0) remoteDataPort_ = port;
  } else {
    if (remoteControlPort_ == 0) remoteControlPort_ = port;
  }
  // The first accepted source is pinned, and from then on it is preferred over remoteAddress_ when
  // filtering.
  if (!remoteTransmitAddress_.IsValid()) remoteTransmitAddress_ = addr;
  return e_ProcessPacket;
}

RTP_Session::SendReceiveStatus RTP_UDP::ReadDataPDU(RTP_DataFrame &frame) {
  // Room for a 2048-byte payload after the smallest RTP header.
  frame.SetMinSize(2048 + RTP_DataFrame::MinHeaderSize);
  std::size_t length = 0;
  const SendReceiveStatus status = ReadDataOrControlPDU(frame.GetPointer(), frame.GetSize(), length, true);
  if (status != e_ProcessPacket) return status;
  // SetPacketSize refuses a length that does not make an RTP packet; such a datagram is ignored,
  // not aborted.
  if (!frame.SetPacketSize(length)) {
    if (ignored_.Note())
      OPAL_TRACE(2, "RTP_UDP\tSession " << sessionId_ << ", received data packet of " << length
                                        << " bytes is not RTP, ignored");
    return e_IgnorePacket;
  }
  return OnReceiveData(frame);
}

RTP_Session::SendReceiveStatus RTP_UDP::ReadControlPDU() {
  // Room for 2048 bytes; the compound size is set afterwards from what was received.
  RTP_ControlFrame frame(2048);
  std::size_t length = 0;
  const SendReceiveStatus status = ReadDataOrControlPDU(frame.GetPointer(), frame.GetSize(), length, false);
  if (status != e_ProcessPacket) return status;
  if (!RTP_ControlFrame::IsValidHeader(frame.GetPointer(), length)) {
    if (ignored_.Note())
      OPAL_TRACE(2, "RTP_UDP\tSession " << sessionId_ << ", received control packet of " << length
                                        << " bytes is not RTCP, ignored");
    return e_IgnorePacket;
  }
  frame.SetCompoundSize(length);
  return OnReceiveControl(frame);
}

// With loop true, blocks until a data frame is processed or reading ends; with loop false, looks
// once without waiting. Control packets that arrive meanwhile are handled on the way and end the
// call only on abort.
bool RTP_UDP::ReadData(RTP_DataFrame &frame, bool loop) {
  do {
    // The first call holds both sockets in the kDataSocket, kControlSocket order; after shutdown
    // they are released.
    if (shutdownRead_ ||
        (!readSockets_.IsHeld() && !readSockets_.Hold({dataSocket_.get(), controlSocket_.get()}))) {
      // Shut down or closed: the sockets are let go, so their descriptors close.
      readSockets_.Release();
      return false;
    }
    bool readable[plat::UdpSocketSet::MaxSockets];
    // A timeout of -1 waits without end, and 0 only polls.
    switch (readSockets_.Wait(readable, loop ? -1 : 0)) {
      case plat::UdpSocketSet::WaitResult::Ready: break;
      case plat::UdpSocketSet::WaitResult::Closed: readSockets_.Release(); return false;
      case plat::UdpSocketSet::WaitResult::TimedOut:
      case plat::UdpSocketSet::WaitResult::Failed:
        if (!loop) return false;
        continue;
    }
    // Control is read first, so an RTCP packet that wakes the wait together with data is handled
    // before the data frame is returned.
    if (readable[kControlSocket] && ReadControlPDU() == e_AbortTransport) return false;
    if (readable[kDataSocket]) {
      switch (ReadDataPDU(frame)) {
        case e_ProcessPacket: return true;
        case e_AbortTransport: return false;
        case e_IgnorePacket: break;
      }
    }
  } while (loop);
  return false;
}

bool RTP_UDP::SendScrambledOrPlain(plat::UdpSocket &socket, const std::uint8_t *data, std::size_t length,
                                   const plat::Address &addr, std::uint16_t port) {
  if (scramble_) {
    // The frame itself stays plain; exactly the bytes sent are scrambled, so
    // an odd length ends with the tail key just as the far end expects.
    ScrambleBuffer scrambled(length);
    if (Scramble(data, length, scrambled.data())) return socket.WriteTo(scrambled.data(), length, addr, port);
  }
  return socket.WriteTo(data, length, addr, port);
}

// Returns true without sending when there is no destination yet or when the far end keeps
// refusing; false on write shutdown, abort or another socket error.
bool RTP_UDP::WriteData(RTP_DataFrame &frame) {
  if (shutdownWrite_) {
    OPAL_TRACE(3, "RTP_UDP\tSession " << sessionId_ << ", write shutdown.");
    return false;
  }
  plat::Address addr;
  std::uint16_t port = 0;
  {
    std::lock_guard<std::mutex> lock(remoteMutex_);
    addr = remoteAddress_;
    port = remoteDataPort_;
  }
  // Nowhere to send to yet: not an error.
  if (!addr.IsValid() || port == 0) return true;

  switch (OnSendData(frame)) {
    case e_ProcessPacket: break;
    case e_IgnorePacket:
      // A held stream still reports (RFC 3264 8.4).
      if (!sendEnabled_) MaybeSendReport();
      return true;
    case e_AbortTransport: return false;
  }

  // ECONNREFUSED means the remote port is not listening yet, so the send is retried, up to 10
  // times; after that the frame is dropped but true is returned. Reports are considered only after
  // a send succeeds.
  for (int retry = 0; retry < 10; ++retry) {
    if (SendScrambledOrPlain(*dataSocket_, frame.GetPointer(), frame.GetPacketSize(), addr, port)) {
      MaybeSendReport();
      return true;
    }
    if (dataSocket_->GetErrorNumber() != ECONNREFUSED) {
      OPAL_TRACE(1, "RTP_UDP\tSession " << sessionId_ << ", write error on data port: "
                                        << dataSocket_->GetErrorText());
      return false;
    }
    OPAL_TRACE(2, "RTP_UDP\tSession " << sessionId_ << ", data port on remote not ready.");
  }
  return true;
}

bool RTP_UDP::WriteControl(RTP_ControlFrame &frame) {
  plat::Address addr;
  std::uint16_t port = 0;
  {
    std::lock_guard<std::mutex> lock(remoteMutex_);
    addr = remoteAddress_;
    port = remoteControlPort_;
  }
  if (!addr.IsValid() || port == 0) return true;
  // Retries on refusal as WriteData does, and also returns true after ten refusals or when there
  // is nowhere to send.
  for (int retry = 0; retry < 10; ++retry) {
    if (SendScrambledOrPlain(*controlSocket_, frame.GetPointer(), frame.GetCompoundSize(), addr, port)) return true;
    if (controlSocket_->GetErrorNumber() != ECONNREFUSED) {
      OPAL_TRACE(1, "RTP_UDP\tSession " << sessionId_ << ", write error on control port: "
                                        << controlSocket_->GetErrorText());
      return false;
    }
    OPAL_TRACE(2, "RTP_UDP\tSession " << sessionId_ << ", control port on remote not ready.");
  }
  return true;
}
