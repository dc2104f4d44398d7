// A small XML tree read with expat from text that arrives over the network.
// A document type declaration (and with it every entity declaration) is
// refused, never expanded, and so is nesting deeper than a fixed limit.
// Text made only of white space between elements is dropped.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Tools {

class XMLElement;

// A node of the tree: an element or a run of text.
class XMLObject {
 public:
  virtual ~XMLObject();
  virtual bool IsElement() const = 0;
};

class XMLData : public XMLObject {
 public:
  explicit XMLData(std::string text) : text_(std::move(text)) {}
  bool IsElement() const override { return false; }
  const std::string &GetString() const { return text_; }

 private:
  std::string text_;
};

class XMLElement : public XMLObject {
 public:
  explicit XMLElement(std::string name) : name_(std::move(name)) {}
  bool IsElement() const override { return true; }

  const std::string &GetName() const { return name_; }
  // The children, elements and texts, in document order.
  std::size_t GetSize() const { return children_.size(); }
  const XMLObject *GetChild(std::size_t index) const;
  // The index-th child element of that name, or null.
  const XMLElement *GetElement(std::string_view name, std::size_t index = 0) const;
  // The first child element whatever its name, or null.
  const XMLElement *GetFirstElement() const;
  std::size_t CountElements(std::string_view name) const;
  // The text of the element's own text children, joined.
  std::string GetData() const;

  void AddChild(std::unique_ptr<XMLObject> child) { children_.push_back(std::move(child)); }

 private:
  std::string name_;
  std::vector<std::unique_ptr<XMLObject>> children_;
};

class XMLDocument {
 public:
  static constexpr std::size_t kMaxDepth = 64;

  enum class Error { None, NotWellFormed, Refused };

  // Reads the text; false with the reason when it is not well formed or is refused.
  bool Load(std::string_view text);
  const XMLElement *GetRoot() const { return root_.get(); }
  Error GetError() const { return error_; }
  const std::string &GetErrorText() const { return errorText_; }

 private:
  std::unique_ptr<XMLElement> root_;
  Error error_ = Error::None;
  std::string errorText_;
};

}  // namespace Tools
