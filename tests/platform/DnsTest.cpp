#include "platform/Dns.h"

#include "support/ChildProcess.h"
#include "support/DnsServer.h"
#include "support/Files.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fstream>
#include <future>
#include <memory>
#include <net/if.h>
#include <resolv.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <utility>
#include <vector>
#include <unistd.h>

using namespace plat;

namespace {

class Dns : public ::testing::Test {
 protected:
  testsupport::DnsServer server{{
      "--host-record=pbx.example.test,127.0.0.20",
      "--host-record=a.example.test,127.0.0.21",
      "--host-record=b.example.test,127.0.0.22",
      "--host-record=c.example.test,127.0.0.23",
      "--srv-host=_sip._udp.example.test,b.example.test,5071,20,10",
      "--srv-host=_sip._udp.example.test,a.example.test,5070,10,5",
      "--srv-host=_sip._udp.example.test,c.example.test,5072,20,60",
      "--srv-host=_sip._udp.nowhere.test,missing.example.test,5080,10,5",
  }};
  void SetUp() override { ASSERT_TRUE(server.Running()) << "dnsmasq did not start"; }
};

TEST_F(Dns, HostLookupUsesTheSetServer) {
  Address a;
  ASSERT_TRUE(GetHostAddress("pbx.example.test", a));
  EXPECT_EQ(a.AsString(), "127.0.0.20");
  ASSERT_TRUE(GetHostAddress("192.0.2.9", a));
  EXPECT_EQ(a.AsString(), "192.0.2.9");
  EXPECT_FALSE(GetHostAddress("unknown.example.test", a));
  EXPECT_FALSE(GetHostAddress("", a));
}

TEST_F(Dns, SrvRecordsComeByPriorityThenWeight) {
  std::vector<SrvRecord> r;
  ASSERT_TRUE(GetSrvRecords("_sip._udp.example.test", r));
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].target, "a.example.test");
  EXPECT_EQ(r[0].address.AsString(), "127.0.0.21");
  EXPECT_EQ(r[0].port, 5070);
  EXPECT_EQ(r[0].priority, 10);
  EXPECT_EQ(r[1].target, "c.example.test");
  EXPECT_EQ(r[1].port, 5072);
  EXPECT_EQ(r[2].target, "b.example.test");
  EXPECT_EQ(r[2].port, 5071);
}

TEST_F(Dns, FailedSrvQueriesGiveNothing) {
  std::vector<SrvRecord> r;
  EXPECT_FALSE(GetSrvRecords("_sip._tcp.example.test", r));
  EXPECT_TRUE(r.empty());
  // A target without an address is left out.
  EXPECT_FALSE(GetSrvRecords("_sip._udp.nowhere.test", r));
  EXPECT_FALSE(GetSrvRecords("", r));
}

TEST(DnsCache, AnswersAreKeptForAWhile) {
  const std::string log = ::testing::TempDir() + "dns-cache-" + std::to_string(::getpid()) + ".log";
  std::remove(log.c_str());
  {
    testsupport::DnsServer server({"--host-record=kept.example.test,127.0.0.40"}, log);
    ASSERT_TRUE(server.Running());
    Address a;
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(GetHostAddress("kept.example.test", a));
      EXPECT_EQ(a.AsString(), "127.0.0.40");
      EXPECT_FALSE(GetHostAddress("missing.example.test", a));
    }
    SetDnsCacheTime(std::chrono::milliseconds(0));
    ASSERT_TRUE(GetHostAddress("kept.example.test", a));
    SetDnsCacheTime(std::chrono::milliseconds(5000));
  }
  std::ifstream in(log);
  std::string line;
  int kept = 0, missing = 0;
  while (std::getline(in, line)) {
    if (line.find("query[A] kept.example.test") != std::string::npos) ++kept;
    if (line.find("query[A] missing.example.test") != std::string::npos) ++missing;
  }
  EXPECT_EQ(kept, 2);  // once cached, once with the cache off
  EXPECT_EQ(missing, 1);
  std::remove(log.c_str());
}

}  // namespace

namespace {

// What a look-up found out: an answer, a denial, a server that did not
// answer in time, or (under a DnsCacheOnly) nothing asked at all.
TEST(DnsOutcome, DenialsTimeOutsAndCacheOnlyLookupsAreToldApart) {
  {
    testsupport::DnsServer server({"--host-record=known.example.test,127.0.0.50", "--local=/example.test/"});
    ASSERT_TRUE(server.Running());
    Address a;
    EXPECT_EQ(LookupHost("known.example.test", a), DnsOutcome::Found);
    EXPECT_EQ(a.AsString(), "127.0.0.50");
    EXPECT_EQ(LookupHost("unknown.example.test", a), DnsOutcome::NotFound);
    {
      DnsCacheOnly cacheOnly;
      EXPECT_EQ(LookupHost("known.example.test", a), DnsOutcome::Found);      // kept from before
      EXPECT_EQ(LookupHost("unknown.example.test", a), DnsOutcome::NotFound);  // a denial is kept too
      EXPECT_FALSE(cacheOnly.Missed());
      EXPECT_EQ(LookupHost("192.0.2.7", a), DnsOutcome::Found);
      EXPECT_FALSE(cacheOnly.Missed());
    }
  }
  testsupport::SilentDnsServer silent(1, 1);
  ASSERT_TRUE(silent.Running());
  Address a;
  std::vector<SrvRecord> records;
  {
    DnsCacheOnly cacheOnly;
    EXPECT_EQ(LookupHost("asked.example.test", a), DnsOutcome::NotCached);
    EXPECT_EQ(LookupSrv("_sip._udp.asked.example.test", records), DnsOutcome::NotCached);
    EXPECT_TRUE(cacheOnly.Missed());
  }
  EXPECT_EQ(silent.Queries(), 0);  // nobody was asked
  EXPECT_EQ(LookupHost("asked.example.test", a), DnsOutcome::NoAnswer);
  EXPECT_GE(silent.Queries(), 1);
  // The time-out is kept as well: a second look-up does not wait again.
  DnsCacheOnly cacheOnly;
  EXPECT_EQ(LookupHost("asked.example.test", a), DnsOutcome::NoAnswer);
  EXPECT_FALSE(cacheOnly.Missed());
}

}  // namespace

namespace {

using Clock = std::chrono::steady_clock;

// A name server that never answers costs a look-up the phone's own bound,
// two attempts of two seconds, not the system resolver's ten seconds.
TEST(DnsBound, ASilentNameServerCostsTwoAttemptsOfTwoSeconds) {
  static_assert(DefaultDnsTimeoutSeconds == 2 && DefaultDnsAttempts == 2);
  testsupport::SilentDnsServer silent(DefaultDnsTimeoutSeconds, DefaultDnsAttempts);
  ASSERT_TRUE(silent.Running());
  Address a;
  const auto started = Clock::now();
  EXPECT_EQ(LookupHost("unheard.silent.test", a), DnsOutcome::NoAnswer);
  const auto took = Clock::now() - started;
  EXPECT_GE(took, std::chrono::milliseconds(3500));
  EXPECT_LT(took, std::chrono::seconds(8));
  ASSERT_TRUE(silent.WaitForQuery(DefaultDnsAttempts));
  EXPECT_EQ(silent.Queries(), DefaultDnsAttempts);
}

// Literal addresses and the names of the hosts file need no name server:
// they are found at once while the server is silent (a query would have
// cost the time-out and failed).
TEST(DnsBound, LiteralsAndHostsFileNamesNeedNoNameServer) {
  const std::string hosts = ::testing::TempDir() + "dns-hosts-" + std::to_string(::getpid());
  {
    std::ofstream out(hosts);
    out << "# the phone's own names\n"
           "127.0.0.60\tphone.hosts.test   alias.hosts.test # a comment after the names\n"
           "::1 v6only.hosts.test\n"
           "127.0.0.300 broken.hosts.test\n"
           "  127.0.0.61 Upper.Hosts.Test\n"
           "127.0.0.62 phone.hosts.test\n";
  }
  testsupport::SilentDnsServer silent(1, 1);
  ASSERT_TRUE(silent.Running());
  SetHostsFile(hosts);
  struct Case {
    const char *name;
    const char *address;
  };
  for (const Case c : {Case{"phone.hosts.test", "127.0.0.60"}, Case{"ALIAS.hosts.test", "127.0.0.60"},
                       Case{"upper.hosts.test", "127.0.0.61"}, Case{"phone.hosts.test.", "127.0.0.60"},
                       Case{"192.0.2.9", "192.0.2.9"}, Case{"127.1", "127.0.0.1"}}) {
    Address a;
    EXPECT_EQ(LookupHost(c.name, a), DnsOutcome::Found) << c.name;
    EXPECT_EQ(a.AsString(), c.address) << c.name;
  }
  // Names on no usable line go to the server.
  for (const char *asked : {"v6only.hosts.test", "broken.hosts.test"}) {
    Address a;
    EXPECT_EQ(LookupHost(asked, a), DnsOutcome::NoAnswer) << asked;
  }
  ASSERT_TRUE(silent.WaitForQuery(2));
  EXPECT_EQ(silent.Queries(), 2);
  // A literal with more after it is no literal.
  Address loose;
  EXPECT_NE(LookupHost("127.0.0.1 phone.hosts.test", loose), DnsOutcome::Found);
  // The system's hosts file, as it stands on every Debian machine.
  SetHostsFile(std::string());
  Address a;
  EXPECT_EQ(LookupHost("localhost", a), DnsOutcome::Found);
  EXPECT_TRUE(a.IsLoopback()) << a.AsString();
  std::remove(hosts.c_str());
}

}  // namespace

namespace {

// Tests of the system's own road: with no server set, look-ups go by the
// machine's name-service configuration. Each such test writes that
// configuration and runs itself again as a child (marked by an environment
// variable of its own) in a mount namespace of its own, where the files are
// mounted over the system's. Its name servers are either in the parent, which
// sees what the child asks, or in the child, in a network namespace of its
// own, where the loopback addresses they take are free.
constexpr const char *SystemChildMark = "TALLIX_DNS_SYSTEM_CHILD";

bool InSystemChild() { return std::getenv(SystemChildMark) != nullptr; }

// The name servers of a child with a network of its own: port 53 of these
// loopback addresses.
const Address FirstPrivateServer(127, 0, 0, 2);
const Address SecondPrivateServer(127, 0, 0, 3);
constexpr std::uint16_t NameServerPort = 53;

// What a look-up found and how long it took.
struct Timed {
  DnsOutcome outcome;
  std::chrono::milliseconds took;
  Address address;
};

// Runs the look-up (which fills in the address it found) on a thread of its
// own and times it.
template <typename Lookup>
std::future<Timed> StartTimed(Lookup lookup) {
  return std::async(std::launch::async, [lookup] {
    const auto started = Clock::now();
    Address a;
    const DnsOutcome outcome = lookup(a);
    return Timed{outcome, std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started), a};
  });
}

std::future<Timed> StartHostLookup(const std::string &name) {
  return StartTimed([name](Address &a) { return LookupHost(name, a); });
}

std::future<Timed> StartSrvLookup(const std::string &name) {
  return StartTimed([name](Address &) {
    std::vector<SrvRecord> records;
    return LookupSrv(name, records);
  });
}

// The names a server was asked for, for a failure's message.
std::string Listed(const std::vector<std::string> &names) {
  std::string listed;
  for (const std::string &n : names) listed += n + " ";
  return listed;
}

// A look-up that ended as the outcome given after about the time given: not
// before it, and not long after (a loaded machine is slow to wake).
void ExpectAfter(const Timed &timed, DnsOutcome outcome, std::chrono::milliseconds about, const char *what) {
  EXPECT_EQ(timed.outcome, outcome) << what;
  EXPECT_GE(timed.took, about - std::chrono::milliseconds(500)) << what;
  EXPECT_LT(timed.took, about + std::chrono::seconds(4)) << what;
}

// The phone's own bound of an SRV query: two attempts of two seconds.
constexpr std::chrono::milliseconds PhoneQueryBound{DefaultDnsTimeoutSeconds * DefaultDnsAttempts * 1000};

// A name server that never answers, on port 53 of a loopback address that
// is free (a resolver configuration names no port); null when there is none.
std::unique_ptr<testsupport::SilentDnsServer> SilentServerOnPort53(Address &bound) {
  std::unique_ptr<testsupport::SilentDnsServer> silent;
  for (int last = 153; last < 173 && (silent == nullptr || !silent->Running()); ++last) {
    bound = Address(127, 0, 0, static_cast<std::uint8_t>(last));
    silent = std::make_unique<testsupport::SilentDnsServer>(bound, NameServerPort);
  }
  return silent->Running() ? std::move(silent) : nullptr;
}

// In a network namespace of its own the loopback interface starts down.
bool BringUpLoopback() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
  up = up && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  ::close(fd);
  return up;
}

// The two name servers of a child with a network of its own, in the order
// its resolver configuration names them; they answer nothing until told.
struct PrivateNameServers {
  const bool loopbackUp = BringUpLoopback();
  testsupport::SilentDnsServer first{FirstPrivateServer, NameServerPort};
  testsupport::SilentDnsServer second{SecondPrivateServer, NameServerPort};

  bool Running() const { return loopbackUp && first.Running() && second.Running(); }
  // The resolver configuration that names them, with the options given.
  static std::string Configuration(const std::string &options = std::string()) {
    return "nameserver " + FirstPrivateServer.AsString() + "\nnameserver " + SecondPrivateServer.AsString() + "\n" +
           (options.empty() ? std::string() : "options " + options + "\n");
  }
};

enum class Network { Shared, Private };

// Runs the current test again in a child whose resolver configuration and
// name-service switch are the texts given, mounted over the system's, on
// the parent's network or one of its own, and expects it to pass. Skips
// when no such namespace can be made here.
void RunWithNameService(const std::string &resolvConf, const std::string &nsswitchConf,
                        Network network = Network::Shared) {
  const std::string unshare = testsupport::FirstExecutable({"/usr/bin/unshare", "/bin/unshare"});
  if (unshare.empty()) GTEST_SKIP() << "unshare is not installed: no mount namespace for the child";
  char self[4096] = {};
  ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
  const ::testing::TestInfo *test = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter = std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
  const TestSupport::TempDir dir("tallix-dns-system");
  ASSERT_TRUE(dir.IsValid());
  const std::string resolv = dir.File("resolv.conf"), nsswitch = dir.File("nsswitch.conf"), log = dir.File("child.log");
  TestSupport::WriteFile(resolv, resolvConf);
  TestSupport::WriteFile(nsswitch, nsswitchConf);
  std::string namespaces = ::geteuid() == 0 ? "-m" : "-rm";
  if (network == Network::Private) namespaces += "n";
  pid_t child = testsupport::SpawnLogged(
      {unshare, namespaces, "/bin/sh", "-c",
       "mount --bind \"$1\" /etc/resolv.conf && mount --bind \"$2\" /etc/nsswitch.conf || exit 77; "
       "echo mount namespace ready; exec env \"$3\" \"$4\" \"$5\"",
       "sh", resolv, nsswitch, std::string(SystemChildMark) + "=1", self, filter},
      log);
  ASSERT_GT(child, 0);
  const auto limit = Clock::now() + std::chrono::seconds(120);
  while (!testsupport::HasEnded(child) && Clock::now() < limit) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(testsupport::HasEnded(child)) << "the child did not end";
  const std::string said = TestSupport::ReadFile(log);
  if (said.find("mount namespace ready") == std::string::npos)
    GTEST_SKIP() << "no namespace with the test's name-service configuration could be made: " << said;
  EXPECT_TRUE(said.find("[  PASSED  ] 1 test") != std::string::npos && said.find("FAILED") == std::string::npos)
      << said;
}

// With no server set, a machine whose name-server configuration names a
// server that never answers costs a host look-up what it costs the system's
// own programs: its time-out times its attempts (here three seconds, two
// attempts), longer than the phone's own bound; a short name is asked with
// the search domain. An SRV query still costs the phone's bound of two
// attempts of two seconds.
TEST(DnsBound, ASilentServerOfTheSystemConfigurationCostsTheSystemsOwnTime) {
  constexpr std::chrono::milliseconds SystemTime{3 * 2 * 1000};
  static_assert(SystemTime > PhoneQueryBound);
  if (InSystemChild()) {
    // At once, so that the three cost the time of one.
    auto full = StartHostLookup("unheard.silent.test");
    auto shortName = StartHostLookup("unheard");
    auto srv = StartSrvLookup("_sip._udp.unheard.silent.test");
    ExpectAfter(full.get(), DnsOutcome::NoAnswer, SystemTime, "host");
    ExpectAfter(shortName.get(), DnsOutcome::NoAnswer, SystemTime, "short name");
    ExpectAfter(srv.get(), DnsOutcome::NoAnswer, PhoneQueryBound, "SRV");
    return;
  }
  Address bound;
  std::unique_ptr<testsupport::SilentDnsServer> silent = SilentServerOnPort53(bound);
  if (silent == nullptr) GTEST_SKIP() << "port 53 is taken (or needs root) on every loopback address tried";
  RunWithNameService("nameserver " + bound.AsString() + "\nsearch example.test\noptions timeout:3 attempts:2\n",
                     "hosts: files dns\n");
  if (::testing::Test::IsSkipped()) return;
  // Every query came to the configured server: the host names on both the
  // system's attempts while the callers waited (the short one with the
  // search domain; once a name has failed, the system goes on with the
  // other forms of it, which the callers no longer wait for), the SRV name
  // on the phone's two.
  ASSERT_TRUE(silent->WaitForQuery(2 + 2 + DefaultDnsAttempts));
  const std::vector<std::string> names = silent->Names();
  const std::string asked = Listed(names);
  for (const char *name : {"unheard.silent.test", "unheard.example.test"})
    EXPECT_EQ(std::count(names.begin(), names.end(), name), 2) << name << " in " << asked;
  EXPECT_EQ(std::count(names.begin(), names.end(), "_sip._udp.unheard.silent.test"), DefaultDnsAttempts) << asked;
}

// A machine whose first name server is dead and whose second one knows the
// name, with the system resolver's own time-out (five seconds): the name is
// found once the first server's time is out, as the machine's other
// programs find it, and kept.
TEST(DnsBound, ANameBehindASilentFirstServerIsFoundAfterItsTimeOut) {
  constexpr std::chrono::milliseconds FirstServerTime{RES_TIMEOUT * 1000};
  if (InSystemChild()) {
    PrivateNameServers servers;
    ASSERT_TRUE(servers.Running());
    servers.second.Answer("pbx.test", Address(127, 0, 0, 20));
    const Timed found = StartHostLookup("pbx.test").get();
    ExpectAfter(found, DnsOutcome::Found, FirstServerTime, "the name the second server knows");
    EXPECT_EQ(found.address.AsString(), "127.0.0.20");
    EXPECT_EQ(servers.first.Queries(), 1);
    EXPECT_EQ(servers.second.Queries(), 1);
    DnsCacheOnly cacheOnly;
    Address kept;
    EXPECT_EQ(LookupHost("pbx.test", kept), DnsOutcome::Found);
    EXPECT_EQ(kept.AsString(), "127.0.0.20");
    return;
  }
  RunWithNameService(PrivateNameServers::Configuration(), "hosts: files dns\n", Network::Private);
}

// Whatever the system's resolver is set to take (here two servers of thirty
// seconds, a minute), a caller waits thirty seconds at the most; an answer
// that comes after that is kept for the next try. Meanwhile another name is
// found as soon as its server answers.
TEST(DnsBound, ACallerWaitsThirtySecondsAtMostAndALateAnswerIsKept) {
  constexpr std::chrono::milliseconds Cap{30000};
  constexpr std::chrono::milliseconds SecondServerDelay{6000};
  if (InSystemChild()) {
    PrivateNameServers servers;
    ASSERT_TRUE(servers.Running());
    servers.first.Answer("quick.test", Address(127, 0, 0, 30));
    servers.second.Answer("late.test", Address(127, 0, 0, 31), SecondServerDelay);
    auto late = StartHostLookup("late.test");
    ASSERT_TRUE(servers.first.WaitForQuery());
    const Timed quick = StartHostLookup("quick.test").get();
    EXPECT_EQ(quick.outcome, DnsOutcome::Found);
    EXPECT_LT(quick.took, std::chrono::seconds(2));
    ExpectAfter(late.get(), DnsOutcome::NoAnswer, Cap, "a name no server answers within the cap");
    // The look-up went on and its answer came; it waits in the cache.
    Address kept;
    const auto limit = Clock::now() + 2 * SecondServerDelay + std::chrono::seconds(10);
    for (;;) {
      DnsCacheOnly cacheOnly;
      if (LookupHost("late.test", kept) == DnsOutcome::Found || Clock::now() > limit) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(kept.AsString(), "127.0.0.31");
    const Timed again = StartHostLookup("late.test").get();
    EXPECT_EQ(again.outcome, DnsOutcome::Found);
    EXPECT_LT(again.took, std::chrono::seconds(1));
    EXPECT_EQ(servers.second.Queries(), 1);
    return;
  }
  RunWithNameService(PrivateNameServers::Configuration("timeout:30 attempts:1"), "hosts: files dns\n",
                     Network::Private);
}

// Names that another source of the system's name service knows (here
// nss-myhostname's "*.localhost"; mDNS, LDAP or NIS names alike) are found
// as every other program finds them, at once, while the name server stays
// silent; a name only the server could know costs the system's time, and a
// second caller of a name being looked up shares its wait.
TEST(DnsBound, ANameAnotherSystemSourceKnowsIsFoundAtOnce) {
  constexpr const char *SourceLibrary = "libnss_myhostname.so.2";
  constexpr std::chrono::milliseconds SystemTime{RES_TIMEOUT * 1000};
  if (InSystemChild()) {
    auto unheard = StartHostLookup("unheard.silent.test");
    auto again = StartHostLookup("unheard.silent.test");
    Address a;
    const auto started = Clock::now();
    EXPECT_EQ(LookupHost("probe.localhost", a), DnsOutcome::Found);
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(2));
    EXPECT_TRUE(a.IsLoopback()) << a.AsString();
    ExpectAfter(unheard.get(), DnsOutcome::NoAnswer, SystemTime, "a name only the server could know");
    ExpectAfter(again.get(), DnsOutcome::NoAnswer, SystemTime, "the same name asked again meanwhile");
    return;
  }
  void *source = ::dlopen(SourceLibrary, RTLD_LAZY);
  if (source == nullptr) GTEST_SKIP() << SourceLibrary << " (Debian's libnss-myhostname) is not installed";
  ::dlclose(source);
  Address bound;
  std::unique_ptr<testsupport::SilentDnsServer> silent = SilentServerOnPort53(bound);
  if (silent == nullptr) GTEST_SKIP() << "port 53 is taken (or needs root) on every loopback address tried";
  // The system's own time-out, and it asks once.
  RunWithNameService("nameserver " + bound.AsString() + "\noptions attempts:1\n", "hosts: files myhostname dns\n");
  if (::testing::Test::IsSkipped()) return;
  // The two callers of one name shared one look-up, which the server heard
  // of once; it was never asked for the name the other source knew.
  ASSERT_TRUE(silent->WaitForQuery(1));
  const std::vector<std::string> names = silent->Names();
  const std::string asked = Listed(names);
  EXPECT_EQ(std::count(names.begin(), names.end(), "unheard.silent.test"), 1) << asked;
  EXPECT_EQ(std::count(names.begin(), names.end(), "probe.localhost"), 0) << asked;
}

}  // namespace
