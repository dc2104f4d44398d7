// The RFC 4475 torture messages of the project's test data, with the
// expectation that MANIFEST.tsv gives each ("valid", "invalid", ...).
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/Strings.h"

namespace testsupport {

struct Torture {
  std::string name;
  std::string expectation;
  std::string bytes;
};

inline std::string ReadBinaryFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::vector<Torture> LoadTortures() {
  const std::string dir = std::string(TALLIX_TESTDATA) + "/rfc4475/";
  std::vector<Torture> all;
  std::istringstream manifest(ReadBinaryFile(dir + "MANIFEST.tsv"));
  std::string line;
  std::getline(manifest, line);  // column names
  while (std::getline(manifest, line)) {
    auto fields = plat::TokeniseKeepEmpty(line, "\t");
    if (fields.size() >= 3) all.push_back({fields[0], fields[2], ReadBinaryFile(dir + fields[0] + ".dat")});
  }
  return all;
}

// The bytes of one torture message by name; empty when there is none.
inline std::string TortureBytes(const std::string& name) {
  for (auto& t : LoadTortures())
    if (t.name == name) return t.bytes;
  return std::string();
}

}  // namespace testsupport
