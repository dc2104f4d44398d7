/*
 * Builds an in-memory element tree from XML text with expat and offers lookups over an element's
 * children. Load runs one parse whose callbacks feed a Builder. Start tags create elements under
 * the innermost open one, end tags close it, and character data is gathered and attached as a text
 * child once a tag follows. Document type or entity declarations, or nesting past kMaxDepth, stop
 * the parse with a refusal. A refusal is reported ahead of any well-formedness error, and the tree
 * is kept only when the parse had no error.
 */
#include "engine/XMLDocument.h"

#include <expat.h>

#include <climits>

namespace Tools {

XMLObject::~XMLObject() = default;

// Any child, element or text, by position; out of range gives null.
const XMLObject *XMLElement::GetChild(std::size_t index) const {
  return index < children_.size() ? children_[index].get() : nullptr;
}

// Returns the index-th child element with this name, counting from zero among matches only. index
// drops by one at each match, so index 1 skips the first match.
const XMLElement *XMLElement::GetElement(std::string_view name, std::size_t index) const {
  for (const auto &c : children_) {
    if (!c->IsElement()) continue;
    const auto *e = static_cast<const XMLElement *>(c.get());
    if (e->GetName() == name && index-- == 0) return e;
  }
  return nullptr;
}

const XMLElement *XMLElement::GetFirstElement() const {
  for (const auto &c : children_)
    if (c->IsElement()) return static_cast<const XMLElement *>(c.get());
  return nullptr;
}

std::size_t XMLElement::CountElements(std::string_view name) const {
  std::size_t n = 0;
  for (const auto &c : children_)
    if (c->IsElement() && static_cast<const XMLElement *>(c.get())->GetName() == name) ++n;
  return n;
}

// Joins the direct text children in order; text inside child elements is left out.
std::string XMLElement::GetData() const {
  std::string text;
  for (const auto &c : children_)
    if (!c->IsElement()) text += static_cast<const XMLData *>(c.get())->GetString();
  return text;
}

namespace {

// The tree under construction, handed to expat's callbacks.
struct Builder {
  XML_Parser parser;
  std::unique_ptr<XMLElement> root;
  // Elements whose end tag has not come yet, innermost last, held as raw pointers into the tree
  // that root owns.
  std::vector<XMLElement *> open;
  // Character data since the last tag, which expat may deliver in several pieces.
  std::string text;
  // First reason the parse was stopped; later reasons are dropped.
  std::string refusal;

  void Refuse(std::string why) {
    if (refusal.empty()) refusal = std::move(why);
    XML_StopParser(parser, XML_FALSE);
  }

  // Attaches pending text to the innermost open element only if it holds a non-whitespace
  // character, so indentation between tags never becomes a child. Text that is kept keeps its
  // surrounding whitespace.
  void FlushText() {
    if (text.find_first_not_of(" \t\r\n") != std::string::npos && !open.empty())
      open.back()->AddChild(std::make_unique<XMLData>(std::move(text)));
    text.clear();
  }

  static void OnStart(void *self, const XML_Char *name, const XML_Char **) {
    auto &b = *static_cast<Builder *>(self);
    // open.size() is the current depth, so elements up to kMaxDepth deep are built and the next
    // one stops the parse.
    if (b.open.size() >= XMLDocument::kMaxDepth) {
      b.Refuse("elements nested deeper than " + std::to_string(XMLDocument::kMaxDepth));
      return;
    }
    b.FlushText();
    auto element = std::make_unique<XMLElement>(name);
    XMLElement *raw = element.get();
    if (b.open.empty())
      b.root = std::move(element);
    else
      b.open.back()->AddChild(std::move(element));
    b.open.push_back(raw);
  }

  static void OnEnd(void *self, const XML_Char *) {
    auto &b = *static_cast<Builder *>(self);
    b.FlushText();
    if (!b.open.empty()) b.open.pop_back();
  }

  static void OnText(void *self, const XML_Char *s, int len) {
    static_cast<Builder *>(self)->text.append(s, std::size_t(len));
  }

  static void OnDoctype(void *self, const XML_Char *, const XML_Char *, const XML_Char *, int) {
    static_cast<Builder *>(self)->Refuse("document type declarations are refused");
  }

  static void OnEntity(void *self, const XML_Char *, int, const XML_Char *, int, const XML_Char *,
                       const XML_Char *, const XML_Char *, const XML_Char *) {
    static_cast<Builder *>(self)->Refuse("entity declarations are refused");
  }
};

}  // namespace

bool XMLDocument::Load(std::string_view text) {
  root_.reset();
  error_ = Error::None;
  errorText_.clear();
  // XML_Parse takes an int length, so longer input is refused.
  if (text.size() > std::size_t(INT_MAX)) {
    error_ = Error::Refused;
    errorText_ = "document too large";
    return false;
  }
  XML_Parser parser = XML_ParserCreate(nullptr);
  if (parser == nullptr) {
    error_ = Error::Refused;
    errorText_ = "out of memory";
    return false;
  }
  Builder builder{parser, nullptr, {}, {}, {}};
  XML_SetUserData(parser, &builder);
  XML_SetElementHandler(parser, &Builder::OnStart, &Builder::OnEnd);
  XML_SetCharacterDataHandler(parser, &Builder::OnText);
  XML_SetStartDoctypeDeclHandler(parser, &Builder::OnDoctype);
  XML_SetEntityDeclHandler(parser, &Builder::OnEntity);
  XML_SetParamEntityParsing(parser, XML_PARAM_ENTITY_PARSING_NEVER);

  const bool parsed = XML_Parse(parser, text.data(), int(text.size()), XML_TRUE) == XML_STATUS_OK;
  // Stopping the parser makes XML_Parse fail, so the refusal is checked first and reported with
  // its own reason rather than expat's.
  if (!builder.refusal.empty()) {
    error_ = Error::Refused;
    errorText_ = builder.refusal;
  } else if (!parsed) {
    error_ = Error::NotWellFormed;
    errorText_ = std::string(XML_ErrorString(XML_GetErrorCode(parser))) + " at line " +
                 std::to_string(XML_GetCurrentLineNumber(parser));
  }
  XML_ParserFree(parser);
  if (error_ != Error::None) return false;
  // The tree is handed over only after a clean parse; on error, root_ stays empty from the reset
  // above.
  root_ = std::move(builder.root);
  return true;
}

}  // namespace Tools
