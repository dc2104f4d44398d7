// Host and SRV look-ups.
//
// By default host names go through getaddrinfo and SRV queries through the
// system's resolver configuration. SetDnsServer points both at one DNS
// server instead (tests run a server on loopback); then host names are asked
// for as A records of that server.
#pragma once

#include "platform/Socket.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace plat {

struct SrvRecord {
  std::string target;     // the target host name as the server gave it
  Address address;        // the target's address; unset when it could not be found
  std::uint16_t port = 0;
  std::uint16_t priority = 0;
  std::uint16_t weight = 0;
};

// Use this server (address and UDP port) for every look-up from now on;
// an unset address goes back to the system's configuration.
void SetDnsServer(const Address &server, std::uint16_t port = 53);
// Time-out of one query attempt in seconds and number of attempts.
void SetDnsTimeout(int seconds, int attempts);
// How long answers (found or not) are kept, so that the several layers that
// resolve one message's target ask the server once; 0 keeps nothing. The
// default is 5000 ms. Changing the server empties the cache.
void SetDnsCacheTime(std::chrono::milliseconds keep);

// The IPv4 address of a name or dotted literal; false when there is none.
bool GetHostAddress(const std::string &name, Address &address);

// The SRV records of a full name such as "_sip._udp.example.com", ordered by
// priority (lowest first) and, within one priority, by weight (highest first);
// records whose target has no address are left out. False when the query
// fails or yields nothing.
bool GetSrvRecords(const std::string &name, std::vector<SrvRecord> &records);

}  // namespace plat
