/*
 * Answers an SDP offer by choosing one of its audio streams and the formats of ours that it can
 * carry. NegotiateMedia checks a single stream in a fixed order: port, transport, unicast IPv4
 * address, then formats. It returns at the first refusal with a reason. On success it adds the
 * telephone-event payload type and the send and receive flags. Negotiate tries the audio streams
 * in turn.
 */
#include "sdp/SDPNegotiation.h"

#include "platform/Strings.h"
#include "sdp/SDPLines.h"

namespace SDP {

namespace {

// Payload types from here on mean what an rtpmap line says they do.
constexpr int DynamicBase = 96;

// A result carrying only a reason, used where no stream was examined.
SDPNegotiation Refused(const char *reason) {
  SDPNegotiation result;
  result.reason = reason;
  return result;
}

// The address media go to: "IN IP4" and a dotted address, a multicast TTL
// aside; false for any other.
bool IPv4AddressOf(const SDPConnectionData *connection, plat::Address &address) {
  // A null connection is refused; that is the case when neither the stream nor the session has a
  // "c" line.
  if (connection == nullptr || connection->GetNetworkType() != "IN" || connection->GetAddressType() != lines::IPv4)
    return false;
  std::string host = connection->GetAddress();
  const auto slash = host.find('/');
  if (slash != std::string::npos) host.resize(slash);
  return plat::Address::Parse(host, address);
}

// 224.0.0.0/4, and the broadcast address.
bool IsGroupAddress(const plat::Address &ip) {
  const unsigned first = ip.Byte(0);
  return (first >= 224 && first <= 239) || ip.Host() == 0xFFFFFFFFu;
}

bool Takes(const SDPMediaFmt &ours, const SDPMediaFmt &offered) {
  if (ours.GetMediaKind() != SDPMediaFmt::Audio || ours.GetClockRate() != offered.GetClockRate()) return false;
  // An offered format without an encoding name matches by payload type alone; an unnamed 18 at
  // 8000 matches all four of our G729 entries.
  if (offered.GetEncodingName().empty()) return ours.GetPayloadType() == offered.GetPayloadType();
  // A dynamic offered type matches by name whatever its number, so offered 110 "speex"/8000 takes
  // our 97 SPEEX/8000. A static type needs the same number too, so offered 0 "PCMA" does not take
  // our PCMA at 8.
  return plat::EqualNoCase(ours.GetEncodingName(), offered.GetEncodingName()) &&
         (offered.GetPayloadType() >= DynamicBase || ours.GetPayloadType() == offered.GetPayloadType());
}

}  // namespace

SDPNegotiation NegotiateMedia(const SDPPacket &offer, std::size_t stream, const std::vector<SDPMediaFmt> &ours,
                              int eventClockRate) {
  // at() throws std::out_of_range for a stream index past the offer's media.
  const SDPMediaDesc &media = *offer.GetMedia().at(stream);
  const SDPMediaAnnouncement &announcement = media.GetAnnouncement();
  SDPNegotiation result;
  result.stream = stream;
  result.direction = media.GetDirection();
  // A stream without its own direction takes the session's; a stream without its own "c" line
  // likewise takes the session's connection.
  if (result.direction == SDPDirection::Undefined) result.direction = offer.GetSession().GetDirection();
  const SDPConnectionData *connection = media.GetConnectionData();
  if (connection == nullptr) connection = offer.GetSession().GetConnectionData();
  if (announcement.GetPort() == 0) {
    result.reason = "stream refused (port 0)";
    return result;
  }
  if (!plat::EqualNoCase(announcement.GetTransport(), lines::RtpTransport)) {
    result.reason = "transport other than RTP/AVP";
    return result;
  }
  if (!IPv4AddressOf(connection, result.address)) {
    result.reason = "no IPv4 address to send to";
    return result;
  }
  if (IsGroupAddress(result.address)) {
    result.reason = "multicast or broadcast address";
    return result;
  }
  result.port = announcement.GetPort();
  const std::vector<SDPMediaFmt> offered = media.GetMediaFormats();
  if (offered.empty()) {
    result.reason = "no formats";
    return result;
  }
  for (const SDPMediaFmt &format : offered) {
    if (plat::EqualNoCase(format.GetEncodingName(), TelephoneEventName)) continue;
    SDPTakenFormat taken{format, {}};
    for (std::size_t i = 0; i < ours.size(); ++i)
      if (Takes(ours[i], format)) taken.ours.push_back(i);
    if (!taken.ours.empty()) result.formats.push_back(std::move(taken));
  }
  if (result.formats.empty()) {
    result.reason = "no codec in common";
    return result;
  }
  // Events go at the rate of the codec they travel with (RFC 4733 2.5.1.5).
  const int codecRate = ours[result.formats[0].ours[0]].GetClockRate();
  // Only the first fitting telephone-event is used, and only when it and the first taken codec
  // both run at eventClockRate. With 8000, a first codec PCMU/8000 and an offered 101
  // telephone-event/8000 give 101, while a first codec SPEEX/16000 gives none.
  for (const SDPMediaFmt &format : offered) {
    if (plat::EqualNoCase(format.GetEncodingName(), TelephoneEventName) && format.GetClockRate() == eventClockRate &&
        codecRate == eventClockRate) {
      result.telephoneEvent = format.GetPayloadType();
      break;
    }
  }
  const SDPDirection d = result.direction;
  // The direction is the offerer's: sendonly means we only receive and recvonly that we only send.
  // An address for which IsAny is true stops sending as well.
  result.send = !result.address.IsAny() && d != SDPDirection::SendOnly && d != SDPDirection::Inactive;
  result.receive = d != SDPDirection::RecvOnly && d != SDPDirection::Inactive;
  result.refusal = 0;
  result.reason.clear();
  return result;
}

SDPNegotiation Negotiate(const SDPPacket &offer, const std::vector<SDPMediaFmt> &ours, int eventClockRate) {
  SDPNegotiation first = Refused("no audio stream");
  bool any = false;
  for (std::size_t i = 0; i < offer.GetMedia().size(); ++i) {
    if (!offer.GetMedia()[i]->IsAudio()) continue;
    SDPNegotiation result = NegotiateMedia(offer, i, ours, eventClockRate);
    if (result.IsUsable()) return result;
    // When no audio stream is usable, the refusal of the first one tried is returned; "no audio
    // stream" is returned only when there was none.
    if (!any) first = std::move(result);
    any = true;
  }
  return first;
}

SDPNegotiation Negotiate(const std::string &text, const std::vector<SDPMediaFmt> &ours, int eventClockRate,
                         SDPPacket &offer) {
  std::string fault;
  // The parse fills the caller's offer, so the caller keeps the parsed packet; the parser's own
  // fault text is not passed on.
  if (!offer.Read(text, fault)) return Refused("not a session description");
  return Negotiate(offer, ours, eventClockRate);
}

}  // namespace SDP
