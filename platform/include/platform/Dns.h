// Host and SRV look-ups.
//
// A host name is looked up as every other program on the machine looks it
// up: through the system's name service (getaddrinfo, IPv4, the sources
// and order of /etc/nsswitch.conf, the resolver's own settings), on a
// thread of its own. The caller waits as long as the system's resolver is
// set to take (its time-out times its attempts times its name servers, from
// /etc/resolv.conf), never more than 30 seconds, and then hears NoAnswer;
// the look-up goes on by itself and leaves its answer, found or not, in the
// cache for the next caller. One look-up per name is under way at a time
// and only a few in all, so a name service that never answers piles
// nothing up. Numeric addresses need no look-up.
//
// SRV queries go through the resolver (libresolv) to the name servers of
// the system's configuration, with the phone's own bounded time-out and
// attempts (DefaultDnsTimeoutSeconds times DefaultDnsAttempts, or what
// SetDnsTimeout says). SetDnsServer points both at one DNS server instead
// (tests run a server on loopback): a host name is then read from the hosts
// file (SetHostsFile) or asked of that server as given, on the caller's
// thread, within the phone's bound. A look-up blocks its thread: threads that
// must not wait ask with a DnsCacheOnly on their stack and hand what is not
// known yet to a thread that may wait.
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

constexpr int DefaultDnsTimeoutSeconds = 2;
constexpr int DefaultDnsAttempts = 2;
constexpr const char *SystemHostsFile = "/etc/hosts";

// What a look-up found out.
enum class DnsOutcome {
  Found,
  NotFound,   // the name has no such record, or the query failed for good
  NoAnswer,   // the server did not answer in time (or answered "try again")
  NotCached,  // asked under a DnsCacheOnly and not known yet: nobody was asked
};

// While one lives on a thread, look-ups on that thread answer from the cache
// only: a name that is not there is not asked for, the look-up answers
// NotCached, and Missed() tells. Scopes nest.
class DnsCacheOnly {
 public:
  DnsCacheOnly();
  ~DnsCacheOnly();
  DnsCacheOnly(const DnsCacheOnly &) = delete;
  DnsCacheOnly &operator=(const DnsCacheOnly &) = delete;
  // Whether a look-up in this scope needed a server.
  bool Missed() const;

 private:
  bool outerActive_;
  bool outerMissed_;
};

// Use this server (address and UDP port) for every look-up from now on;
// an unset address goes back to the system's configuration.
void SetDnsServer(const Address &server, std::uint16_t port = 53);
// The hosts file read before the server set by SetDnsServer is asked (the
// system's name service reads its own); an empty path goes back to
// SystemHostsFile. Changing it empties the cache.
void SetHostsFile(const std::string &path);
// Time-out of one query attempt in seconds and number of attempts of the
// phone's own queries (SRV, and every query to the server set by
// SetDnsServer); 0 for either keeps its default. The system's name service
// keeps its own.
void SetDnsTimeout(int seconds, int attempts);
// How long answers (found or not) are kept, so that the several layers that
// resolve one message's target ask the server once; 0 keeps nothing. The
// default is 5000 ms. Changing the server empties the cache.
void SetDnsCacheTime(std::chrono::milliseconds keep);

// The IPv4 address of a name or numeric literal; false when there is none.
bool GetHostAddress(const std::string &name, Address &address);
DnsOutcome LookupHost(const std::string &name, Address &address);

// The SRV records of a full name such as "_sip._udp.example.com", ordered by
// priority (lowest first) and, within one priority, by weight (highest first);
// records whose target has no address are left out. False when the query
// fails or yields nothing.
bool GetSrvRecords(const std::string &name, std::vector<SrvRecord> &records);
DnsOutcome LookupSrv(const std::string &name, std::vector<SrvRecord> &records);

}  // namespace plat
