#include "platform/Dns.h"

#include "platform/Strings.h"

#include <algorithm>
#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <resolv.h>
#include <sys/socket.h>
#include <system_error>
#include <thread>

namespace plat {

namespace {

// One cached answer: a host address or a list of SRV records, found or not.
struct CachedAnswer {
  std::chrono::steady_clock::time_point expires;
  DnsOutcome outcome = DnsOutcome::NotFound;
  Address address;
  std::vector<SrvRecord> records;
};

// A look-up of the system's name service under way on a thread of its own.
struct SystemLookup {
  bool done = false;
  DnsOutcome outcome = DnsOutcome::NoAnswer;
  Address address;
};

struct DnsSettings {
  std::mutex mutex;
  Address server;
  std::uint16_t port = 53;
  int timeoutSeconds = DefaultDnsTimeoutSeconds;
  int attempts = DefaultDnsAttempts;
  std::chrono::milliseconds keep{5000};
  std::string hostsFile = SystemHostsFile;
  std::map<std::string, CachedAnswer> cache;  // "A name" or "SRV name"
  // Raised whenever the cache is emptied for other settings: a look-up
  // begun before does not fill it.
  std::uint64_t generation = 0;
  // The system look-ups under way, by name, and the signal of each end.
  std::map<std::string, std::shared_ptr<SystemLookup>> systemLookups;
  std::condition_variable systemLookupEnded;
};

constexpr std::size_t kMaxCacheEntries = 512;
// System look-ups under way at once: a name service that never answers
// holds this many threads at the most.
constexpr std::size_t kMaxSystemLookups = 8;
// How much earlier than its time-out a query may be seen to give up.
constexpr std::chrono::milliseconds kClockSlack{100};
// The longest a caller waits for the system's look-up of a host name,
// whatever its resolver is set to take: a source that never ends (a
// directory that hangs) costs no more.
constexpr std::chrono::milliseconds kMaxSystemLookupWait{30000};
// Waited beyond the system resolver's own time, so that its answer, even
// one that comes at the last moment, reaches the caller rather than racing
// the caller's end of waiting.
constexpr std::chrono::milliseconds kSystemLookupGrace{1000};

// Never destroyed: a look-up still waiting on a thread of its own when the
// process ends finds it in place.
DnsSettings &Settings() {
  static DnsSettings *s = new DnsSettings;
  return *s;
}

thread_local bool cacheOnly = false;
thread_local bool cacheMissed = false;

// One resolver state per query, so queries on several threads never share one.
class Resolver {
 public:
  Resolver() {
    std::memset(&state_, 0, sizeof state_);
    ok_ = res_ninit(&state_) == 0;
    if (!ok_) return;
    DnsSettings &s = Settings();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.server.IsValid()) {
      state_.nscount = 1;
      state_.nsaddr_list[0].sin_family = AF_INET;
      state_.nsaddr_list[0].sin_port = htons(s.port);
      state_.nsaddr_list[0].sin_addr.s_addr = s.server.Network();
    }
    state_.retrans = s.timeoutSeconds;
    state_.retry = s.attempts;
  }
  ~Resolver() {
    if (ok_) res_nclose(&state_);
  }
  Resolver(const Resolver &) = delete;
  Resolver &operator=(const Resolver &) = delete;

  bool Ok() const { return ok_; }

  // Runs the query; when it is Found, `msg` is ready for parsing.
  DnsOutcome Query(const std::string &name, int type, ns_msg &msg) {
    if (!ok_ || name.empty()) return DnsOutcome::NotFound;
    const auto started = std::chrono::steady_clock::now();
    const int len = res_nquery(&state_, name.c_str(), ns_c_in, type, answer_, sizeof answer_);
    if (len <= 0) {
      // The resolver says "try again" both for a server that answered with
      // a failure and for one that did not answer: only a query that waited
      // out its first attempt went unanswered.
      const bool waited = std::chrono::steady_clock::now() - started >= std::chrono::seconds(state_.retrans) - kClockSlack;
      return state_.res_h_errno == TRY_AGAIN && waited ? DnsOutcome::NoAnswer : DnsOutcome::NotFound;
    }
    return ns_initparse(answer_, len, &msg) == 0 ? DnsOutcome::Found : DnsOutcome::NotFound;
  }

 private:
  struct __res_state state_;
  unsigned char answer_[NS_MAXMSG > 65536 ? 65536 : NS_MAXMSG];
  bool ok_ = false;
};

// The first A record of the section for `owner` (any owner when empty).
bool FindARecord(ns_msg &msg, ns_sect section, const std::string &owner, Address &out) {
  const int count = ns_msg_count(msg, section);
  for (int i = 0; i < count; ++i) {
    ns_rr rr;
    if (ns_parserr(&msg, section, i, &rr) != 0) continue;
    if (ns_rr_type(rr) != ns_t_a || ns_rr_rdlen(rr) != 4) continue;
    if (!owner.empty() && strcasecmp(ns_rr_name(rr), owner.c_str()) != 0) continue;
    std::uint32_t net;
    std::memcpy(&net, ns_rr_rdata(rr), 4);
    out = Address::FromNetwork(net);
    return true;
  }
  return false;
}

DnsOutcome LookupA(Resolver &resolver, const std::string &name, Address &address) {
  ns_msg msg;
  const DnsOutcome outcome = resolver.Query(name, ns_t_a, msg);
  if (outcome != DnsOutcome::Found) return outcome;
  return FindARecord(msg, ns_s_an, std::string(), address) ? DnsOutcome::Found : DnsOutcome::NotFound;
}

bool CachedAnswerOf(const std::string &key, CachedAnswer &out);

// The cached answer of the key; false when there is none, which under a
// DnsCacheOnly also counts as a miss.
bool FromCache(const std::string &key, CachedAnswer &out) {
  if (!CachedAnswerOf(key, out)) {
    if (cacheOnly) cacheMissed = true;
    return false;
  }
  return true;
}

// With the settings' lock held.
bool CachedAnswerOfLocked(DnsSettings &s, const std::string &key, CachedAnswer &out) {
  const auto it = s.cache.find(key);
  if (it == s.cache.end()) return false;
  if (it->second.expires <= std::chrono::steady_clock::now()) {
    s.cache.erase(it);
    return false;
  }
  out = it->second;
  return true;
}

bool CachedAnswerOf(const std::string &key, CachedAnswer &out) {
  DnsSettings &s = Settings();
  std::lock_guard<std::mutex> lock(s.mutex);
  return CachedAnswerOfLocked(s, key, out);
}

// With the settings' lock held.
void ToCacheLocked(DnsSettings &s, const std::string &key, CachedAnswer answer) {
  if (s.keep.count() <= 0) return;
  if (s.cache.size() >= kMaxCacheEntries) s.cache.clear();
  answer.expires = std::chrono::steady_clock::now() + s.keep;
  s.cache[key] = std::move(answer);
}

void ToCache(const std::string &key, CachedAnswer answer) {
  DnsSettings &s = Settings();
  std::lock_guard<std::mutex> lock(s.mutex);
  ToCacheLocked(s, key, std::move(answer));
}

// The key of a host name's cached answer.
std::string HostKey(const std::string &name) { return "A " + name; }

// A numeric IPv4 address in any form the system's look-up takes ("127.1"
// too), whole: inet_aton alone would stop at a blank and take what went
// before.
bool NumericAddress(const std::string &name, Address &address) {
  if (Address::Parse(name, address)) return true;
  in_addr numeric{};
  if (name.find_first_of(" \t\r\n\v\f") != std::string::npos || ::inet_aton(name.c_str(), &numeric) == 0)
    return false;
  address = Address::FromNetwork(numeric.s_addr);
  return true;
}

DnsOutcome QueryServerForHost(const std::string &name, Address &address);
DnsOutcome QuerySystemForHost(const std::string &name, Address &address);

}  // namespace

DnsCacheOnly::DnsCacheOnly() : outerActive_(cacheOnly), outerMissed_(cacheMissed) {
  cacheOnly = true;
  cacheMissed = false;
}

DnsCacheOnly::~DnsCacheOnly() {
  const bool missed = cacheMissed;
  cacheOnly = outerActive_;
  cacheMissed = outerMissed_ || (outerActive_ && missed);
}

bool DnsCacheOnly::Missed() const { return cacheMissed; }

void SetDnsCacheTime(std::chrono::milliseconds keep) {
  DnsSettings &s = Settings();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.keep = keep;
  s.cache.clear();
  ++s.generation;
}

void SetDnsServer(const Address &server, std::uint16_t port) {
  DnsSettings &s = Settings();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.server = server;
  s.port = port == 0 ? 53 : port;
  s.cache.clear();
  ++s.generation;
}

void SetHostsFile(const std::string &path) {
  DnsSettings &s = Settings();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.hostsFile = path.empty() ? SystemHostsFile : path;
  s.cache.clear();
  ++s.generation;
}

void SetDnsTimeout(int seconds, int attempts) {
  DnsSettings &s = Settings();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.timeoutSeconds = seconds > 0 ? seconds : DefaultDnsTimeoutSeconds;
  s.attempts = attempts > 0 ? attempts : DefaultDnsAttempts;
}

bool GetHostAddress(const std::string &name, Address &address) {
  return LookupHost(name, address) == DnsOutcome::Found;
}

DnsOutcome LookupHost(const std::string &name, Address &address) {
  if (name.empty()) return DnsOutcome::NotFound;
  if (NumericAddress(name, address)) return DnsOutcome::Found;
  const std::string key = HostKey(name);
  CachedAnswer cached;
  if (FromCache(key, cached)) {
    if (cached.outcome == DnsOutcome::Found) address = cached.address;
    return cached.outcome;
  }
  if (cacheOnly) return DnsOutcome::NotCached;
  bool custom;
  {
    DnsSettings &s = Settings();
    std::lock_guard<std::mutex> lock(s.mutex);
    custom = s.server.IsValid();
  }
  // The system's look-up fills the cache itself, also once its caller
  // has stopped waiting.
  if (!custom) return QuerySystemForHost(name, address);
  CachedAnswer answer;
  answer.outcome = QueryServerForHost(name, answer.address);
  if (answer.outcome == DnsOutcome::Found) address = answer.address;
  const DnsOutcome outcome = answer.outcome;
  ToCache(key, std::move(answer));
  return outcome;
}

namespace {

// The address of the name in a hosts file ("address name alias ...", "#"
// to the end of a line a comment; lines of other address families left
// out), the first line that names it; false when none does or the file
// cannot be read.
bool HostsFileAddress(const std::string &path, std::string name, Address &address) {
  if (!name.empty() && name.back() == '.') name.pop_back();
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    const auto comment = line.find('#');
    if (comment != std::string::npos) line.erase(comment);
    const std::vector<std::string> fields = Tokenise(line, " \t\r");
    Address listed;
    if (fields.size() < 2 || !Address::Parse(fields[0], listed)) continue;
    for (std::size_t i = 1; i < fields.size(); ++i) {
      if (!EqualNoCase(fields[i], name)) continue;
      address = listed;
      return true;
    }
  }
  return false;
}

// A host name asked of the server set by SetDnsServer: the hosts file
// first, then an A query with the bounded time-out and attempts.
DnsOutcome QueryServerForHost(const std::string &name, Address &address) {
  std::string hostsFile;
  {
    DnsSettings &s = Settings();
    std::lock_guard<std::mutex> lock(s.mutex);
    hostsFile = s.hostsFile;
  }
  if (HostsFileAddress(hostsFile, name, address)) return DnsOutcome::Found;
  Resolver resolver;
  return LookupA(resolver, name, address);
}

// The system's own look-up of an IPv4 address (getaddrinfo: the sources
// and order of nsswitch.conf, the resolver's own settings).
DnsOutcome AskSystem(const std::string &name, Address &address) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo *found = nullptr;
  const int rc = ::getaddrinfo(name.c_str(), nullptr, &hints, &found);
  if (rc != 0 || found == nullptr) return rc == EAI_AGAIN ? DnsOutcome::NoAnswer : DnsOutcome::NotFound;
  DnsOutcome outcome = DnsOutcome::NotFound;
  for (const addrinfo *i = found; i != nullptr; i = i->ai_next) {
    if (i->ai_family != AF_INET || i->ai_addr == nullptr) continue;
    address = Address::FromNetwork(reinterpret_cast<const sockaddr_in *>(i->ai_addr)->sin_addr.s_addr);
    outcome = DnsOutcome::Found;
    break;
  }
  ::freeaddrinfo(found);
  return outcome;
}

// Runs on a thread of its own: the system's answer, found or not, is kept
// for whoever asks next, and those waiting are woken.
void RunSystemLookup(const std::string &name, const std::shared_ptr<SystemLookup> &lookup, std::uint64_t generation) {
  CachedAnswer answer;
  answer.outcome = AskSystem(name, answer.address);
  DnsSettings &s = Settings();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    lookup->done = true;
    lookup->outcome = answer.outcome;
    lookup->address = answer.address;
    const auto it = s.systemLookups.find(name);
    if (it != s.systemLookups.end() && it->second == lookup) s.systemLookups.erase(it);
    if (s.generation == generation) ToCacheLocked(s, HostKey(name), std::move(answer));
  }
  s.systemLookupEnded.notify_all();
}

// How long the system's resolver is set to spend on a name that no server
// answers: its time-out times its attempts times its name servers, as it
// reads them from /etc/resolv.conf (and RES_OPTIONS), its own defaults
// where the file says nothing (five seconds, two attempts, one server).
std::chrono::milliseconds SystemResolverTime() {
  struct __res_state state;
  std::memset(&state, 0, sizeof state);
  int timeout = RES_TIMEOUT, attempts = RES_DFLRETRY, servers = 1;
  if (res_ninit(&state) == 0) {
    timeout = std::max(state.retrans, 1);
    attempts = std::max(state.retry, 1);
    servers = std::max(state.nscount, 1);
    res_nclose(&state);
  }
  return std::chrono::seconds(timeout) * attempts * servers;
}

// How long a caller waits for the system's look-up of a host name: as long
// as the system's resolver is set to take, never more than the cap.
std::chrono::milliseconds SystemLookupWait() {
  return std::min(SystemResolverTime() + kSystemLookupGrace, kMaxSystemLookupWait);
}

// The system's look-up of a host name, waited for as long as the system's
// resolver takes; one that takes longer goes on by itself and leaves its
// answer in the cache. One look-up per name is under way at a time (a
// second caller waits for the first's), and at most kMaxSystemLookups in
// all: a caller that finds no room waits for one within its own time.
DnsOutcome QuerySystemForHost(const std::string &name, Address &address) {
  // Read before the lock: it reads the resolver's configuration file.
  const auto deadline = std::chrono::steady_clock::now() + SystemLookupWait();
  DnsSettings &s = Settings();
  std::unique_lock<std::mutex> lock(s.mutex);
  std::shared_ptr<SystemLookup> lookup;
  for (;;) {
    const auto it = s.systemLookups.find(name);
    if (it != s.systemLookups.end()) {
      lookup = it->second;
      break;
    }
    // A look-up that ended while this caller waited for room left its answer.
    CachedAnswer cached;
    if (CachedAnswerOfLocked(s, HostKey(name), cached)) {
      if (cached.outcome == DnsOutcome::Found) address = cached.address;
      return cached.outcome;
    }
    if (s.systemLookups.size() < kMaxSystemLookups) {
      lookup = std::make_shared<SystemLookup>();
      s.systemLookups.emplace(name, lookup);
      try {
        std::thread(RunSystemLookup, name, lookup, s.generation).detach();
      } catch (const std::system_error &) {
        s.systemLookups.erase(name);
        return DnsOutcome::NoAnswer;  // no thread to ask on: as if nobody answered
      }
      break;
    }
    if (s.systemLookupEnded.wait_until(lock, deadline) == std::cv_status::timeout) return DnsOutcome::NoAnswer;
  }
  if (!s.systemLookupEnded.wait_until(lock, deadline, [&] { return lookup->done; })) return DnsOutcome::NoAnswer;
  if (lookup->outcome == DnsOutcome::Found) address = lookup->address;
  return lookup->outcome;
}

}  // namespace

bool GetSrvRecords(const std::string &name, std::vector<SrvRecord> &records) {
  return LookupSrv(name, records) == DnsOutcome::Found;
}

DnsOutcome LookupSrv(const std::string &name, std::vector<SrvRecord> &records) {
  records.clear();
  if (name.empty()) return DnsOutcome::NotFound;
  const std::string key = "SRV " + name;
  CachedAnswer cached;
  if (FromCache(key, cached)) {
    records = cached.records;
    return cached.outcome;
  }
  if (cacheOnly) return DnsOutcome::NotCached;
  Resolver resolver;
  ns_msg msg;
  const DnsOutcome queried = resolver.Query(name, ns_t_srv, msg);
  if (queried == DnsOutcome::Found) {
    const int count = ns_msg_count(msg, ns_s_an);
    for (int i = 0; i < count; ++i) {
      ns_rr rr;
      if (ns_parserr(&msg, ns_s_an, i, &rr) != 0) continue;
      if (ns_rr_type(rr) != ns_t_srv || ns_rr_rdlen(rr) < 7) continue;
      const unsigned char *rd = ns_rr_rdata(rr);
      SrvRecord r;
      r.priority = std::uint16_t(ns_get16(rd));
      r.weight = std::uint16_t(ns_get16(rd + 2));
      r.port = std::uint16_t(ns_get16(rd + 4));
      char target[NS_MAXDNAME];
      if (ns_name_uncompress(ns_msg_base(msg), ns_msg_end(msg), rd + 6, target, sizeof target) < 0) continue;
      r.target = target;
      // "." means the service is not offered at this name.
      if (r.target.empty() || r.target == ".") continue;
      if (!FindARecord(msg, ns_s_ar, r.target, r.address) && !GetHostAddress(r.target, r.address)) continue;
      records.push_back(std::move(r));
    }
    std::stable_sort(records.begin(), records.end(), [](const SrvRecord &a, const SrvRecord &b) {
      if (a.priority != b.priority) return a.priority < b.priority;
      return a.weight > b.weight;
    });
  }
  CachedAnswer answer;
  answer.outcome = !records.empty()                     ? DnsOutcome::Found
                   : queried == DnsOutcome::NoAnswer ? DnsOutcome::NoAnswer
                                                        : DnsOutcome::NotFound;
  answer.records = records;
  const DnsOutcome outcome = answer.outcome;
  ToCache(key, std::move(answer));
  return outcome;
}

}  // namespace plat
