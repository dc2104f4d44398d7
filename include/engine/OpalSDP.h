// A call's SDP in the media library's terms: the offer or answer of the far
// end negotiated against this side's codecs, with the media formats and
// payload map that follow from it, and the descriptions this side writes
// (session name "KVX RTP Session") from media formats and addresses, each
// under the origin of its call.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "media/OpalMediaFormat.h"
#include "media/OpalTransport.h"
#include "media/RTP.h"
#include "sdp/SDPNegotiation.h"
#include "sdp/SDPPacket.h"

namespace OPAL {

// What was negotiated for a description of the far end.
struct OpalSDPNegotiation {
  SDP::SDPNegotiation sdp;
  // The codecs taken, in the description's order, each carrying the far
  // end's payload type; every mode of a codec this side has is among them.
  OpalMediaFormatList formats;
  // This side's payload types that the far end numbers otherwise.
  RTP_DataFrame::PayloadMapType payloadMap;
  // The description as read; shared, never changed.
  std::shared_ptr<const SDP::SDPPacket> remote;

  bool IsUsable() const { return sdp.IsUsable(); }
  // The far end's payload type of its telephone events, or IllegalPayloadType.
  RTP_DataFrame::PayloadTypes TelephoneEvent() const;
};

// Reads the far end's description and negotiates its audio against local,
// the codecs this side can take (the mask applied), with telephone events
// at 8000 Hz.
OpalSDPNegotiation NegotiateSDP(const std::string &text, const OpalMediaFormatList &local);

// The origin of the descriptions of one call: one session id for the whole
// call, and a version raised by one for each description written, so that
// the far end takes every new one as a change, however close together.
// Safe to share between threads: no two descriptions get one version.
class OpalSDPOrigin {
 public:
  // The session id is the time of day (its low 32 bits).
  OpalSDPOrigin();
  // The first version is the session id.
  explicit OpalSDPOrigin(std::uint32_t sessionId) : sessionId_(sessionId), nextVersion_(sessionId) {}
  OpalSDPOrigin(const OpalSDPOrigin &) = delete;
  OpalSDPOrigin &operator=(const OpalSDPOrigin &) = delete;

  std::uint32_t GetSessionId() const { return sessionId_; }
  // The version of a new description; each call takes the next one.
  std::uint64_t TakeVersion() { return nextVersion_.fetch_add(1, std::memory_order_relaxed); }

 private:
  const std::uint32_t sessionId_;
  std::atomic<std::uint64_t> nextVersion_;
};

// A description of this side's, built a section at a time.
class OpalSDPWriter {
 public:
  // The session lines for the address, under the call's origin, which must
  // outlive the writer.
  OpalSDPWriter(const OpalTransportAddress &address, OpalSDPOrigin &origin);

  // A media section ("audio", "video") at the address; it has a "c" line
  // of its own when its host is not the session's.
  SDP::SDPMediaDesc &AddMedia(const char *media, const OpalTransportAddress &address);
  // The offered section this side takes no part in, on port 0.
  void AddRefused(const SDP::SDPMediaDesc &offered);
  // The format, at the payload type the map gives it; none that cannot go
  // over RTP, and none whose payload type the section lists already.
  static void AddFormat(SDP::SDPMediaDesc &media, const OpalMediaFormat &format,
                        const RTP_DataFrame::PayloadMapType &map);
  // Telephone events on the payload type, events 0-15.
  static void AddTelephoneEvent(SDP::SDPMediaDesc &media, RTP_DataFrame::PayloadTypes payloadType);

  // The description's text, its origin line carrying the call's session id
  // and a version of its own: only a description written takes a version,
  // so call it once, when the description is complete.
  std::string Write();

 private:
  OpalSDPOrigin &origin_;
  std::string host_;
  SDP::SDPPacket packet_;
};

}  // namespace OPAL
