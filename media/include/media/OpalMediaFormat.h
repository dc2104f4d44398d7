// Media formats: the named RTP payload formats the media layer knows, with
// their payload types, clock rates and frame sizes, and ordered lists of them.
//
// Every format is registered once, process-wide, on first use; an
// OpalMediaFormat is a cheap handle to a registered entry (or to a private
// copy after SetPayloadType). Names are compared without regard to case.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Names of the registered formats.
inline constexpr const char OPAL_PCM16[] = "PCM-16";              // 16-bit linear, 8000 Hz
inline constexpr const char OPAL_PCM16_16KHZ[] = "PCM-16-16kHz";  // 16-bit linear, 16000 Hz
inline constexpr const char OPAL_G711_ULAW_64K[] = "G.711-uLaw-64k";
inline constexpr const char OPAL_G711_ALAW_64K[] = "G.711-ALaw-64k";
inline constexpr const char OPAL_G726_16K[] = "G.726-16k";
inline constexpr const char OPAL_G726_24K[] = "G.726-24k";
inline constexpr const char OPAL_G726_32K[] = "G.726-32k";
inline constexpr const char OPAL_G726_40K[] = "G.726-40k";
inline constexpr const char OPAL_GSM0610[] = "GSM-06.10";
inline constexpr const char OPAL_MSGSM[] = "MS-GSM";
inline constexpr const char OPAL_LPC10[] = "LPC-10";
inline constexpr const char OPAL_MSIMA_ADPCM[] = "MS-IMA-ADPCM";
inline constexpr const char OPAL_SPEEX_NB_5K95[] = "SpeexNarrow-5.95k";
inline constexpr const char OPAL_SPEEX_NB_8K[] = "SpeexNarrow-8k";
inline constexpr const char OPAL_SPEEX_NB_11K[] = "SpeexNarrow-11k";
inline constexpr const char OPAL_SPEEX_NB_15K[] = "SpeexNarrow-15k";
inline constexpr const char OPAL_SPEEX_NB_18K2[] = "SpeexNarrow-18.2k";
inline constexpr const char OPAL_SPEEX_WB_20K6[] = "SpeexWide-20.6k";
inline constexpr const char OPAL_ILBC_13K3[] = "iLBC-13k3";   // no codec: listed, never transcoded
inline constexpr const char OPAL_ILBC_15K2[] = "iLBC-15k2";   // no codec: listed, never transcoded
inline constexpr const char OPAL_RFC2833[] = "UserInput/RFC2833";  // "telephone-event", payload 101

class OpalMediaFormatList;

class OpalMediaFormat {
 public:
  // RTP payload type limits: 0..127 are real payload types; raw formats
  // (never sent) carry MaxPayloadType, and IllegalPayloadType means none.
  static constexpr unsigned DynamicBase = 96;
  static constexpr unsigned MaxPayloadType = 127;
  static constexpr unsigned IllegalPayloadType = 128;

  // Session ids of the media kinds.
  static constexpr unsigned DefaultAudioSessionID = 1;
  static constexpr unsigned DefaultVideoSessionID = 2;

  // The invalid format (IsValid() false, empty name).
  OpalMediaFormat();
  // The registered format of that name (caseless); the invalid format when
  // none has that name.
  OpalMediaFormat(const char *name);  // NOLINT: implicit like a string
  OpalMediaFormat(const std::string &name);  // NOLINT

  bool IsValid() const { return info_ != nullptr; }
  const std::string &GetName() const;
  operator const std::string &() const { return GetName(); }  // NOLINT

  // Session the format belongs to: 1 audio, 2 video (0 for the invalid one).
  unsigned GetDefaultSessionID() const;
  // RTP payload type (0..127; MaxPayloadType for raw PCM, IllegalPayloadType
  // for the invalid format).
  unsigned GetPayloadType() const;
  // A copy with another payload type (a dynamic type agreed in SDP).
  void SetPayloadType(unsigned payloadType);
  // Name as written in an SDP "rtpmap" attribute ("PCMU", "SPEEX", ...);
  // empty for raw formats.
  const std::string &GetEncodingName() const;
  // RTP clock rate in Hz.
  unsigned GetClockRate() const;
  // Samples (clock ticks) of one codec frame, and its size in bytes.
  unsigned GetFrameTime() const;
  unsigned GetFrameSize() const;
  // Frames sent in one RTP packet by default (packet time =
  // GetFrameTime() * GetTxFramesPerPacket() clock ticks).
  unsigned GetTxFramesPerPacket() const;
  // Milliseconds of one default packet (rounded down).
  unsigned GetPacketTimeMs() const;
  // Bit rate of the coded stream in bits per second.
  unsigned GetBandwidth() const;
  // Whether received packets of this format go through a jitter buffer.
  bool NeedsJitterBuffer() const;
  // Raw 16-bit PCM (PCM-16 and PCM-16-16kHz).
  bool IsRawPCM() const;
  // Whether the format can be sent over RTP (payload type below 128 and not
  // a raw format).
  bool IsTransportable() const;

  // Same name (caseless). Comparison with a name compares the name.
  bool operator==(const OpalMediaFormat &other) const;
  bool operator==(std::string_view name) const;
  bool operator==(const std::string &name) const { return *this == std::string_view(name); }
  bool operator==(const char *name) const { return *this == std::string_view(name ? name : ""); }
  bool operator<(const OpalMediaFormat &other) const;  // by name, caseless

  // Prints the name.
  void PrintOn(std::ostream &strm) const;

  // Every registered format, in registration order.
  static OpalMediaFormatList GetAllRegisteredMediaFormats();

  struct Info;  // the registered description; defined in the implementation

 private:
  std::shared_ptr<const Info> info_;
};

std::ostream &operator<<(std::ostream &strm, const OpalMediaFormat &format);

// An ordered list of formats without duplicates (by name).
class OpalMediaFormatList {
 public:
  using const_iterator = std::vector<OpalMediaFormat>::const_iterator;

  OpalMediaFormatList() = default;
  OpalMediaFormatList(const OpalMediaFormat &format);  // NOLINT
  OpalMediaFormatList(std::initializer_list<OpalMediaFormat> formats);

  // Appends formats that are valid and not yet in the list; a name that is
  // not registered adds nothing.
  OpalMediaFormatList &operator+=(const OpalMediaFormat &format);
  OpalMediaFormatList &operator+=(const OpalMediaFormatList &formats);
  // Removes formats of those names.
  OpalMediaFormatList &operator-=(const OpalMediaFormat &format);
  OpalMediaFormatList &operator-=(const OpalMediaFormatList &formats);

  // Index of the first format whose name matches the wildcard (caseless, "*"
  // matches any run of characters), or npos.
  std::size_t FindFormat(std::string_view wildcard) const;
  // Index of the format with that RTP payload type (and, when given, clock
  // rate and encoding name, caseless), or npos. For dynamic payload types the
  // encoding name, when given, decides before the payload type does.
  std::size_t FindFormat(unsigned payloadType, unsigned clockRate = 0,
                         std::string_view encodingName = {}) const;
  bool HasFormat(std::string_view wildcard) const { return FindFormat(wildcard) != npos; }

  // Removes every format matching one of the wildcards.
  void Remove(const std::vector<std::string> &mask);
  // Moves the formats matching the wildcards to the front, in the order of
  // the wildcards; the rest follow in their previous order.
  void Reorder(const std::vector<std::string> &order);

  std::size_t size() const { return formats_.size(); }
  bool empty() const { return formats_.empty(); }
  const OpalMediaFormat &operator[](std::size_t i) const { return formats_[i]; }
  const_iterator begin() const { return formats_.begin(); }
  const_iterator end() const { return formats_.end(); }
  void clear() { formats_.clear(); }
  void erase(std::size_t i);

  // Names in list order.
  std::vector<std::string> GetNames() const;

  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

 private:
  std::vector<OpalMediaFormat> formats_;
};

std::ostream &operator<<(std::ostream &strm, const OpalMediaFormatList &list);

// Caseless match with "*" standing for any run of characters.
bool OpalMediaFormatNameMatches(std::string_view name, std::string_view wildcard);
