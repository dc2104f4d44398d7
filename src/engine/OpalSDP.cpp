/*
 * Negotiates a remote SDP against the local media formats and writes this side's SDP. NegotiateSDP
 * offers every registered format that is also in the local list, lets SDP::Negotiate pick from the
 * remote text, and returns the taken formats renumbered to the remote's payload types. Each
 * renumbering is also recorded in payloadMap, keyed by the local type. OpalSDPWriter builds a
 * packet whose media sections list formats through AddFormat, which applies such a map. Each Write
 * stamps the origin line with the shared origin's session id and a freshly taken version.
 */
#include "engine/OpalSDP.h"

#include "media/OpalRFC2833.h"

#include <ctime>

namespace OPAL {

namespace {

constexpr const char *SessionName = "KVX RTP Session";
constexpr const char *OriginUser = "-";
constexpr const char *AddressType = "IP4";
constexpr const char *NoHost = "0.0.0.0";
// The fmtp value sent with every telephone-event format this writer lists.
constexpr const char *TelephoneEvents = "0-15";

// The host of an address: its IP address, else the text between "$" and
// the port.
std::string HostOf(const OpalTransportAddress &address) {
  plat::Address ip;
  if (address.GetIpAddress(ip)) return ip.AsString();
  std::string text = address.AsString();
  const auto dollar = text.find('$');
  if (dollar != std::string::npos) text = text.substr(dollar + 1);
  const auto colon = text.rfind(':');
  if (colon != std::string::npos) text.resize(colon);
  return text.empty() ? NoHost : text;
}

std::uint16_t PortOf(const OpalTransportAddress &address) {
  plat::Address ip;
  std::uint16_t port = 0;
  // Port 0 when the address does not yield an IP address and port.
  return address.GetIpAndPort(ip, port) ? port : 0;
}

SDP::SDPConnectionData ConnectionTo(const std::string &host) {
  SDP::SDPConnectionData connection;
  connection.SetAddressType(AddressType);
  connection.SetAddress(host);
  return connection;
}

}  // namespace

RTP_DataFrame::PayloadTypes OpalSDPNegotiation::TelephoneEvent() const {
  // A negative negotiated value means no telephone-event format was taken.
  return sdp.telephoneEvent < 0 ? RTP_DataFrame::IllegalPayloadType : RTP_DataFrame::PayloadTypes(sdp.telephoneEvent);
}

OpalSDPNegotiation NegotiateSDP(const std::string &text, const OpalMediaFormatList &local) {
  // This side's codecs in the order the media library registers them, so
  // that the modes of one codec come in that order too; telephone events
  // are negotiated apart.
  std::vector<SDP::SDPMediaFmt> ours;
  // Kept parallel to ours: the indices that Negotiate returns in taken.ours point into both
  // vectors.
  std::vector<OpalMediaFormat> formats;
  for (const OpalMediaFormat &format : OpalMediaFormat::GetAllRegisteredMediaFormats()) {
    // Telephone events are skipped here and handed to Negotiate as a clock rate instead.
    if (format == OPAL_RFC2833 || local.FindFormat(format.GetName()) == OpalMediaFormatList::npos) continue;
    const int kind = format.GetDefaultSessionID() == OpalMediaFormat::DefaultVideoSessionID ? SDP::SDPMediaFmt::Video
                                                                                             : SDP::SDPMediaFmt::Audio;
    ours.emplace_back(kind, int(format.GetPayloadType()), format.GetEncodingName(), int(format.GetClockRate()), 0);
    formats.push_back(format);
  }
  OpalSDPNegotiation result;
  auto remote = std::make_shared<SDP::SDPPacket>();
  // The parsed remote packet is filled through the reference and then kept in the result as a
  // shared pointer.
  result.sdp = SDP::Negotiate(text, ours, int(OpalRFC2833Proto::ClockRate), *remote);
  result.remote = std::move(remote);
  for (const SDP::SDPTakenFormat &taken : result.sdp.formats) {
    const auto payloadType = RTP_DataFrame::PayloadTypes(taken.offered.GetPayloadType());
    // One offered format can take several of ours, for example several modes of one codec, and
    // each becomes its own result format.
    for (std::size_t i : taken.ours) {
      OpalMediaFormat format = formats[i];
      // Only differing types are mapped. Example: a local type 96 taken under remote type 101
      // gives payloadMap[96] = 101; the format itself is then relabelled 101.
      if (format.GetPayloadType() != unsigned(payloadType))
        result.payloadMap[RTP_DataFrame::PayloadTypes(format.GetPayloadType())] = payloadType;
      format.SetPayloadType(unsigned(payloadType));
      result.formats += format;
    }
  }
  // The same local-to-remote entry is added for the RFC 2833 format when the remote numbered
  // telephone events differently.
  if (result.sdp.telephoneEvent >= 0 && OpalMediaFormat(OPAL_RFC2833).GetPayloadType() != unsigned(result.sdp.telephoneEvent))
    result.payloadMap[RTP_DataFrame::PayloadTypes(OpalMediaFormat(OPAL_RFC2833).GetPayloadType())] = result.TelephoneEvent();
  return result;
}

// The default session id is the current time in seconds, truncated to 32 bits.
OpalSDPOrigin::OpalSDPOrigin() : OpalSDPOrigin(std::uint32_t(std::time(nullptr))) {}

OpalSDPWriter::OpalSDPWriter(const OpalTransportAddress &address, OpalSDPOrigin &origin)
    : origin_(origin), host_(HostOf(address)) {
  packet_.GetSession().SetSessionName(SessionName);
}

std::string OpalSDPWriter::Write() {
  // The version is taken anew on every Write, so two writes of one writer carry different origin
  // arguments.
  packet_.GetSession().SetOwnLines(OriginUser, std::to_string(origin_.GetSessionId()),
                                   std::to_string(origin_.TakeVersion()), host_);
  return packet_.AsString();
}

SDP::SDPMediaDesc &OpalSDPWriter::AddMedia(const char *media, const OpalTransportAddress &address) {
  auto section = std::make_unique<SDP::SDPMediaDesc>(media, PortOf(address), SDP::SDPMediaDesc::RtpTransport);
  const std::string host = HostOf(address);
  // A c= line is added to a media section only when its host differs from the session's.
  if (host != host_) section->SetConnectionData(ConnectionTo(host));
  return packet_.AddMedia(std::move(section));
}

// A refused section is built from the offered one, so the answer keeps the offer's media line
// count.
void OpalSDPWriter::AddRefused(const SDP::SDPMediaDesc &offered) { packet_.AddMedia(SDP::SDPMediaDesc::Refused(offered)); }

void OpalSDPWriter::AddFormat(SDP::SDPMediaDesc &media, const OpalMediaFormat &format,
                              const RTP_DataFrame::PayloadMapType &map) {
  // Invalid or non-transportable formats are left out silently and add no line.
  if (!format.IsValid() || !format.IsTransportable()) return;
  auto payloadType = RTP_DataFrame::PayloadTypes(format.GetPayloadType());
  const auto mapped = map.find(payloadType);
  // Types missing from the map keep their local number.
  if (mapped != map.end()) payloadType = mapped->second;
  const bool events = format == OPAL_RFC2833;
  // The RFC 2833 format is listed under the telephone-event name with the 0-15 fmtp value; other
  // formats are listed as encoding name and clock rate with no fmtp.
  const std::string name = events ? SDP::TelephoneEventName : format.GetEncodingName();
  media.AddRtpFormat(std::uint8_t(payloadType), name + '/' + std::to_string(format.GetClockRate()),
                     events ? TelephoneEvents : "");
}

void OpalSDPWriter::AddTelephoneEvent(SDP::SDPMediaDesc &media, RTP_DataFrame::PayloadTypes payloadType) {
  // Unlike AddFormat, the payload type given is written as is, with no map lookup.
  media.AddRtpFormat(std::uint8_t(payloadType),
                     std::string(SDP::TelephoneEventName) + '/' + std::to_string(OpalRFC2833Proto::ClockRate),
                     TelephoneEvents);
}

}  // namespace OPAL
