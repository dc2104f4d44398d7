#include "parser/RouteURI.h"

#include "AddressText.h"
#include "TextView.h"
#include "parser/MimeParam.h"
#include "platform/Strings.h"

namespace SIPParser {

namespace {

// True when one of the URI's parameters (the ";" pieces after the first) is
// named "lr", with or without a value.
bool HasLooseRoutingParameter(std::string_view uri) {
  // URI headers after "?" are not parameters.
  uri = uri.substr(0, uri.find('?'));
  // Parameters follow the host; a ";" in the user part is not one.
  if (std::size_t at = uri.rfind('@'); at != std::string_view::npos) uri = uri.substr(at);
  bool first = true;
  bool found = false;
  detail::ForEachToken(uri, ";", [&](std::string_view piece) {
    if (!first && !found && plat::EqualNoCase(detail::TrimView(piece.substr(0, piece.find('='))), "lr")) found = true;
    first = false;
  });
  return found;
}

}  // namespace

void RouteURI::Parse(std::string_view text) {
  Read(text);
  // A text that is already the printed form reads back by itself. (The
  // printed form is built in a buffer kept for the next reading.)
  thread_local std::string printed;
  printed.clear();
  AppendTo(printed);
  m_readable = printed == text || ReadsBack(printed);
}

void RouteURI::Read(std::string_view text) {
  // The URI part: inside the angle brackets when there are any (a '<'
  // inside a quoted display name opens none), else the whole text.
  m_uri = SIPURI();
  std::string_view uri = text;
  if (std::size_t open = detail::FindAddressOpen(text); open != std::string_view::npos) {
    std::size_t close = text.find('>', open + 1);
    uri = text.substr(open + 1, close == std::string_view::npos ? std::string_view::npos : close - open - 1);
    m_uri.ParseBare(uri);
  } else {
    m_uri.Parse(text);
  }
  m_looseRouting = HasLooseRoutingParameter(uri);
}

bool RouteURI::ReadsBack(const std::string& printed) const {
  RouteURI again;
  again.Read(printed);
  return again.m_looseRouting == m_looseRouting && detail::SameURI(again.m_uri, m_uri) && again.AsString() == printed;
}

void RouteURI::PrintOn(std::ostream& strm) const { strm << AsString(); }

void RouteURI::AppendTo(std::string& out) const {
  out += '<';
  m_uri.AppendTo(out);
  // An "lr" that the URI keeps as a parameter (lr=on) is printed only once.
  if (m_looseRouting && !m_uri.GetParameters().Contains("lr")) out += ";lr";
  out += '>';
}

std::string RouteURI::AsString() const {
  std::string out;
  AppendTo(out);
  return out;
}

std::ostream& operator<<(std::ostream& strm, const RouteURI& route) {
  route.PrintOn(strm);
  return strm;
}

}  // namespace SIPParser
