// Files written whole or not at all: the content goes into a temporary file
// in the target's folder, is flushed to disk, and only then takes the
// target's name.
#pragma once

#include <string>
#include <string_view>

namespace plat::files {

// A new temporary file beside path with the content and the mode, flushed to
// disk. Its name, or empty with the reason in error.
std::string WriteTemporary(const std::string &path, std::string_view content, unsigned mode, std::string &error);

// Flushes the folder holding path, so that a rename in it is on disk.
void SyncFolderOf(const std::string &path);

// Replaces (or creates) path with the content: a temporary file renamed over
// it. An existing file keeps its mode; a new one gets newMode.
bool Replace(const std::string &path, std::string_view content, unsigned newMode, std::string &error);

// Creates path with the content only when nothing has that name yet: a
// temporary file linked to the name. False with exists set when the name was
// taken (by another writer, perhaps at the same moment).
bool CreateExclusive(const std::string &path, std::string_view content, unsigned mode, bool &exists,
                     std::string &error);

}  // namespace plat::files
