// INI files of any content: read as far as they make sense, never a crash,
// and what is written back reads back the same.
#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/Config.h"

namespace {

// A folder of its own, removed at exit.
struct Folder {
  std::string path;
  Folder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "fuzz-config-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    path = pattern;
  }
  ~Folder() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  static const Folder folder;
  const std::string path = folder.path + "/test.ini";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
  }
  plat::Config cfg(path, "Account");
  std::string before;
  for (const char *section : {"Account", "Audio", "Calls", "Custom"})
    for (const auto &key : cfg.GetKeys(section)) {
      before += section + ("/" + key) + "=" + cfg.GetString(section, key, "") + "\n";
      cfg.GetBoolean(section, key, false);
      cfg.GetInteger(section, key, 0);
    }
  // A change writes the file again; every other value reads back as before.
  if (!cfg.SetString("Fuzz", "Written", "value\nwith a line break")) std::abort();
  plat::Config again(path, "Account");
  std::string after;
  for (const char *section : {"Account", "Audio", "Calls", "Custom"})
    for (const auto &key : again.GetKeys(section))
      after += section + ("/" + key) + "=" + again.GetString(section, key, "") + "\n";
  if (after != before || again.GetString("Fuzz", "Written", "") != "value\nwith a line break") std::abort();
  return 0;
}
