// Every test process works in a folder of its own, so that the files the
// engine keeps in its working directory (its logs, the contact database,
// settings) are never shared between tests running side by side. The folder
// is made before the first test runs and removed when the process ends.
#include "support/TempDir.h"

#include <filesystem>
#include <system_error>

namespace {

struct PrivateWorkDir {
  PrivateWorkDir() : dir("tallix-work") {
    std::error_code ec;
    if (dir.IsValid()) std::filesystem::current_path(dir.Path(), ec);
  }
  ~PrivateWorkDir() {
    // Leave the folder before it goes.
    std::error_code ec;
    std::filesystem::current_path(std::filesystem::temp_directory_path(ec), ec);
  }
  TestSupport::TempDir dir;
};

PrivateWorkDir workDir;

}  // namespace
