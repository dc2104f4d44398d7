/*
 * Reads SDP text into a session description and a list of owned media descriptions, and prints
 * them back in that order. Copies are deep. Read sends "c" and "a" lines to the media section last
 * opened by an "m" line, or to the session before any. IsWellFormed is a separate, stricter check
 * of raw text that builds nothing.
 */
#include "sdp/SDPPacket.h"

#include <sstream>

#include "platform/Strings.h"
#include "sdp/SDPLines.h"

namespace SDP {

namespace {

// A "c" line of its first three parts ("IN IP4 10.0.0.1"); one of fewer
// parts has no address.
SDPConnectionData ConnectionOf(const std::string &value) {
  const auto parts = plat::Tokenise(value, " \t");
  if (parts.size() < 3) return SDPConnectionData();
  // Tokens past the third are dropped.
  return SDPConnectionData(std::string(lines::Connection) + '=' + parts[0] + ' ' + parts[1] + ' ' + parts[2]);
}

}  // namespace

SDPPacket::SDPPacket(const SDPPacket &other) : session_(other.session_) {
  // Each media description is copied into a new object, so the copy shares none with other.
  for (const auto &m : other.media_) media_.push_back(std::make_unique<SDPMediaDesc>(*m));
}

std::unique_ptr<SDPPacket> SDPPacket::Duplicate() const { return std::make_unique<SDPPacket>(*this); }

void SDPPacket::PrintOn(std::ostream &out) const {
  session_.PrintOn(out);
  for (const auto &m : media_) m->PrintOn(out);
}

std::string SDPPacket::AsString() const {
  std::ostringstream out;
  PrintOn(out);
  return out.str();
}

SDPMediaDesc &SDPPacket::AddMedia(std::unique_ptr<SDPMediaDesc> media) {
  media_.push_back(std::move(media));
  return *media_.back();
}

bool SDPPacket::Read(const std::string &text, std::string &fault) {
  // Earlier content is discarded first, so a failed read leaves whatever was parsed before the
  // failure.
  session_.Clear();
  media_.clear();
  const auto all = plat::Tokenise(text, "\r\n");
  if (all.size() > MaxLines) {
    fault = "description of " + std::to_string(all.size()) + " lines";
    return false;
  }
  bool haveVersion = false;
  bool ok = true;
  SDPMediaDesc *current = nullptr;
  for (const auto &raw : all) {
    const std::string line = plat::TrimRight(raw);
    // Lines not of the form letter then "=" are skipped, as are letters with no case below, such
    // as "t" or "b".
    if (line.size() < 2 || line[1] != '=') continue;
    const std::string value = line.substr(2);
    switch (line[0]) {
      case 'v':
        session_.SetProtocolVersion(value);
        haveVersion = true;
        break;
      case 'o': session_.SetOrigin(SDPOrigin(line)); break;
      case 's': session_.SetSessionName(value); break;
      case 'c':
        if (current)
          current->SetConnectionData(ConnectionOf(value));
        else
          session_.SetConnectionData(ConnectionOf(value));
        break;
      case 'm': {
        if (media_.size() >= MaxMedia) {
          fault = "more than " + std::to_string(MaxMedia) + " media descriptions";
          return false;
        }
        SDPMediaAnnouncement announcement(lines::Media, 0, lines::RtpTransport);
        current = nullptr;
        if (!announcement.ReadValue(value)) {
          fault = "malformed media line";
          // A malformed "m" line marks the read as failed but parsing goes on; no section is added
          // for it.
          ok = false;
          break;
        }
        // The section is made with port 0 and no transport, then given the parsed announcement
        // whole.
        media_.push_back(std::make_unique<SDPMediaDesc>(announcement.GetMedia(), 0, ""));
        media_.back()->SetAnnouncement(announcement);
        current = media_.back().get();
        break;
      }
      case 'a':
        if (current)
          current->AddAttribute(SDPAttribute(lines::Attribute, value));
        else
          session_.AddAttribute(SDPAttribute(lines::Attribute, value));
        break;
      default: break;
    }
  }
  // Without a "v" line the read fails whatever else it found, and this fault replaces any earlier
  // one.
  if (!haveVersion) {
    fault = "not a session description";
    return false;
  }
  return ok;
}

bool SDPPacket::IsWellFormed(const std::string &text) {
  std::istringstream in(text);
  std::string line;
  bool first = true;
  bool origin = false;
  bool connection = false;
  bool media = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    // Each nonempty line must be a lowercase letter then "=", and the first must be "v". "o", "c"
    // and "m" must each appear somewhere, so empty text fails.
    if (line.size() < 2 || line[1] != '=' || line[0] < 'a' || line[0] > 'z') return false;
    if (first && line[0] != 'v') return false;
    first = false;
    origin |= line[0] == 'o';
    connection |= line[0] == 'c';
    media |= line[0] == 'm';
  }
  return origin && connection && media;
}

std::ostream &operator<<(std::ostream &out, const SDPPacket &packet) {
  packet.PrintOn(out);
  return out;
}

}  // namespace SDP
