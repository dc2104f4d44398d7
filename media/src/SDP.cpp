/*
 * Reads and writes SDP session descriptions and weighs an offered audio or video stream against
 * the local formats. Decode goes through the text line by line: an m= line opens a media
 * description that takes the c= and a= lines after it, and its payload types start with table
 * names that rtpmap and fmtp lines can change. A media description turns its formats into
 * registered media formats and maps payload types both ways; Encode writes the session lines and
 * then each media description in turn. SDPNegotiateMedia checks a stream's port, profile, address
 * and formats, then picks the common codecs, a telephone-event type and the send and receive
 * sides; SDPNegotiateAudio takes the first usable audio stream.
 */
#include "media/SDP.h"

#include "MediaTrace.h"

#include "platform/Strings.h"

#include <algorithm>
#include <ctime>
#include <sstream>

namespace {

// A description of more than 1000 lines is refused whole.
constexpr std::size_t MaxLines = 1000;
// The 17th m= line makes Decode fail.
constexpr std::size_t MaxMedia = 16;
// Format tokens beyond the 64th on an m= line are dropped.
constexpr std::size_t MaxFormats = 64;
constexpr const char *AudioVideoProfile = "RTP/AVP";
constexpr const char *TelephoneEventName = "telephone-event";

// Indexed by Direction value, so the entries follow the enum from Inactive to SendRecv.
const char *const DirectionNames[] = {"inactive", "recvonly", "sendonly", "sendrecv"};

// "IN IP4 10.0.0.1" to an address; empty when it is not IPv4.
OpalTransportAddress ParseConnection(const std::string &value, std::uint16_t port = 0) {
  const auto parts = plat::Tokenise(value, " \t");
  if (parts.size() < 3 || parts[0] != "IN" || parts[1] != "IP4") return OpalTransportAddress();
  std::string host = parts[2];
  const auto slash = host.find('/');  // multicast TTL
  if (slash != std::string::npos) host.resize(slash);
  plat::Address ip;
  if (!plat::Address::Parse(host, ip)) return OpalTransportAddress("udp$" + host + (port ? ":" + std::to_string(port) : ""));
  return OpalTransportAddress(ip, port, "udp");
}

std::string HostOf(const OpalTransportAddress &address) {
  plat::Address ip;
  if (address.GetIpAddress(ip)) return ip.AsString();
  std::string text = address.AsString();
  const auto dollar = text.find('$');
  if (dollar != std::string::npos) text = text.substr(dollar + 1);
  const auto colon = text.rfind(':');
  if (colon != std::string::npos) text.resize(colon);
  return text.empty() ? "0.0.0.0" : text;
}

// Only an IP address takes the new port; an address held as a host name comes back unchanged.
OpalTransportAddress WithPort(const OpalTransportAddress &address, std::uint16_t port) {
  plat::Address ip;
  if (address.GetIpAddress(ip)) return OpalTransportAddress(ip, port, "udp");
  return address;
}

// 224.0.0.0/4, and the broadcast address.
bool IsGroupAddress(const plat::Address &ip) {
  const unsigned first = ip.Byte(0);
  return (first >= 224 && first <= 239) || ip.Host() == 0xFFFFFFFFu;
}

}  // namespace

// ---------------------------------------------------------------- SDPMediaFormat

SDPMediaFormat::SDPMediaFormat(RTP_DataFrame::PayloadTypes payloadType, const std::string &encodingName,
                               unsigned clockRate, const std::string &parameters)
    : payloadType_(payloadType), encodingName_(encodingName), clockRate_(clockRate), parameters_(parameters) {}

// Telephone-event becomes the RFC 2833 format with the offered payload type. Anything else is
// looked up among registered formats by type, clock rate and name; a match whose name differs from
// a nonempty offered name gives an invalid format, and a kept one takes the offered payload type.
OpalMediaFormat SDPMediaFormat::GetMediaFormat() const {
  if (plat::EqualNoCase(encodingName_, "telephone-event")) {
    OpalMediaFormat format(OPAL_RFC2833);
    format.SetPayloadType(unsigned(payloadType_));
    return format;
  }
  const OpalMediaFormatList all = OpalMediaFormat::GetAllRegisteredMediaFormats();
  std::size_t index = all.FindFormat(unsigned(payloadType_), clockRate_, encodingName_);
  if (index == OpalMediaFormatList::npos) return OpalMediaFormat();
  OpalMediaFormat format = all[index];
  // A dynamic payload type matches by name only.
  if (!encodingName_.empty() && !plat::EqualNoCase(format.GetEncodingName(), encodingName_)) return OpalMediaFormat();
  if (format.GetPayloadType() != unsigned(payloadType_)) format.SetPayloadType(unsigned(payloadType_));
  return format;
}

// Writes, for example, "a=rtpmap:96 speex/16000/1" and then an fmtp line only when there are
// format parameters.
void SDPMediaFormat::PrintOn(std::ostream &strm) const {
  strm << "a=rtpmap:" << int(payloadType_) << ' ' << encodingName_ << '/' << clockRate_;
  if (!parameters_.empty()) strm << '/' << parameters_;
  strm << "\r\n";
  if (!fmtp_.empty()) strm << "a=fmtp:" << int(payloadType_) << ' ' << fmtp_ << "\r\n";
}

// ---------------------------------------------------------------- SDPMediaDescription

SDPMediaDescription::SDPMediaDescription(const OpalTransportAddress &address, MediaType mediaType)
    : mediaType_(mediaType), mediaName_(MediaTypeName(mediaType)), transportAddress_(address) {}

const char *SDPMediaDescription::MediaTypeName(MediaType type) {
  switch (type) {
    case Audio: return "audio";
    case Video: return "video";
    case Application: return "application";
    default: return "unknown";
  }
}

SDPMediaDescription::MediaType SDPMediaDescription::MediaTypeFromName(const std::string &name) {
  if (plat::EqualNoCase(name, "audio")) return Audio;
  if (plat::EqualNoCase(name, "video")) return Video;
  if (plat::EqualNoCase(name, "application")) return Application;
  return Unknown;
}

std::uint16_t SDPMediaDescription::GetPort() const {
  plat::Address ip;
  std::uint16_t port = 0;
  // An address this side cannot read keeps the port of the m= line apart.
  if (!transportAddress_.GetIpAndPort(ip, port)) return mediaPort_;
  return port;
}

// Decodes an m= value such as "audio 49170/2 RTP/AVP 0 96": the port drops its "/2", the raw
// tokens are kept for Encode, and each numeric token from 0 to 127 becomes a format. Fails on
// fewer than three fields or a bad port, leaving earlier fields already set.
bool SDPMediaDescription::Decode(const std::string &value) {
  const auto parts = plat::Tokenise(value, " \t");
  if (parts.size() < 3) return false;
  mediaName_ = parts[0];
  mediaType_ = MediaTypeFromName(parts[0]);
  std::string portText = parts[1];
  const auto slash = portText.find('/');
  if (slash != std::string::npos) portText.resize(slash);
  // Digits only and at most five of them, then at most 65535: "70000" and "-1" both fail.
  if (portText.empty() || portText.find_first_not_of("0123456789") != std::string::npos || portText.size() > 5)
    return false;
  const unsigned long port = plat::AsUnsigned(portText);
  if (port > 65535) return false;
  mediaPort_ = std::uint16_t(port);
  transportAddress_ = WithPort(transportAddress_, mediaPort_);
  transport_ = parts[2];
  formats_.clear();
  formatTokens_.assign(parts.begin() + 3, parts.begin() + std::ptrdiff_t(std::min(parts.size(), 3 + MaxFormats)));
  for (std::size_t i = 3; i < parts.size() && formats_.size() < MaxFormats; ++i) {
    // Tokens that are not numbers, such as "t38", make no format but stay in formatTokens_.
    if (parts[i].find_first_not_of("0123456789") != std::string::npos || parts[i].size() > 3) continue;
    const unsigned long pt = plat::AsUnsigned(parts[i]);
    if (pt > 127) continue;
    // Until an rtpmap says otherwise, a static type has its table name.
    std::string name;
    unsigned rate = 8000;
    const OpalMediaFormatList all = OpalMediaFormat::GetAllRegisteredMediaFormats();
    // A dynamic type starts with no name at 8000 Hz until an rtpmap line names it.
    if (pt < RTP_DataFrame::DynamicBase) {
      const std::size_t index = all.FindFormat(unsigned(pt));
      if (index != OpalMediaFormatList::npos) {
        name = all[index].GetEncodingName();
        rate = all[index].GetClockRate();
      }
    }
    formats_.emplace_back(RTP_DataFrame::PayloadTypes(pt), name, rate);
  }
  return true;
}

// A direction name sets the direction; rtpmap and fmtp change the first format with that payload
// type and are dropped when none has it or the value is malformed; every other attribute is kept
// as written for Encode.
void SDPMediaDescription::SetAttribute(const std::string &attribute) {
  const auto colon = attribute.find(':');
  const std::string name = plat::Trim(attribute.substr(0, colon));
  const std::string value = colon == std::string::npos ? std::string() : plat::Trim(attribute.substr(colon + 1));
  for (int d = Inactive; d <= SendRecv; ++d) {
    if (plat::EqualNoCase(name, DirectionNames[d])) {
      direction_ = Direction(d);
      return;
    }
  }
  if (plat::EqualNoCase(name, "rtpmap") || plat::EqualNoCase(name, "fmtp")) {
    const auto space = value.find_first_of(" \t");
    if (space == std::string::npos) return;
    const std::string ptText = value.substr(0, space);
    if (ptText.empty() || ptText.find_first_not_of("0123456789") != std::string::npos || ptText.size() > 3) return;
    const auto pt = RTP_DataFrame::PayloadTypes(plat::AsUnsigned(ptText));
    const std::string rest = plat::Trim(value.substr(space));
    for (auto &format : formats_) {
      if (format.GetPayloadType() != pt) continue;
      if (plat::EqualNoCase(name, "fmtp")) {
        format.SetFMTP(rest);
      } else {
        // "speex/16000/1" gives name speex, rate 16000 and parameters "1". A rate of 0 or above
        // 1000000 leaves the rate the format had.
        const auto pieces = plat::TokeniseKeepEmpty(rest, "/");
        format.SetEncodingName(pieces[0]);
        if (pieces.size() > 1) {
          const unsigned long rate = plat::AsUnsigned(pieces[1]);
          if (rate > 0 && rate <= 1000000) format.SetClockRate(unsigned(rate));
        }
        if (pieces.size() > 2) format.SetParameters(pieces[2]);
      }
      return;
    }
    return;
  }
  otherAttributes_.push_back(attribute);
}

// The answer for a refused stream: port 0 at our address, with the offer's media name, transport
// and formats, so its m= line matches the offer.
std::unique_ptr<SDPMediaDescription> SDPMediaDescription::Refused(const SDPMediaDescription &offered,
                                                                 const OpalTransportAddress &address) {
  auto refused = std::make_unique<SDPMediaDescription>(WithPort(address, 0), offered.mediaType_);
  refused->mediaName_ = offered.mediaName_;
  refused->transport_ = offered.transport_;
  refused->formats_ = offered.formats_;
  refused->formatTokens_ = offered.formatTokens_;
  return refused;
}

// The first format with a payload type wins; a later one with the same type is dropped.
void SDPMediaDescription::AddSDPMediaFormat(const SDPMediaFormat &format) {
  for (auto &f : formats_)
    if (f.GetPayloadType() == format.GetPayloadType()) return;
  formats_.push_back(format);
}

// Formats that are invalid or not transportable are skipped. The map can retype a format, say 101
// to 96, and RFC 2833 goes out as telephone-event with events 0 to 15.
void SDPMediaDescription::AddMediaFormat(const OpalMediaFormat &format, const RTP_DataFrame::PayloadMapType &map) {
  if (!format.IsValid() || !format.IsTransportable()) return;
  auto pt = RTP_DataFrame::PayloadTypes(format.GetPayloadType());
  const auto mapped = map.find(pt);
  if (mapped != map.end()) pt = mapped->second;
  std::string name = format.GetEncodingName();
  if (format == OPAL_RFC2833) name = "telephone-event";
  SDPMediaFormat sdp(pt, name, format.GetClockRate());
  if (format == OPAL_RFC2833) sdp.SetFMTP("0-15");
  AddSDPMediaFormat(sdp);
}

void SDPMediaDescription::AddMediaFormats(const OpalMediaFormatList &formats, unsigned sessionID,
                                          const RTP_DataFrame::PayloadMapType &map) {
  for (const auto &format : formats)
    if (format.GetDefaultSessionID() == sessionID) AddMediaFormat(format, map);
}

// Only formats of the given session are listed, with RFC 2833 kept whatever its session.
OpalMediaFormatList SDPMediaDescription::GetMediaFormats(unsigned sessionID) const {
  OpalMediaFormatList list;
  const OpalMediaFormatList all = OpalMediaFormat::GetAllRegisteredMediaFormats();
  for (auto &f : formats_) {
    OpalMediaFormat format = f.GetMediaFormat();
    if (!format.IsValid() || (!(format == OPAL_RFC2833) && format.GetDefaultSessionID() != sessionID)) continue;
    list += format;
    // A dynamic type names an encoding, and every mode of it can decode
    // what the far end sends: list them all (the order and mask choose).
    if (f.GetPayloadType() < RTP_DataFrame::DynamicBase || f.GetEncodingName().empty()) continue;
    // For a type 96 named X at 16000 Hz, every other registered format named X at 16000 Hz in the
    // session is added, retyped to 96.
    for (const auto &other : all) {
      if (other == format || !plat::EqualNoCase(other.GetEncodingName(), f.GetEncodingName()) ||
          other.GetClockRate() != f.GetClockRate() || other.GetDefaultSessionID() != sessionID)
        continue;
      OpalMediaFormat copy = other;
      copy.SetPayloadType(unsigned(f.GetPayloadType()));
      list += copy;
    }
  }
  return list;
}

// Maps each registered payload type to the type the far end gave it, only where the two differ.
RTP_DataFrame::PayloadMapType SDPMediaDescription::GetRTPPayloadMapping() const {
  RTP_DataFrame::PayloadMapType map;
  for (auto &f : formats_) {
    OpalMediaFormat registered(f.GetMediaFormat().GetName());
    if (registered.IsValid() && registered.GetPayloadType() != unsigned(f.GetPayloadType()))
      map[RTP_DataFrame::PayloadTypes(registered.GetPayloadType())] = f.GetPayloadType();
  }
  return map;
}

void SDPMediaDescription::Encode(std::ostream &strm, const OpalTransportAddress &sessionAddress) const {
  // The port comes from GetPort, so a refused stream writes 0.
  strm << "m=" << mediaName_ << ' ' << GetPort() << ' ' << transport_;
  // Formats other than RTP payload types (a refused "image" stream's t38)
  // are given back as they came.
  if (formats_.empty())
    for (auto &token : formatTokens_) strm << ' ' << token;
  for (auto &f : formats_) strm << ' ' << int(f.GetPayloadType());
  strm << "\r\n";
  // A media c= line is written only when its host differs from the session's.
  if (HostOf(transportAddress_) != HostOf(sessionAddress)) strm << "c=IN IP4 " << HostOf(transportAddress_) << "\r\n";
  for (auto &f : formats_) f.PrintOn(strm);
  for (auto &a : otherAttributes_) strm << "a=" << a << "\r\n";
  if (direction_ != Undefined) strm << "a=" << DirectionNames[direction_] << "\r\n";
}

// ---------------------------------------------------------------- SDPSessionDescription

SDPSessionDescription::SDPSessionDescription(const OpalTransportAddress &address)
    : ownerSessionId_(unsigned(std::time(nullptr))),
      ownerVersion_(unsigned(std::time(nullptr))),
      ownerAddress_(address),
      defaultConnectAddress_(address) {}

void SDPSessionDescription::AddMediaDescription(std::unique_ptr<SDPMediaDescription> media) {
  if (media) media_.push_back(std::move(media));
}

SDPMediaDescription *SDPSessionDescription::GetMediaDescription(SDPMediaDescription::MediaType type) const {
  for (auto &m : media_)
    if (m->GetMediaType() == type) return m.get();
  return nullptr;
}

// Any session ID other than the default audio one is looked up as video; a stream's own direction
// wins over the session's.
SDPMediaDescription::Direction SDPSessionDescription::GetDirection(unsigned sessionID) const {
  const auto type = sessionID == OpalMediaFormat::DefaultAudioSessionID ? SDPMediaDescription::Audio
                                                                        : SDPMediaDescription::Video;
  if (SDPMediaDescription *m = GetMediaDescription(type))
    if (m->GetDirection() != SDPMediaDescription::Undefined) return m->GetDirection();
  return direction_;
}

std::string SDPSessionDescription::Encode() const {
  std::ostringstream strm;
  strm << "v=" << protocolVersion_ << "\r\n"
       << "o=" << ownerUsername_ << ' ' << ownerSessionId_ << ' ' << ownerVersion_ << " IN IP4 "
       << HostOf(ownerAddress_) << "\r\n"
       << "s=" << sessionName_ << "\r\n"
       << "c=IN IP4 " << HostOf(defaultConnectAddress_) << "\r\n";
  if (!bandwidth_.empty()) strm << "b=" << bandwidth_ << "\r\n";
  // Times of 0 0 mark a session without start or end.
  strm << "t=0 0\r\n";
  if (direction_ != SDPMediaDescription::Undefined) strm << "a=" << DirectionNames[direction_] << "\r\n";
  for (auto &m : media_) m->Encode(strm, defaultConnectAddress_);
  return strm.str();
}

// Fails on too many lines, too many media lines or no v= line; a malformed m= line drops that
// stream and makes the result false, but the lines after it are still read.
bool SDPSessionDescription::Decode(const std::string &text) {
  // Nothing of what the description held before stays: a session without a
  // c= line has no address.
  media_.clear();
  direction_ = SDPMediaDescription::Undefined;
  bandwidth_.clear();
  protocolVersion_ = 0;
  ownerUsername_.clear();
  ownerSessionId_ = 0;
  ownerVersion_ = 0;
  ownerAddress_ = OpalTransportAddress();
  sessionName_.clear();
  defaultConnectAddress_ = OpalTransportAddress();
  const auto lines = plat::Tokenise(text, "\r\n");
  if (lines.size() > MaxLines) {
    OPAL_TRACE(2, "SDP\tDescription of " << lines.size() << " lines refused");
    return false;
  }
  bool haveVersion = false;
  bool ok = true;
  SDPMediaDescription *current = nullptr;
  for (const auto &raw : lines) {
    const std::string line = plat::TrimRight(raw);
    // Lines shorter than two characters or without '=' second are skipped, not treated as errors.
    if (line.size() < 2 || line[1] != '=') {
      OPAL_TRACE(2, "SDP\tIgnored line \"" << line << '"');
      continue;
    }
    const char type = line[0];
    const std::string value = line.substr(2);
    switch (type) {
      case 'v':
        protocolVersion_ = unsigned(plat::AsUnsigned(value));
        haveVersion = true;
        break;
      case 'o': {
        const auto parts = plat::Tokenise(value, " \t");
        if (parts.size() >= 6) {
          ownerUsername_ = parts[0];
          ownerSessionId_ = unsigned(plat::AsUnsigned(parts[1]));
          ownerVersion_ = unsigned(plat::AsUnsigned(parts[2]));
          ownerAddress_ = ParseConnection(parts[3] + ' ' + parts[4] + ' ' + parts[5]);
        }
        break;
      }
      case 's': sessionName_ = value; break;
      case 'b':
        // b= lines inside a media description are ignored.
        if (!current) bandwidth_ = value;
        break;
      case 'c': {
        if (current)
          current->SetTransportAddress(ParseConnection(value, current->GetPort()));
        else
          defaultConnectAddress_ = ParseConnection(value);
        break;
      }
      case 'm': {
        if (media_.size() >= MaxMedia) {
          OPAL_TRACE(2, "SDP\tMore than " << MaxMedia << " media descriptions refused");
          return false;
        }
        // A stream starts with the session c= address decoded before it, which its own c= line may
        // replace.
        auto media = std::make_unique<SDPMediaDescription>(defaultConnectAddress_, SDPMediaDescription::Unknown);
        if (!media->Decode(value)) {
          OPAL_TRACE(2, "SDP\tMalformed media line \"" << line << '"');
          ok = false;
          current = nullptr;
          break;
        }
        current = media.get();
        media_.push_back(std::move(media));
        break;
      }
      case 'a':
        if (current) {
          current->SetAttribute(value);
        } else {
          // At session level only a direction attribute is taken; any other is dropped.
          for (int d = SDPMediaDescription::Inactive; d <= SDPMediaDescription::SendRecv; ++d)
            if (plat::EqualNoCase(value, DirectionNames[d])) direction_ = SDPMediaDescription::Direction(d);
        }
        break;
      default: break;
    }
  }
  // The v= line may come anywhere, but without one the text is not taken as a description.
  if (!haveVersion) {
    OPAL_TRACE(2, "SDP\tNo version line, not a session description");
    return false;
  }
  return ok;
}

std::ostream &operator<<(std::ostream &strm, const SDPSessionDescription &sdp) {
  sdp.PrintOn(strm);
  return strm;
}

// ---------------------------------------------------------------- offer and answer

SDPMediaNegotiation SDPNegotiateMedia(const SDPSessionDescription &sdp, const SDPMediaDescription &media,
                                      const OpalMediaFormatList &local, unsigned eventClockRate) {
  // Each check sets reason and returns with usable left false at the first failure, so reason
  // names the first problem found.
  SDPMediaNegotiation result;
  // Every type other than video is weighed as audio.
  const unsigned sessionID = media.GetMediaType() == SDPMediaDescription::Video ? OpalMediaFormat::DefaultVideoSessionID
                                                                                 : OpalMediaFormat::DefaultAudioSessionID;
  result.direction = media.GetDirection() != SDPMediaDescription::Undefined ? media.GetDirection()
                                                                           : sdp.GetSessionDirection();
  if (media.GetPort() == 0) {
    result.reason = "stream refused (port 0)";
    return result;
  }
  if (!plat::EqualNoCase(media.GetTransport(), AudioVideoProfile)) {
    result.reason = "transport other than RTP/AVP";
    return result;
  }
  // Fails for an address held as a host name, which has no IP to send to.
  if (!media.GetTransportAddress().GetIpAndPort(result.address, result.port)) {
    result.reason = "no IPv4 address to send to";
    return result;
  }
  if (IsGroupAddress(result.address)) {
    result.reason = "multicast or broadcast address";
    return result;
  }
  if (media.GetSDPMediaFormats().empty()) {
    result.reason = "no formats";
    return result;
  }
  // Common codecs keep the far end's order; RFC 2833 is never counted as a codec.
  for (const OpalMediaFormat &format : media.GetMediaFormats(sessionID))
    if (!(format == OPAL_RFC2833) && local.FindFormat(format.GetName()) != OpalMediaFormatList::npos)
      result.formats += format;
  if (result.formats.empty()) {
    result.reason = "no codec in common";
    return result;
  }
  // Events go at the rate of the codec they travel with (RFC 4733 2.5.1.5).
  const unsigned codecRate = result.formats[0].GetClockRate();
  for (const SDPMediaFormat &format : media.GetSDPMediaFormats()) {
    if (plat::EqualNoCase(format.GetEncodingName(), TelephoneEventName) && format.GetClockRate() == eventClockRate &&
        codecRate == eventClockRate) {
      result.telephoneEvent = format.GetPayloadType();
      break;
    }
  }
  const SDPMediaDescription::Direction d = result.direction;
  result.send = !result.address.IsAny() && d != SDPMediaDescription::SendOnly && d != SDPMediaDescription::Inactive;
  result.receive = d != SDPMediaDescription::RecvOnly && d != SDPMediaDescription::Inactive;
  result.usable = true;
  return result;
}

// Returns the first usable audio stream; otherwise null, with the first audio stream's failure in
// result, or "no audio stream" when there is none.
const SDPMediaDescription *SDPNegotiateAudio(const SDPSessionDescription &sdp, const OpalMediaFormatList &local,
                                             unsigned eventClockRate, SDPMediaNegotiation &result) {
  bool first = true;
  result = SDPMediaNegotiation();
  result.reason = "no audio stream";
  for (const auto &media : sdp.GetMediaDescriptions()) {
    if (media->GetMediaType() != SDPMediaDescription::Audio) continue;
    SDPMediaNegotiation negotiation = SDPNegotiateMedia(sdp, *media, local, eventClockRate);
    if (negotiation.usable) {
      result = std::move(negotiation);
      return media.get();
    }
    if (first) result = std::move(negotiation);
    first = false;
  }
  return nullptr;
}

// Swaps sendonly and recvonly; every other direction is answered as offered.
SDPMediaDescription::Direction SDPAnswerDirection(SDPMediaDescription::Direction offered) {
  switch (offered) {
    case SDPMediaDescription::SendOnly: return SDPMediaDescription::RecvOnly;
    case SDPMediaDescription::RecvOnly: return SDPMediaDescription::SendOnly;
    default: return offered;
  }
}
