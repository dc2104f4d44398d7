#include "tools/GCObject.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <random>

using namespace GC;
using namespace std::chrono_literals;

namespace {

// Counts deletions per id; a second deletion of the same object fails.
struct Tracked {
  static std::atomic<int> deletions[4096];
  explicit Tracked(int i) : id(i) {}
  ~Tracked() { ++deletions[id]; }
  int id;
};
std::atomic<int> Tracked::deletions[4096];

// A collector with a short sweep interval, logging into a file. The
// collector's thread runs from its construction on; re-pointing its logger
// afterwards is safe.
std::unique_ptr<Collector<Tracked>> MakeCollector(const std::string &path,
                                                  std::chrono::milliseconds interval = 40ms) {
  auto collector = std::make_unique<Collector<Tracked>>(interval);
  auto *dest = new Tools::LoggingFileStream(path, 0);
  dest->SetLevel(3);
  collector->SetDestination(dest, true);
  return collector;
}

std::string TempPath(const std::string &name) {
  std::string p = ::testing::TempDir() + "gc_" + name + "_" + std::to_string(getpid());
  std::remove(p.c_str());
  return p;
}

std::string ReadAll(const std::string &path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool WaitFor(const std::function<bool()> &cond) {
  for (int i = 0; i < 500 && !cond(); ++i) plat::Thread::Sleep(10ms);
  return cond();
}

void ResetCounts() {
  for (auto &d : Tracked::deletions) d = 0;
}

TEST(GCReference, NamesAreNumberedAndCopiesCounted) {
  ResetCounts();
  std::string path = TempPath("names");
  auto collector = MakeCollector(path);
  auto &gc = *collector;
  auto *obj = new Tracked(1);
  {
    auto r1 = gc.CreateReference(obj, "SendRegister", "ClientRegistration");
    auto r2 = gc.CreateReference(obj, "SendRegister", "ClientRegistration");
    EXPECT_EQ(r1.GetName(), "SendRegister (1)");
    EXPECT_EQ(r2.GetName(), "SendRegister (2)");
    GCReference<Tracked> r3(r1);
    EXPECT_EQ(r3.GetName(), "SendRegister (1) (3)");
    EXPECT_EQ(r1.GetGCObject(), r2.GetGCObject());
    EXPECT_EQ(r1->id, 1);
    EXPECT_EQ(r1.GetGCObject()->GetCount(), 3);

    // Assignment releases the old reference and counts the new one.
    GCReference<Tracked> empty("Holder");
    EXPECT_TRUE(empty.IsNull());
    empty = r2;
    EXPECT_EQ(r1.GetGCObject()->GetCount(), 4);
    empty = r3;
    EXPECT_EQ(r1.GetGCObject()->GetCount(), 4);
    auto &alias = empty;
    empty = alias;
    EXPECT_EQ(r1.GetGCObject()->GetCount(), 4);
    empty = GCReference<Tracked>("Cleared");
    EXPECT_EQ(r1.GetGCObject()->GetCount(), 3);
    GCReference<Tracked> moved(std::move(r3));
    EXPECT_EQ(r1.GetGCObject()->GetCount(), 3);
    EXPECT_TRUE(r3.IsNull());
  }
  // The last reference gone, the object is still alive and in the dictionary.
  EXPECT_EQ(Tracked::deletions[1], 0);
  EXPECT_EQ(gc.GetObjectCount(), 1u);
  gc.DestroyObject(obj);
  EXPECT_EQ(Tracked::deletions[1], 1);
  EXPECT_EQ(gc.GetObjectCount(), 0u);
  EXPECT_NE(ReadAll(path).find("KVX DBG.......................| GC: First DELETE  ---> ClientRegistration\n"),
            std::string::npos);
}

TEST(Collector, StaleObjectsWaitForTheirLastReference) {
  ResetCounts();
  std::string path = TempPath("stale");
  auto collector = MakeCollector(path, 60000ms);  // only DestroyObject wakes the sweep here
  auto &gc = *collector;
  auto *obj = new Tracked(2);
  auto r1 = std::make_unique<GCReference<Tracked>>(gc.CreateReference(obj, "a", "CallSession"));
  auto r2 = std::make_unique<GCReference<Tracked>>(gc.CreateReference(obj, "b", "CallSession"));
  gc.DestroyObject(obj);
  ASSERT_TRUE(WaitFor([&] { return ReadAll(path).find("Late Still Stale") != std::string::npos; }));
  EXPECT_EQ(Tracked::deletions[2], 0);
  EXPECT_EQ(gc.GetStaleCount(), 1u);

  // A reference asked for after DestroyObject shares the one wrapper.
  {
    auto late = gc.CreateReference(obj, "late");
    EXPECT_EQ(late.GetGCObject(), r1->GetGCObject());
  }
  r1.reset();
  r2.reset();
  gc.DestroyObject(new Tracked(3));  // never referenced: wakes the sweep, deleted by it
  ASSERT_TRUE(WaitFor([&] { return Tracked::deletions[2] == 1 && Tracked::deletions[3] == 1; }));
  ASSERT_TRUE(WaitFor([&] { return ReadAll(path).find("Object Count: 0") != std::string::npos; }));
  std::string log = ReadAll(path);
  EXPECT_NE(log.find("| GC:  First Stale Object CallSession\n"), std::string::npos);
  EXPECT_NE(log.find("| GC:  Late Still Stale Object CallSession\n"), std::string::npos);
  EXPECT_NE(log.find("| GC: DELETE (Stale) ---> CallSession\n"), std::string::npos);
  EXPECT_NE(log.find("| GC: DELETE (Stale) ---> GCObject<T>\n"), std::string::npos);
  EXPECT_NE(log.find("| GC: Garbage Collector empty - Object Count: 0\n"), std::string::npos);
}

TEST(Collector, NullObjectsAreReportedBySyslog) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len);
  timeval tv{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  Tools::SetSyslogTarget("127.0.0.1", ntohs(addr.sin_port));

  auto collector = MakeCollector(TempPath("null"));
  auto &gc = *collector;
  auto r = gc.CreateReference(nullptr, "Nothing");
  EXPECT_TRUE(r.IsNull());
  EXPECT_EQ(r.GetName(), "Nothing");
  gc.DestroyObject(nullptr);
  char buf[2048];
  for (const char *want : {"GC: Attempt to CreateReference() a NULL Pointer or none descendant of PObject!!!",
                           "GC: Attempt to DestroyObject() a NULL Pointer or none descendant of PObject!!!"}) {
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    ASSERT_GT(n, 0);
    std::string got(buf, static_cast<std::size_t>(n));
    EXPECT_EQ(got.substr(0, 5), "<17> ");
    EXPECT_EQ(got.substr(got.size() - std::string(want).size()), want);
  }
  close(fd);
  Tools::SetSyslogTarget("127.0.0.1", 514);
}

// Eight threads take, copy, assign and drop references while the owner
// destroys objects and the collector sweeps: every object is deleted exactly
// once, and none while a reference to it is held.
TEST(Collector, EightThreadsEveryObjectDeletedOnce) {
  ResetCounts();
  constexpr int kObjects = 2000;
  auto collector = MakeCollector(TempPath("threads"), 5ms);
  auto &gc = *collector;
  std::vector<Tracked *> objects;
  for (int i = 0; i < kObjects; ++i) objects.push_back(new Tracked(i));
  std::vector<GCReference<Tracked>> owners;
  for (auto *o : objects) owners.push_back(gc.CreateReference(o, "Owner", "Tracked"));

  std::atomic<bool> go{false};
  std::atomic<int> checked{0};
  std::vector<std::unique_ptr<plat::Thread>> threads;
  for (int t = 0; t < 8; ++t) {
    threads.push_back(plat::Thread::Create([&, t] {
      std::mt19937 rng(static_cast<unsigned>(t));
      while (!go) plat::Thread::Sleep(1ms);
      GCReference<Tracked> held("Held");
      for (int i = 0; i < 20000; ++i) {
        int k = static_cast<int>(rng() % kObjects);
        GCReference<Tracked> copy(owners[static_cast<std::size_t>(k)]);  // owners stay until destroyed below
        if (!copy) continue;
        EXPECT_EQ(copy->id, k);
        EXPECT_EQ(Tracked::deletions[k].load(), 0);
        held = copy;
        ++checked;
      }
    }, "Worker"));
  }
  go = true;
  // The owner keeps its references while the workers copy them, and hands
  // every object to the collector half-way, before the workers have finished.
  plat::Thread::Sleep(20ms);
  for (auto *o : objects) gc.DestroyObject(o);
  for (auto &t : threads) ASSERT_TRUE(t->WaitForTermination(60000ms));
  for (int i = 0; i < kObjects; ++i) EXPECT_EQ(Tracked::deletions[i], 0) << i;
  owners.clear();
  ASSERT_TRUE(WaitFor([&] { return gc.GetStaleCount() == 0; }));
  for (int i = 0; i < kObjects; ++i) EXPECT_EQ(Tracked::deletions[i], 1) << i;
  EXPECT_GT(checked, 0);
}

TEST(Collector, DestroyObjectTwiceDeletesOnce) {
  ResetCounts();
  const std::string path = TempPath("twice");
  auto collector = MakeCollector(path, 10ms);
  auto &gc = *collector;
  auto *obj = new Tracked(7);
  {
    auto ref = gc.CreateReference(obj, "held");
    gc.DestroyObject(obj);
    gc.DestroyObject(obj);  // already stale: ignored, no second wrapper
    // A sweep has seen the held object and kept it.
    ASSERT_TRUE(WaitFor([&] { return ReadAll(path).find("Late Still Stale") != std::string::npos; }));
    EXPECT_EQ(Tracked::deletions[7], 0);
    EXPECT_EQ(gc.GetStaleCount(), 1u);
  }
  ASSERT_TRUE(WaitFor([&] { return Tracked::deletions[7] == 1; }));
  // Two more sweeps after the one that deleted it: still deleted only once.
  const auto sweeps = [&] {
    const std::string log = ReadAll(path);
    std::size_t n = 0;
    for (std::size_t at = log.find("Garbage Collector empty"); at != std::string::npos;
         at = log.find("Garbage Collector empty", at + 1))
      ++n;
    return n;
  };
  const std::size_t seen = sweeps();
  ASSERT_TRUE(WaitFor([&] { return sweeps() >= seen + 2; }));
  EXPECT_EQ(Tracked::deletions[7], 1);
}

TEST(Collector, GetInstanceIsOnePerClass) {
  struct Other {};
  Collector<Other> *seen[4] = {};
  std::vector<std::unique_ptr<plat::Thread>> threads;
  for (int i = 0; i < 4; ++i)
    threads.push_back(plat::Thread::Create([&, i] { seen[i] = &Collector<Other>::GetInstance(); }, "First"));
  for (auto &t : threads) ASSERT_TRUE(t->WaitForTermination(5000ms));
  for (auto *s : seen) EXPECT_EQ(s, seen[0]);
  EXPECT_EQ(seen[0]->GetThreadName(), "Garbage Collector");
  EXPECT_EQ(seen[0]->GetStackSize(), plat::Thread::MinimumStackSize);
}

}  // namespace
