#include "platform/Dns.h"

#include "platform/Strings.h"

#include <algorithm>
#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <resolv.h>
#include <sys/socket.h>

namespace plat {

namespace {

// One cached answer: a host address or a list of SRV records, found or not.
struct CachedAnswer {
  std::chrono::steady_clock::time_point expires;
  DnsOutcome outcome = DnsOutcome::NotFound;
  Address address;
  std::vector<SrvRecord> records;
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
};

constexpr std::size_t kMaxCacheEntries = 512;
// How much earlier than its time-out a query may be seen to give up.
constexpr std::chrono::milliseconds kClockSlack{100};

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
    custom_ = s.server.IsValid();
    if (custom_) {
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
  bool Custom() const { return custom_; }

  // The names to ask for, in turn, for a host name: with the system's
  // configuration the name as given and with each domain of its search list,
  // a name with fewer dots than asked for ("ndots") tried last as given; a
  // name ending in a dot, or any name asked of a server set by
  // SetDnsServer, only as given.
  std::vector<std::string> HostNames(const std::string &name) const {
    if (!ok_ || custom_ || name.empty() || name.back() == '.') return {name};
    const auto dots = static_cast<unsigned>(std::count(name.begin(), name.end(), '.'));
    std::vector<std::string> names;
    if (dots >= state_.ndots) names.push_back(name);
    for (int i = 0; i < MAXDNSRCH && state_.dnsrch[i] != nullptr; ++i)
      if (*state_.dnsrch[i] != '\0') names.push_back(name + "." + state_.dnsrch[i]);
    if (dots < state_.ndots) names.push_back(name);
    return names;
  }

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
  bool custom_ = false;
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

bool CachedAnswerOf(const std::string &key, CachedAnswer &out) {
  DnsSettings &s = Settings();
  std::lock_guard<std::mutex> lock(s.mutex);
  const auto it = s.cache.find(key);
  if (it == s.cache.end()) return false;
  if (it->second.expires <= std::chrono::steady_clock::now()) {
    s.cache.erase(it);
    return false;
  }
  out = it->second;
  return true;
}

void ToCache(const std::string &key, CachedAnswer answer) {
  DnsSettings &s = Settings();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (s.keep.count() <= 0) return;
  if (s.cache.size() >= kMaxCacheEntries) s.cache.clear();
  answer.expires = std::chrono::steady_clock::now() + s.keep;
  s.cache[key] = std::move(answer);
}

DnsOutcome QueryHost(const std::string &name, Address &address);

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
}

void SetDnsServer(const Address &server, std::uint16_t port) {
  DnsSettings &s = Settings();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.server = server;
  s.port = port == 0 ? 53 : port;
  s.cache.clear();
}

void SetHostsFile(const std::string &path) {
  DnsSettings &s = Settings();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.hostsFile = path.empty() ? SystemHostsFile : path;
  s.cache.clear();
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
  if (Address::Parse(name, address)) return DnsOutcome::Found;
  const std::string key = "A " + name;
  CachedAnswer cached;
  if (FromCache(key, cached)) {
    if (cached.outcome == DnsOutcome::Found) address = cached.address;
    return cached.outcome;
  }
  if (cacheOnly) return DnsOutcome::NotCached;
  CachedAnswer answer;
  answer.outcome = QueryHost(name, answer.address);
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

// A host name as the system would look it up ("files", then "dns"), but
// with the name server's time bounded: the hosts file first, then A
// queries through the resolver with its bounded time-out and attempts, for
// the name and its search-list forms; a server that does not answer is not
// asked for the other forms.
DnsOutcome QueryHost(const std::string &name, Address &address) {
  // The looser numeric forms the system's look-up takes ("127.1"), whole
  // (inet_aton alone would stop at a blank and take what went before).
  in_addr numeric{};
  if (name.find_first_of(" \t\r\n\v\f") == std::string::npos && ::inet_aton(name.c_str(), &numeric) != 0) {
    address = Address::FromNetwork(numeric.s_addr);
    return DnsOutcome::Found;
  }
  std::string hostsFile;
  {
    DnsSettings &s = Settings();
    std::lock_guard<std::mutex> lock(s.mutex);
    hostsFile = s.hostsFile;
  }
  if (HostsFileAddress(hostsFile, name, address)) return DnsOutcome::Found;
  Resolver resolver;
  for (const std::string &asked : resolver.HostNames(name)) {
    const DnsOutcome outcome = LookupA(resolver, asked, address);
    if (outcome != DnsOutcome::NotFound) return outcome;
  }
  return DnsOutcome::NotFound;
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
