/*
 * Keeps a fixed table of the media formats the program knows, each with a media kind, RTP payload
 * type, encoding name, clock rate and frame time, and maps other names onto it. FromFormatName
 * goes from a media-library name through FormatNames to the first table entry with the same
 * encoding name and clock rate. FromStaticPayloadType builds a format from the static payload
 * types. Both return the table's last entry, built from {}, when nothing matches, so that entry
 * must stay last.
 */
#include "sdp/SDPMediaFmt.h"

#include "platform/Strings.h"

namespace SDP {

namespace {

constexpr int A = SDPMediaFmt::Audio;
constexpr int V = SDPMediaFmt::Video;

// A media-format name of the media library and the table entry it names,
// by encoding name and clock rate.
struct FormatName {
  const char *formatName;
  const char *encodingName;
  int clockRate;
};

// Several library names lead to one entry: "G.729" and "G.729A" both reach G729 at 8000, while
// "SpeexNarrow-8k" and "SpeexWide-20.6k" differ only by clock rate and reach the SPEEX entries at
// 8000 and 16000.
constexpr FormatName FormatNames[] = {
    {"G.711-ALaw-64k", "PCMA", 8000},
    {"G.711-uLaw-64k", "PCMU", 8000},
    {"G.726-16k", "G726-16", 8000},
    {"G.726-24k", "G726-24", 8000},
    {"G.726-32k", "G726-32", 8000},
    {"G.726-40k", "G726-40", 8000},
    {"G.729", "G729", 8000},
    {"G.729A", "G729", 8000},
    {"GSM-06.10", "GSM", 8000},
    {"H.261(CIF)", "H261", 90000},
    {"H.261(QCIF)", "H261", 90000},
    {"iLBC-13k3", "iLBC", 8000},
    {"iLBC-15k2", "iLBC-15k2", 8000},
    {"LPC-10", "LPC-10", 8000},
    {"MS-GSM", "MS-GSM", 8000},
    {"MS-IMA-ADPCM", "MS-IMA-ADPCM", 8000},
    {"SpeexNarrow-8k", "SPEEX", 8000},
    {"SpeexNarrow-11k", "SpeexNarrow-11k", 16000},
    {"SpeexNarrow-15k", "SpeexNarrow-15k", 16000},
    {"SpeexNarrow-18.2k", "SpeexNarrow-18.2k", 16000},
    {"SpeexNarrow-5.95k", "SpeexNarrow-5.95k", 16000},
    {"SpeexWide-20.6k", "SPEEX", 16000},
};

// The static payload types of RFC 3551, 6.
struct StaticType {
  int payloadType;
  int mediaKind;
  const char *encodingName;
  int clockRate;
};

// FromStaticPayloadType scans this in order and stops at the first equal payload type; unlisted
// types such as 2 or anything from 96 up find nothing here.
constexpr StaticType StaticTypes[] = {
    {0, A, "PCMU", 8000},   {3, A, "GSM", 8000},     {4, A, "G723", 8000},    {5, A, "DVI4", 8000},
    {6, A, "DVI4", 16000},  {7, A, "LPC", 8000},     {8, A, "PCMA", 8000},    {9, A, "G722", 8000},
    {10, A, "L16", 44100},  {11, A, "L16", 44100},   {12, A, "QCELP", 8000},  {13, A, "CN", 8000},
    {14, A, "MPA", 90000},  {15, A, "G728", 8000},   {16, A, "DVI4", 11025},  {17, A, "DVI4", 22050},
    {18, A, "G729", 8000},  {25, V, "CelB", 90000},  {26, V, "JPEG", 90000},  {28, V, "nv", 90000},
    {31, V, "H261", 90000}, {32, V, "MPV", 90000},   {33, V, "MP2T", 90000},  {34, V, "H263", 90000},
};

}  // namespace

const std::vector<SDPMediaFmt> &KnownMediaFormats() {
  // Built once on the first call and read-only after. Order matters, because lookups return the
  // first entry that matches. Arguments are media kind, payload type, encoding name, clock rate
  // and frame time, in the constructor's order.
  static const std::vector<SDPMediaFmt> table = {
      {A, 0, "PCMU", 8000, 20},
      {A, 8, "PCMA", 8000, 20},
      {A, 7, "LPC-10", 8000, 20},
      {A, 15, "G728", 8000, 10},
      {A, 18, "G729", 8000, 10},
      {A, 18, "G729a", 8000, 10},
      {A, 18, "G729b", 8000, 10},
      {A, 18, "G729ab", 8000, 10},
      {A, 4, "G7231", 8000, 30},
      {A, 4, "G7231", 8000, 30},
      {A, 3, "GSM", 8000, 10},
      {A, 3, "MS-GSM", 8000, 10},
      {A, 101, "telephone-event", 8000, 0},
      {A, 114, "MS-IMA-ADPCM", 8000, 0},
      {A, 97, "SPEEX", 8000, 20},
      {A, 97, "SPEEX", 16000, 20},
      {A, 97, "SpeexNarrow-5.95k", 16000, 20},
      {A, 97, "SpeexNarrow-11k", 16000, 20},
      {A, 97, "SpeexNarrow-15k", 16000, 20},
      {A, 97, "SpeexNarrow-18.2k", 16000, 20},
      {A, 98, "iLBC", 8000, 20},
      {A, 98, "iLBC-15k2", 8000, 20},
      {A, 2, "G726-16", 8000, 10},
      {A, 2, "G726-24", 8000, 10},
      {A, 2, "G726-32", 8000, 10},
      {A, 2, "G726-40", 8000, 10},
      {V, 31, "H261", 90000, 0},
      {V, 34, "H263", 90000, 0},
      {V, 32, "MPV", 90000, 0},
      {A, 10, "L16", 8000, 0},
      {},
  };
  return table;
}

SDPMediaFmt::SDPMediaFmt(int mediaKind, int payloadType, std::string encodingName, int clockRate, int frameTime)
    : mediaKind_(mediaKind),
      payloadType_(payloadType),
      encodingName_(std::move(encodingName)),
      clockRate_(clockRate),
      frameTime_(frameTime) {}

// Clock rate and frame time take no part, so the SPEEX entries at 8000 and 16000 compare equal;
// names compare with case.
bool SDPMediaFmt::IsEqual(const SDPMediaFmt &other) const {
  return mediaKind_ == other.mediaKind_ && payloadType_ == other.payloadType_ && encodingName_ == other.encodingName_;
}

void SDPMediaFmt::PrintOn(std::ostream &out) const {
  // Any kind other than Video prints as audio, and frame time is left out, so the first table
  // entry prints as "audio 0 PCMU/8000".
  out << (mediaKind_ == Video ? "video " : "audio ") << payloadType_ << ' ' << encodingName_ << '/' << clockRate_;
}

std::unique_ptr<SDPMediaFmt> SDPMediaFmt::Clone() const { return std::make_unique<SDPMediaFmt>(*this); }

SDPMediaFmt SDPMediaFmt::FromFormatName(const std::string &formatName) {
  const auto &table = KnownMediaFormats();
  for (const auto &name : FormatNames) {
    // Library names match without regard to case, but encoding name and clock rate must then match
    // the table exactly. For example, "g.729a" leads to the entry with payload type 18, "G729",
    // 8000 and frame time 10.
    if (!plat::EqualNoCase(formatName, name.formatName)) continue;
    for (const auto &entry : table)
      if (entry.encodingName_ == name.encodingName && entry.clockRate_ == name.clockRate) return entry;
  }
  // Reached for an unknown name, and also for a known name whose encoding name and rate have no
  // table entry.
  return table.back();
}

SDPMediaFmt SDPMediaFmt::FromStaticPayloadType(int payloadType) {
  // Frame time is always 0 here; for example, 18 gives audio, "G729", 8000.
  for (const auto &type : StaticTypes)
    if (type.payloadType == payloadType) return SDPMediaFmt(type.mediaKind, payloadType, type.encodingName, type.clockRate, 0);
  return KnownMediaFormats().back();
}

std::ostream &operator<<(std::ostream &out, const SDPMediaFmt &format) {
  format.PrintOn(out);
  return out;
}

}  // namespace SDP
