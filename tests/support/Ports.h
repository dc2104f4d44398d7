// Free UDP ports on loopback for tests that must name a port.
#pragma once

#include "platform/Socket.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <sys/types.h>

namespace testsupport {

// A port that nothing holds on loopback right now (the kernel's choice).
inline std::uint16_t FreeUdpPort() {
  plat::UdpSocket probe;
  if (!probe.Listen(plat::Address::Loopback(), 0)) return 0;
  return probe.GetPort();
}

// Whether the process holds a UDP socket bound to the port, as /proc shows
// it. A peer started on a port picked free holds it only once it has bound
// it; until then anybody may take the port, and what the test sends there
// would reach another test's phone.
inline bool ProcessHoldsUdpPort(pid_t pid, std::uint16_t port) {
  const std::string proc = "/proc/" + std::to_string(pid);
  std::set<std::string> inodes;
  std::ifstream table(proc + "/net/udp");
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    const std::size_t colon = local.find(':');
    if (colon != std::string::npos && std::strtoul(local.c_str() + colon + 1, nullptr, 16) == port)
      inodes.insert("socket:[" + inode + "]");
  }
  if (inodes.empty()) return false;
  std::error_code error;
  for (const auto &entry : std::filesystem::directory_iterator(proc + "/fd", error)) {
    std::error_code unreadable;
    const std::filesystem::path target = std::filesystem::read_symlink(entry.path(), unreadable);
    if (!unreadable && inodes.count(target.string()) != 0) return true;
  }
  return false;
}

}  // namespace testsupport
