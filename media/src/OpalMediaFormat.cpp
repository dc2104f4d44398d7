/*
 * Defines a fixed table of media formats and a list type for choosing and ordering them. The table
 * is built once, on first use, as shared entries that are never modified. An OpalMediaFormat holds
 * a pointer to one entry, found by case-insensitive name; a format with no entry answers empty
 * text or zero from every getter. SetPayloadType copies the entry before changing it, so the table
 * itself never changes. OpalMediaFormatList keeps valid formats without duplicate names, and its
 * searches, removals and reordering match names against wildcards where only '*' is special.
 */
#include "media/OpalMediaFormat.h"

#include <algorithm>
#include <ostream>

#include "platform/Strings.h"

// One table row. Getters copy these values out unchanged, except GetPacketTimeMs, which derives a
// packet length from them.
struct OpalMediaFormat::Info {
  std::string name;
  unsigned sessionID;
  unsigned payloadType;
  std::string encodingName;
  unsigned clockRate;
  unsigned frameTime;  // clock ticks per frame
  unsigned frameSize;  // bytes per frame
  unsigned txFramesPerPacket;
  unsigned bandwidth;  // bits per second
  bool needsJitter;
  bool raw;
};

namespace {

using Info = OpalMediaFormat::Info;

// The registered formats, built on first use and never changed afterwards.
const std::vector<std::shared_ptr<const Info>> &Registry() {
  // A function-local static is built once, thread-safely, on first call. Because each row is
  // shared as const, formats with the same name share one row until SetPayloadType copies it.
  static const std::vector<std::shared_ptr<const Info>> registry = [] {
    constexpr unsigned A = OpalMediaFormat::DefaultAudioSessionID;
    // The raw rows have empty encoding names. FindFormat's encoding search needs a non-empty name,
    // so it never picks them by encoding.
    const std::vector<Info> table = {
        // name                 session  PT   encoding      clock  ticks bytes tx  bit/s   jitter raw
        {OPAL_PCM16,             A, 127, "",                8000,   8,  16, 20, 128000, false, true},
        {OPAL_PCM16_16KHZ,       A, 127, "",               16000,  16,  32, 20, 256000, false, true},
        {OPAL_G711_ULAW_64K,     A,   0, "PCMU",            8000,   8,   8, 20,  64000, true, false},
        {OPAL_G711_ALAW_64K,     A,   8, "PCMA",            8000,   8,   8, 20,  64000, true, false},
        {OPAL_G726_16K,          A, 104, "G726-16",         8000,   8,   2, 20,  16000, true, false},
        {OPAL_G726_24K,          A, 105, "G726-24",         8000,   8,   3, 20,  24000, true, false},
        {OPAL_G726_32K,          A, 106, "G726-32",         8000,   8,   4, 20,  32000, true, false},
        {OPAL_G726_40K,          A, 107, "G726-40",         8000,   8,   5, 20,  40000, true, false},
        {OPAL_GSM0610,           A,   3, "GSM",             8000, 160,  33,  1,  13200, true, false},
        {OPAL_MSGSM,             A, 103, "MS-GSM",          8000, 320,  65,  1,  13000, true, false},
        {OPAL_LPC10,             A,   7, "LPC",             8000, 180,   7,  1,   2489, true, false},
        {OPAL_MSIMA_ADPCM,       A, 114, "MS-IMA-ADPCM",    8000, 505, 256,  1,  32443, true, false},
        {OPAL_SPEEX_NB_5K95,     A, 108, "SPEEX",           8000, 160,  15,  1,   5950, true, false},
        {OPAL_SPEEX_NB_8K,       A,  97, "SPEEX",           8000, 160,  20,  1,   8000, true, false},
        {OPAL_SPEEX_NB_11K,      A, 109, "SPEEX",           8000, 160,  28,  1,  11000, true, false},
        {OPAL_SPEEX_NB_15K,      A, 110, "SPEEX",           8000, 160,  38,  1,  15000, true, false},
        {OPAL_SPEEX_NB_18K2,     A, 111, "SPEEX",           8000, 160,  46,  1,  18200, true, false},
        {OPAL_SPEEX_WB_20K6,     A, 112, "SPEEX",          16000, 320,  52,  1,  20600, true, false},
        {OPAL_ILBC_13K3,         A,  98, "iLBC",            8000, 240,  50,  1,  13333, true, false},
        {OPAL_ILBC_15K2,         A,  99, "iLBC",            8000, 160,  38,  1,  15200, true, false},
        {OPAL_RFC2833,           A, 101, "telephone-event", 8000,   0,   0,  1,      0, false, false},
    };
    std::vector<std::shared_ptr<const Info>> out;
    out.reserve(table.size());
    // Each row is copied into its own shared entry. Lookup then hands out pointers to these
    // entries, never to the temporary table.
    for (const Info &info : table) out.push_back(std::make_shared<const Info>(info));
    return out;
  }();
  return registry;
}

// A linear, case-insensitive search by name. It returns null when nothing matches, which leaves
// the format invalid.
std::shared_ptr<const Info> Lookup(std::string_view name) {
  for (const auto &info : Registry())
    if (plat::EqualNoCase(info->name, name)) return info;
  return nullptr;
}

// A static empty string, so the name getters can return a reference even when there is no entry.
const std::string &EmptyText() {
  static const std::string empty;
  return empty;
}

}  // namespace

OpalMediaFormat::OpalMediaFormat() = default;
// A null pointer gives an invalid format instead of a lookup.
OpalMediaFormat::OpalMediaFormat(const char *name) : info_(name ? Lookup(name) : nullptr) {}
OpalMediaFormat::OpalMediaFormat(const std::string &name) : info_(Lookup(name)) {}

const std::string &OpalMediaFormat::GetName() const { return info_ ? info_->name : EmptyText(); }
unsigned OpalMediaFormat::GetDefaultSessionID() const { return info_ ? info_->sessionID : 0; }
// An invalid format reports IllegalPayloadType, so IsTransportable is false for it.
unsigned OpalMediaFormat::GetPayloadType() const { return info_ ? info_->payloadType : IllegalPayloadType; }

void OpalMediaFormat::SetPayloadType(unsigned payloadType) {
  // Nothing to do without an entry or when the value is unchanged. This also avoids a needless
  // copy of the shared row.
  if (!info_ || info_->payloadType == payloadType) return;
  // Copy-on-write. The registry row and other formats sharing it keep their payload type, and only
  // this object sees the new one.
  auto copy = std::make_shared<Info>(*info_);
  copy->payloadType = payloadType;
  info_ = std::move(copy);
}

const std::string &OpalMediaFormat::GetEncodingName() const { return info_ ? info_->encodingName : EmptyText(); }
unsigned OpalMediaFormat::GetClockRate() const { return info_ ? info_->clockRate : 0; }
unsigned OpalMediaFormat::GetFrameTime() const { return info_ ? info_->frameTime : 0; }
unsigned OpalMediaFormat::GetFrameSize() const { return info_ ? info_->frameSize : 0; }
unsigned OpalMediaFormat::GetTxFramesPerPacket() const { return info_ ? info_->txFramesPerPacket : 0; }

unsigned OpalMediaFormat::GetPacketTimeMs() const {
  if (!info_ || info_->clockRate == 0) return 0;
  // Packet length is ticks per frame times frames per packet, scaled to milliseconds. For G.711
  // µ-law: 8 * 20 * 1000 / 8000 = 20 ms. For GSM: 160 * 1 * 1000 / 8000 = 20 ms.
  return info_->frameTime * info_->txFramesPerPacket * 1000 / info_->clockRate;
}

unsigned OpalMediaFormat::GetBandwidth() const { return info_ ? info_->bandwidth : 0; }
bool OpalMediaFormat::NeedsJitterBuffer() const { return info_ && info_->needsJitter; }
bool OpalMediaFormat::IsRawPCM() const { return info_ && info_->raw; }

bool OpalMediaFormat::IsTransportable() const {
  // Raw PCM is never transportable. Otherwise the payload type must be below IllegalPayloadType.
  return info_ && !info_->raw && info_->payloadType < IllegalPayloadType;
}

// Equality looks only at names, case-insensitively. A format whose payload type was changed still
// equals the registered one of the same name.
bool OpalMediaFormat::operator==(const OpalMediaFormat &other) const {
  return plat::EqualNoCase(GetName(), other.GetName());
}

bool OpalMediaFormat::operator==(std::string_view name) const { return plat::EqualNoCase(GetName(), name); }

// Orders case-insensitively by name, consistent with operator==.
bool OpalMediaFormat::operator<(const OpalMediaFormat &other) const {
  return plat::CompareNoCase(GetName(), other.GetName()) < 0;
}

void OpalMediaFormat::PrintOn(std::ostream &strm) const { strm << GetName(); }

std::ostream &operator<<(std::ostream &strm, const OpalMediaFormat &format) {
  format.PrintOn(strm);
  return strm;
}

OpalMediaFormatList OpalMediaFormat::GetAllRegisteredMediaFormats() {
  OpalMediaFormatList list;
  // Each entry is rebuilt by name, so every listed format carries the table's payload type.
  for (const auto &info : Registry()) list += OpalMediaFormat(info->name);
  return list;
}

// ---------------------------------------------------------------------------

bool OpalMediaFormatNameMatches(std::string_view name, std::string_view wildcard) {
  // Iterative glob with backtracking to the last star.
  std::size_t n = 0, w = 0, starW = std::string_view::npos, starN = 0;
  // Only ASCII letters are folded, so matching is case-insensitive for ASCII only.
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  while (n < name.size()) {
    if (w < wildcard.size() && wildcard[w] == '*') {
      // Remember where the star is and where the name stood, so a later mismatch can retry with
      // the star eating one more character.
      starW = w++;
      starN = n;
    } else if (w < wildcard.size() && lower(wildcard[w]) == lower(name[n])) {
      ++w;
      ++n;
    } else if (starW != std::string_view::npos) {
      w = starW + 1;
      // Backtrack, e.g. name "abc" against "a*c". After 'a' the star is recorded at w=1, n=1. Then
      // 'b' fails against 'c', so w returns to 2 and n to 2. Now 'c' matches and the result is
      // true.
      n = ++starN;
    } else {
      return false;
    }
  }
  while (w < wildcard.size() && wildcard[w] == '*') ++w;
  // Trailing stars match nothing, so "ab" matches "ab**". Any other leftover wildcard character
  // means no match.
  return w == wildcard.size();
}

OpalMediaFormatList::OpalMediaFormatList(const OpalMediaFormat &format) { *this += format; }

OpalMediaFormatList::OpalMediaFormatList(std::initializer_list<OpalMediaFormat> formats) {
  for (const auto &f : formats) *this += f;
}

OpalMediaFormatList &OpalMediaFormatList::operator+=(const OpalMediaFormat &format) {
  // Formats whose IsValid is false are dropped silently. A format equal by name to one already
  // present is dropped as well, so the first one added stays.
  if (!format.IsValid()) return *this;
  for (const auto &f : formats_)
    if (f == format) return *this;
  formats_.push_back(format);
  return *this;
}

OpalMediaFormatList &OpalMediaFormatList::operator+=(const OpalMediaFormatList &formats) {
  for (const auto &f : formats) *this += f;
  return *this;
}

OpalMediaFormatList &OpalMediaFormatList::operator-=(const OpalMediaFormat &format) {
  // Removes every entry equal by name, whatever its payload type.
  formats_.erase(std::remove(formats_.begin(), formats_.end(), format), formats_.end());
  return *this;
}

OpalMediaFormatList &OpalMediaFormatList::operator-=(const OpalMediaFormatList &formats) {
  for (const auto &f : formats) *this -= f;
  return *this;
}

// Returns the index of the first name matching the wildcard, or npos.
std::size_t OpalMediaFormatList::FindFormat(std::string_view wildcard) const {
  for (std::size_t i = 0; i < formats_.size(); ++i)
    if (OpalMediaFormatNameMatches(formats_[i].GetName(), wildcard)) return i;
  return npos;
}

std::size_t OpalMediaFormatList::FindFormat(unsigned payloadType, unsigned clockRate,
                                            std::string_view encodingName) const {
  // A clockRate of 0 accepts any clock rate.
  auto clockOk = [&](const OpalMediaFormat &f) { return clockRate == 0 || f.GetClockRate() == clockRate; };
  // A dynamic payload type means nothing by itself: the encoding name decides.
  if (!encodingName.empty()) {
    for (std::size_t i = 0; i < formats_.size(); ++i) {
      const auto &f = formats_[i];
      // With a dynamic payload type, only the encoding name and clock must agree. A static one
      // must also equal the format's payload type.
      if (plat::EqualNoCase(f.GetEncodingName(), encodingName) && clockOk(f) &&
          (payloadType >= OpalMediaFormat::DynamicBase || f.GetPayloadType() == payloadType))
        return i;
    }
    // A dynamic payload type whose encoding name found nothing is not trusted on its own.
    if (payloadType >= OpalMediaFormat::DynamicBase) return npos;
  }
  for (std::size_t i = 0; i < formats_.size(); ++i) {
    const auto &f = formats_[i];
    // The payload-type fallback runs without an encoding name, or when a static type did not match
    // by name.
    if (f.GetPayloadType() == payloadType && clockOk(f)) return i;
  }
  return npos;
}

void OpalMediaFormatList::Remove(const std::vector<std::string> &mask) {
  for (const auto &wildcard : mask) {
    // Each wildcard removes every matching format, so the mask works like a union of patterns.
    formats_.erase(std::remove_if(formats_.begin(), formats_.end(),
                                  [&](const OpalMediaFormat &f) {
                                    return OpalMediaFormatNameMatches(f.GetName(), wildcard);
                                  }),
                   formats_.end());
  }
}

// A stable reorder. Each wildcard in turn pulls its matches out of what is left, keeping their
// relative order, and unmatched formats go last. E.g. [A,B,C] with order ["C","A*"] gives [C,A,B].
void OpalMediaFormatList::Reorder(const std::vector<std::string> &order) {
  std::vector<OpalMediaFormat> front;
  std::vector<OpalMediaFormat> rest = formats_;
  for (const auto &wildcard : order) {
    for (auto it = rest.begin(); it != rest.end();) {
      if (OpalMediaFormatNameMatches(it->GetName(), wildcard)) {
        front.push_back(*it);
        it = rest.erase(it);
      } else {
        ++it;
      }
    }
  }
  front.insert(front.end(), rest.begin(), rest.end());
  formats_ = std::move(front);
}

void OpalMediaFormatList::erase(std::size_t i) {
  // An index past the end is ignored.
  if (i < formats_.size()) formats_.erase(formats_.begin() + static_cast<std::ptrdiff_t>(i));
}

std::vector<std::string> OpalMediaFormatList::GetNames() const {
  std::vector<std::string> names;
  names.reserve(formats_.size());
  for (const auto &f : formats_) names.push_back(f.GetName());
  return names;
}

std::ostream &operator<<(std::ostream &strm, const OpalMediaFormatList &list) {
  bool first = true;
  for (const auto &f : list) {
    if (!first) strm << ", ";
    strm << f;
    first = false;
  }
  return strm;
}
