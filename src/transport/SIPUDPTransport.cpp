#include "transport/SIPUDPTransport.h"

#include "parser/ProtocolDefaults.h"
#include "parser/SIPMessage.h"
#include "parser/Scramble.h"
#include "parser/SIPHeader.h"
#include "parser/SIPText.h"
#include "parser/StartLine.h"
#include "platform/Thread.h"
#include "platform/Trace.h"
#include "transport/PacketLog.h"
#include "transport/Scrambler.h"
#include "transport/SIPSrvRecord.h"

#include <sstream>

namespace SIPTransports {

namespace {

std::string Printed(const SIPParser::SIPMessage &message) {
  std::ostringstream os;
  message.PrintOn(os);
  return os.str();
}

std::string DatagramText(const std::uint8_t *data, std::size_t len) {
  return SIPParser::NormalizeMessageText(std::string(reinterpret_cast<const char *>(data), len));
}

// Parses the datagram's bytes (a NUL among them is just a byte).
void ParseInto(SIPParser::SIPMessage &message, const std::uint8_t *data, std::size_t len) {
  message.SetWireText(DatagramText(data, len));
}

}  // namespace

SIPUDPTransport::SIPUDPTransport(SIPTransportManager *manager) : SIPTransport(manager, UDP), socketList_(manager) {}

SIPUDPTransport::~SIPUDPTransport() { SIPUDPTransport::Close(); }

bool SIPUDPTransport::Listen(const std::string &interfaceText, std::uint16_t port, bool relisten) {
  plat::Address address;
  const bool specific = plat::Address::Parse(interfaceText, address) && address.IsValid();
  const bool ok = specific ? socketList_.Listen(true, address, port, relisten) : socketList_.ListenAll(port, relisten);
  if (ok && !relisten) {
    StartThreads();
    interfaceText_ = address.AsString();
    listenPort_ = port == 0 ? SIPParser::DefaultPort : port;
  }
  listenResult_ = ok ? 1 : 0;
  return ok;
}

bool SIPUDPTransport::GetListenerAddress(const plat::Address &destination, plat::Address &address,
                                         std::uint16_t &port) {
  return socketList_.GetListenerAddress(destination, address, port);
}

void SIPUDPTransport::Close() {
  // What was queued before the close still leaves (the BYE or the
  // un-REGISTER sent at quit), then the sockets close, which wakes the reader.
  StopWriter();
  socketList_.Close();
  StopReader();
}

bool SIPUDPTransport::Read(SIPParser::SIPMessage &message, plat::Address &source, std::uint16_t &sourcePort,
                           plat::Address &local, std::uint16_t &localPort, std::size_t &length) {
  // Only the reader thread reads, so one buffer serves every read.
  if (!readBuffer_) readBuffer_.reset(new std::uint8_t[kMaxDatagramSize]);
  std::uint8_t *const buffer = readBuffer_.get();
  length = 0;
  std::size_t received = 0;
  if (!socketList_.Read(buffer, kMaxDatagramSize, source, sourcePort, local, localPort, received)) {
    // Not a datagram problem: keep the reader from turning round without pause.
    if (!socketList_.IsClosed()) plat::Thread::Sleep(std::chrono::milliseconds(10));
    return false;
  }
  if (received == 0) return false;
  if (received > kMaxDatagramSize) {
    // Not on IPv4 or IPv6 without jumbograms; never parsed cut short.
    PLAT_TRACE(1, "SIPTransport\tDropped a datagram of " + std::to_string(received) + " bytes from " +
                      source.AsString() + ":" + std::to_string(sourcePort) + ": larger than the " +
                      std::to_string(kMaxDatagramSize) + "-byte read buffer");
    return false;
  }
  if (received < 20) {
    length = received;  // too short to be a message; the reader drops it
    return true;
  }

  {
    // Read and parsed in a message of its own, which takes no lock, and
    // handed over (the stack reads every header of it).
    SIPParser::SIPMessage read(DatagramText(buffer, received), SIPParser::SIPMessage::ParseAll{});
    message.Swap(read);
  }
  if (message.GetCSeqMethod().empty()) {
    std::vector<std::uint8_t> plain;
    SIPParser::ScrambleBytes(std::vector<std::uint8_t>(buffer, buffer + received), plain, GetScrambleKey(),
                             GetScrambleTailKey(), true);
    ParseInto(message, plain.data(), plain.size());
    if (!message.GetCSeqMethod().empty()) message.SetXORHash(true);
  }
  {
    // One hold of the message lock for the check and the stamps.
    std::lock_guard messageLock(SIPParser::SIPMessage::GetMessageLock());
    if (!message.IsValid()) return false;
    message.AppendInternalHeader(SIPParser::SIPHeader("RCVADDR", source.AsString()));
    message.AppendInternalHeader(SIPParser::SIPHeader("RCVPORT", std::to_string(sourcePort)));
    message.AppendInternalHeader(SIPParser::SIPHeader("RCVTRAN", "udp"));
  }
  length = received;

  // The entry costs a full print of the message: built only when somebody reads it.
  if (!plat::Trace::CanTrace(5) && !IsReadPacketLogEnabled()) return true;
  std::ostringstream entry;
  entry << "RCV: XOR=" << (message.HasXORHash() ? 1 : 0) << " " << received << " Bytes from "
        << "RCVADDR: " << source.AsString() << ":" << "RCVPORT: " << sourcePort << ":UDP ("
        << message.GetStartLineText() << ")" << "\r\n"
        << Printed(message);
  PLAT_TRACE(5, entry.str());
  NotifyReadPacketLog(entry.str());
  return true;
}

bool SIPUDPTransport::Write(SIPParser::SIPMessage &message, const plat::Address &destinationIn, std::uint16_t portIn,
                            const std::string &) {
  plat::Address destination = destinationIn;
  std::uint16_t port = portIn;
  if (destination.IsAny()) {
    const SIPSrvRecord record(message);
    const SIPSrvRecord::HostRecord *r = record.GetRecord(0, "UDP");
    if (r == nullptr) return false;
    destination = r->address;
    port = r->port;
  }

  bool keepAlive = false;
  std::string text;
  std::string interfaceText;
  bool scrambled = false;
  {
    // One hold of the message lock for all that is read of the message.
    std::lock_guard messageLock(SIPParser::SIPMessage::GetMessageLock());
    keepAlive = message.IsKeepAlive();
    if (message.IsRequest() && !keepAlive) message.SetTopViaParameter("uas-addr", destination.AsString());
    text = keepAlive ? std::string("\r\n") : Printed(message);
    interfaceText = message.GetInterfaceAddress();
    scrambled = message.HasXORHash();
  }

  if (plat::Trace::CanTrace(5) || IsWritePacketLogEnabled()) {
    std::ostringstream entry;
    entry << "SEND: XOR=" << (scrambled ? 1 : 0) << " " << text.size() << " Bytes to " << destination.AsString() << ":"
          << port << ":UDP (" << message.GetStartLineText() << ")" << " Interface Address=" << interfaceText << "\r\n"
          << (keepAlive ? Printed(message) : text);
    PLAT_TRACE(5, entry.str());
    NotifyWritePacketLog(entry.str());
  }

  if (scrambled) {
    std::vector<std::uint8_t> bytes;
    SIPParser::ScrambleBytes(std::vector<std::uint8_t>(text.begin(), text.end()), bytes, GetScrambleKey(),
                             GetScrambleTailKey(), true);
    return socketList_.WriteBytes(bytes, destination, port, interfaceText, 0);
  }
  return socketList_.Write(text, destination, port, interfaceText, 0);
}

}  // namespace SIPTransports
