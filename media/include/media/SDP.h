// SDP session descriptions (RFC 4566): parsed from and printed to text, with
// the media descriptions and their formats. A description made for a local
// address carries the session name "KVX RTP Session" and an origin with the
// user name "-" and the time in seconds as session id and version.
#pragma once

#include "media/OpalMediaFormat.h"
#include "media/OpalTransport.h"
#include "media/RTP.h"

#include <memory>
#include <ostream>
#include <string>
#include <vector>

// One format of a media description: an "rtpmap" and optional "fmtp".
class SDPMediaFormat {
 public:
  SDPMediaFormat(RTP_DataFrame::PayloadTypes payloadType, const std::string &encodingName,
                 unsigned clockRate = 8000, const std::string &parameters = std::string());

  RTP_DataFrame::PayloadTypes GetPayloadType() const { return payloadType_; }
  const std::string &GetEncodingName() const { return encodingName_; }
  void SetEncodingName(const std::string &name) { encodingName_ = name; }
  unsigned GetClockRate() const { return clockRate_; }
  void SetClockRate(unsigned rate) { clockRate_ = rate; }
  const std::string &GetParameters() const { return parameters_; }
  void SetParameters(const std::string &parameters) { parameters_ = parameters; }
  // The "fmtp" value ("0-15" for telephone events).
  const std::string &GetFMTP() const { return fmtp_; }
  void SetFMTP(const std::string &fmtp) { fmtp_ = fmtp; }

  // The registered format this stands for, carrying this payload type; the
  // invalid format when none matches. "telephone-event" is the RFC 2833 format.
  OpalMediaFormat GetMediaFormat() const;

  // "a=rtpmap:" (and "a=fmtp:") lines, each ending in CR LF.
  void PrintOn(std::ostream &strm) const;

 private:
  RTP_DataFrame::PayloadTypes payloadType_;
  std::string encodingName_;
  unsigned clockRate_;
  std::string parameters_;
  std::string fmtp_;
};

class SDPMediaDescription {
 public:
  enum MediaType { Audio, Video, Application, Unknown, NumMediaTypes };
  enum Direction { Undefined = -1, Inactive, RecvOnly, SendOnly, SendRecv };

  SDPMediaDescription(const OpalTransportAddress &address, MediaType mediaType);

  // Reads the "m=" line's value ("audio 49170 RTP/AVP 0 8 101"); false when malformed.
  bool Decode(const std::string &value);
  // Applies one attribute ("rtpmap:...", "fmtp:...", "sendonly", ...).
  void SetAttribute(const std::string &attribute);

  MediaType GetMediaType() const { return mediaType_; }
  // The media as the "m=" line names it ("audio", "video", "image", ...).
  const std::string &GetMediaName() const { return mediaName_; }
  const OpalTransportAddress &GetTransportAddress() const { return transportAddress_; }
  void SetTransportAddress(const OpalTransportAddress &address) { transportAddress_ = address; }
  std::uint16_t GetPort() const;
  Direction GetDirection() const { return direction_; }
  void SetDirection(Direction direction) { direction_ = direction; }
  const std::string &GetTransport() const { return transport_; }

  const std::vector<SDPMediaFormat> &GetSDPMediaFormats() const { return formats_; }
  void AddSDPMediaFormat(const SDPMediaFormat &format);
  // Adds a format, with the payload type the map gives it when it has one.
  void AddMediaFormat(const OpalMediaFormat &format, const RTP_DataFrame::PayloadMapType &map = {});
  // Adds the formats of the session (transportable ones only).
  void AddMediaFormats(const OpalMediaFormatList &formats, unsigned sessionID,
                       const RTP_DataFrame::PayloadMapType &map = {});
  // The registered formats of the description, in its order, each with the
  // description's payload type.
  OpalMediaFormatList GetMediaFormats(unsigned sessionID) const;
  // Default payload type to the one this description uses, where they differ.
  RTP_DataFrame::PayloadMapType GetRTPPayloadMapping() const;

  // The "m=" line, "c=" when the address differs from the session's, and
  // the attributes, each ending in CR LF.
  void Encode(std::ostream &strm, const OpalTransportAddress &sessionAddress) const;

  static const char *MediaTypeName(MediaType type);
  static MediaType MediaTypeFromName(const std::string &name);

  // The answer's description of a stream this side refuses: the offered
  // media, transport and formats at the address given on port 0 (RFC 3264 6).
  static std::unique_ptr<SDPMediaDescription> Refused(const SDPMediaDescription &offered,
                                                      const OpalTransportAddress &address);

 private:
  MediaType mediaType_;
  std::string mediaName_;
  OpalTransportAddress transportAddress_;
  std::uint16_t mediaPort_ = 0;
  std::string transport_ = "RTP/AVP";
  Direction direction_ = Undefined;
  std::vector<SDPMediaFormat> formats_;
  // The "m=" line's formats as read.
  std::vector<std::string> formatTokens_;
  std::vector<std::string> otherAttributes_;
};

class SDPSessionDescription {
 public:
  // A description of this side: owner and connection address from the
  // given address, the current time as session id and version.
  explicit SDPSessionDescription(const OpalTransportAddress &address = OpalTransportAddress());

  // Parses SDP text, replacing what the description held. False (with a
  // trace line) when the text is not SDP: no "v=" line, a bad "m=" line, or
  // more than a sane number of lines or media.
  bool Decode(const std::string &text);
  std::string Encode() const;
  void PrintOn(std::ostream &strm) const { strm << Encode(); }

  const std::string &GetSessionName() const { return sessionName_; }
  void SetSessionName(const std::string &name) { sessionName_ = name; }
  const std::string &GetUserName() const { return ownerUsername_; }
  unsigned GetOwnerSessionId() const { return ownerSessionId_; }
  unsigned GetOwnerVersion() const { return ownerVersion_; }
  void SetOwnerVersion(unsigned version) { ownerVersion_ = version; }
  const OpalTransportAddress &GetOwnerAddress() const { return ownerAddress_; }
  const OpalTransportAddress &GetDefaultConnectAddress() const { return defaultConnectAddress_; }
  void SetDefaultConnectAddress(const OpalTransportAddress &address) { defaultConnectAddress_ = address; }
  unsigned GetProtocolVersion() const { return protocolVersion_; }
  SDPMediaDescription::Direction GetSessionDirection() const { return direction_; }
  void SetSessionDirection(SDPMediaDescription::Direction direction) { direction_ = direction; }

  void AddMediaDescription(std::unique_ptr<SDPMediaDescription> media);
  const std::vector<std::unique_ptr<SDPMediaDescription>> &GetMediaDescriptions() const { return media_; }
  // The first media description of that type, or null.
  SDPMediaDescription *GetMediaDescription(SDPMediaDescription::MediaType type) const;
  // The direction of the session's media (1 audio, 2 video): its own, else the session's.
  SDPMediaDescription::Direction GetDirection(unsigned sessionID) const;

 private:
  unsigned protocolVersion_ = 0;
  std::string ownerUsername_ = "-";
  unsigned ownerSessionId_ = 0;
  unsigned ownerVersion_ = 0;
  OpalTransportAddress ownerAddress_;
  std::string sessionName_ = "KVX RTP Session";
  OpalTransportAddress defaultConnectAddress_;
  SDPMediaDescription::Direction direction_ = SDPMediaDescription::Undefined;
  std::string bandwidth_;
  std::vector<std::unique_ptr<SDPMediaDescription>> media_;
};

std::ostream &operator<<(std::ostream &strm, const SDPSessionDescription &sdp);

// ---------------------------------------------------------------- offer and answer (RFC 3264)

// What this side makes of one media description the far end sent, in an
// offer or in the answer to an offer of this side's.
struct SDPMediaNegotiation {
  // Whether this side can take part in the stream; when not, reason says
  // why, in a few words of this side's own.
  bool usable = false;
  std::string reason;
  // The codecs both sides have, in the description's order, each carrying
  // the far end's payload type; telephone events are not among them.
  OpalMediaFormatList formats;
  // The far end's payload type for telephone events of the rate this side
  // serves, at the rate of the codec it answers with; IllegalPayloadType
  // when the description has none such.
  RTP_DataFrame::PayloadTypes telephoneEvent = RTP_DataFrame::IllegalPayloadType;
  // The far end's direction: the description's own, else the session's.
  SDPMediaDescription::Direction direction = SDPMediaDescription::Undefined;
  // Whether this side sends (the far end receives, at an address media can
  // go to; 0.0.0.0 is the old form of holding a call) and whether the far
  // end sends to this side.
  bool send = false;
  bool receive = false;
  // Where this side's media go.
  plat::Address address;
  std::uint16_t port = 0;
};

// Negotiates one media description of the session. local holds the codecs
// this side can take (the mask already applied); its telephone events run
// at eventClockRate. A stream is usable when it is RTP/AVP on a port other
// than 0, at a unicast IPv4 address (its own c= line or the session's), and
// lists at least one codec of local.
SDPMediaNegotiation SDPNegotiateMedia(const SDPSessionDescription &sdp, const SDPMediaDescription &media,
                                      const OpalMediaFormatList &local, unsigned eventClockRate);

// The first audio description of the session that is usable, with its
// negotiation in result; null when there is none, result then telling why
// the first audio description is not (or that there is no audio at all).
const SDPMediaDescription *SDPNegotiateAudio(const SDPSessionDescription &sdp, const OpalMediaFormatList &local,
                                             unsigned eventClockRate, SDPMediaNegotiation &result);

// The direction an answer gives a stream offered with the direction: each
// side's sending mirrored (sendonly is answered recvonly, recvonly
// sendonly, inactive and sendrecv as they are); an offer without one gets
// an answer without one.
SDPMediaDescription::Direction SDPAnswerDirection(SDPMediaDescription::Direction offered);
