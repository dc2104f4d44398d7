// Splitting of message text into logical lines, shared by the public
// unfolding helper and the message reader.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace SIPParser::detail {

struct LineSplitResult {
  bool tookLine = false;                       // at least one logical line appended
  std::size_t bodyOffset = std::string::npos;  // first byte after the empty line, when found
};

// Walks the physical lines of `text` and appends the logical lines (folds
// joined with one blank) to `lines`. With `stopAtEmpty`, the walk ends at the
// first empty line after the first non-empty one and reports where the bytes
// after it begin; otherwise empty lines are taken as lines too. With
// `takeUnterminated`, characters after the last line end form a last line.
LineSplitResult SplitLogicalLines(const std::string &text, std::vector<std::string> &lines,
                                  bool stopAtEmpty, bool takeUnterminated);

}  // namespace SIPParser::detail
