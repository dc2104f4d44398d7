#include "parser/RouteURI.h"

#include "PrintText.h"
#include "parser/MimeParam.h"
#include "platform/Strings.h"

namespace SIPParser {

namespace {

// The URI part of a route entry: inside the angle brackets when there are
// any, else the whole text.
std::string_view UriPart(std::string_view text) {
  std::size_t open = text.find('<');
  if (open == std::string_view::npos) return text;
  std::size_t close = text.find('>', open + 1);
  return text.substr(open + 1, close == std::string_view::npos ? std::string_view::npos : close - open - 1);
}

// True when one of the URI's parameters (the ";" pieces after the first) is
// named "lr", with or without a value.
bool HasLooseRoutingParameter(std::string_view uri) {
  // URI headers after "?" are not parameters.
  uri = uri.substr(0, uri.find('?'));
  // Parameters follow the host; a ";" in the user part is not one.
  if (std::size_t at = uri.rfind('@'); at != std::string_view::npos) uri = uri.substr(at);
  auto pieces = plat::Tokenise(uri, ";");
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    std::string_view piece = pieces[i];
    if (plat::EqualNoCase(plat::Trim(piece.substr(0, piece.find('='))), "lr")) return true;
  }
  return false;
}

}  // namespace

void RouteURI::Parse(std::string_view text) {
  m_uri.Parse(std::string(text));
  m_looseRouting = HasLooseRoutingParameter(UriPart(text));
}

void RouteURI::PrintOn(std::ostream& strm) const {
  strm << '<' << m_uri;
  // An "lr" that the URI keeps as a parameter (lr=on) is printed only once.
  std::string ignored;
  if (m_looseRouting && !m_uri.GetParameter("lr", ignored)) strm << ";lr";
  strm << '>';
}

std::string RouteURI::AsString() const { return PrintedText(*this); }

std::ostream& operator<<(std::ostream& strm, const RouteURI& route) {
  route.PrintOn(strm);
  return strm;
}

}  // namespace SIPParser
