/*
 * Exercises SecretProtection, which seals strings under a per-user key file and opens them again.
 * Each fixture test builds its own key path inside a temporary folder, so the first Protect
 * creates the key and its parent folders, whose owner-only modes are then checked. Sealed texts
 * are reopened by separate objects on the same path. Damaged inputs and damaged key files must
 * fail without the secret or the sealed text reaching the trace, and the default key path follows
 * the user's config environment.
 */
#include "platform/SecretProtection.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "platform/Base64.h"
#include "support/Files.h"
#include "support/TempDir.h"
#include "support/TraceCapture.h"

using plat::SecretProtection;

namespace {

using TestSupport::ModeOf;
using TestSupport::ReadFile;

class SecretProtectionTest : public ::testing::Test {
 protected:
  TestSupport::TempDir dir_{"tallix-secret"};
  // The key sits two folders deep in the temporary folder, so the first Protect must create both
  // folders.
  std::string keyPath_ = dir_.File("config/tallix/secret.key");
};

TEST_F(SecretProtectionTest, SealsAndOpensWithAKeyOnlyTheUserReads) {
  SecretProtection protection(keyPath_);
  const std::string secret = "p@ss w0rd\xc3\xa9";
  auto sealed = protection.Protect(secret);
  ASSERT_TRUE(sealed);
  EXPECT_TRUE(SecretProtection::IsProtected(*sealed));
  // Neither the plain secret nor its plain Base64 form may appear in the sealed text, so sealing
  // is more than encoding.
  EXPECT_EQ(sealed->find(secret), std::string::npos);
  EXPECT_EQ(sealed->find(plat::Base64Encode(secret)), std::string::npos);
  EXPECT_EQ(ModeOf(keyPath_), 0600u);
  EXPECT_EQ(ModeOf(dir_.File("config/tallix")), 0700u);

  auto again = protection.Protect(secret);
  ASSERT_TRUE(again);
  EXPECT_NE(*again, *sealed) << "a fresh nonce every time";

  // Another object on the same key file opens both.
  SecretProtection other(keyPath_);
  EXPECT_EQ(other.Unprotect(*sealed), secret);
  EXPECT_EQ(other.Unprotect(*again), secret);
  auto empty = protection.Protect("");
  ASSERT_TRUE(empty);
  EXPECT_EQ(other.Unprotect(*empty), "");
}

TEST_F(SecretProtectionTest, DamagedOrForeignTextsOpenToNothingAndNeverLogTheSecret) {
  const std::string secret = "hunter2-secret";
  SecretProtection protection(keyPath_);
  auto sealed = protection.Protect(secret);
  ASSERT_TRUE(sealed);

  std::string flipped = *sealed;
  // Changes one character near the end, choosing B when it is already A, so the text always
  // differs from the original.
  flipped[flipped.size() - 3] = flipped[flipped.size() - 3] == 'A' ? 'B' : 'A';
  // Every case must fail to open: a changed character, a cut-off text, the prefix with no body, a
  // body that is not Base64, a body too short to be sealed, and text without the prefix.
  const std::string cases[] = {
      flipped,
      sealed->substr(0, sealed->size() - 8),
      "enc1:",
      "enc1:!!!not base64!!!",
      "enc1:" + plat::Base64Encode("short"),
      "c2VjcmV0",  // not the protected form at all
  };
  // Started before the failing opens so that their trace lines are captured for the checks at the
  // end.
  TestSupport::TraceCapture trace(10);
  for (const auto &text : cases) EXPECT_FALSE(protection.Unprotect(text)) << text;

  // A text sealed under another user's key.
  SecretProtection foreign(dir_.File("other/secret.key"));
  auto foreignSealed = foreign.Protect(secret);
  ASSERT_TRUE(foreignSealed);
  // The text is well formed but sealed under a different key, so it must still fail.
  EXPECT_FALSE(protection.Unprotect(*foreignSealed));
  EXPECT_TRUE(trace.Has("Secret\t")) << trace.All();
  EXPECT_EQ(trace.All().find(secret), std::string::npos);
  EXPECT_EQ(trace.All().find(*sealed), std::string::npos);
}

TEST_F(SecretProtectionTest, OpeningWithoutAKeyFileMakesNone) {
  SecretProtection protection(keyPath_);
  // With no key file on disk, opening fails and must not create one.
  EXPECT_FALSE(protection.Unprotect("enc1:" + plat::Base64Encode(std::string(40, 'x'))));
  EXPECT_FALSE(std::filesystem::exists(keyPath_));
}

TEST_F(SecretProtectionTest, KeyFileOpenToOthersIsNarrowedAndADamagedOneIsKept) {
  {
    SecretProtection first(keyPath_);
    ASSERT_TRUE(first.Protect("x"));
  }
  // Widens the key file to group and world read; the next object must narrow it back to 0600 and
  // leave a trace entry.
  ASSERT_EQ(::chmod(keyPath_.c_str(), 0644), 0);
  TestSupport::TraceCapture trace(1);
  SecretProtection second(keyPath_);
  EXPECT_TRUE(second.Protect("x"));
  EXPECT_EQ(ModeOf(keyPath_), 0600u);
  EXPECT_TRUE(trace.Has("Secret\t")) << trace.All();

  // A damaged key file is neither used nor replaced.
  { std::ofstream(keyPath_, std::ios::trunc) << "not a key\n"; }
  SecretProtection third(keyPath_);
  EXPECT_FALSE(third.Protect("x"));
  EXPECT_EQ(ReadFile(keyPath_), "not a key\n");
}

TEST_F(SecretProtectionTest, KeyFileRemovedWhileRunningIsMadeAgainBeforeSealing) {
  SecretProtection protection(keyPath_);
  ASSERT_TRUE(protection.Protect("first"));
  // Deletes the key after this object has used it once, so the next Protect must write a key to
  // disk again.
  ASSERT_TRUE(std::filesystem::remove(keyPath_));
  auto sealed = protection.Protect("second");
  ASSERT_TRUE(sealed);
  ASSERT_TRUE(std::filesystem::exists(keyPath_));
  // What was sealed opens with the key on disk, in a later run too.
  EXPECT_EQ(SecretProtection(keyPath_).Unprotect(*sealed), "second");
}

// Four objects on one missing key file seal at once; every text opens with every object only if
// all threads ended up with the same key, and a failed Protect leaves an empty text that cannot
// open.
TEST_F(SecretProtectionTest, FirstUseFromSeveralThreadsAgreesOnOneKey) {
  constexpr int Threads = 4;
  std::vector<std::unique_ptr<SecretProtection>> protections;
  for (int i = 0; i < Threads; ++i) protections.push_back(std::make_unique<SecretProtection>(keyPath_));
  std::vector<std::string> sealed(Threads);
  std::vector<std::thread> threads;
  for (int i = 0; i < Threads; ++i)
    threads.emplace_back([&, i] { sealed[i] = protections[i]->Protect("same").value_or(""); });
  for (auto &t : threads) t.join();
  for (int i = 0; i < Threads; ++i)
    for (int j = 0; j < Threads; ++j) EXPECT_EQ(protections[j]->Unprotect(sealed[i]), "same") << i << " by " << j;
}

TEST(SecretProtectionPath, FollowsTheUsersConfigFolder) {
  // Both variables are saved here and restored or unset at the end so later tests see the original
  // environment.
  const char *oldXdg = std::getenv("XDG_CONFIG_HOME");
  const char *oldHome = std::getenv("HOME");
  std::string xdg = oldXdg ? oldXdg : "", home = oldHome ? oldHome : "";
  ::setenv("XDG_CONFIG_HOME", "/x/conf", 1);
  EXPECT_EQ(SecretProtection::DefaultKeyPath(), "/x/conf/tallix/secret.key");
  ::setenv("XDG_CONFIG_HOME", "relative", 1);  // not absolute: ignored
  ::setenv("HOME", "/home/jo", 1);
  // With XDG_CONFIG_HOME not absolute, the path falls back to the .config folder under HOME.
  EXPECT_EQ(SecretProtection::DefaultKeyPath(), "/home/jo/.config/tallix/secret.key");
  oldXdg ? ::setenv("XDG_CONFIG_HOME", xdg.c_str(), 1) : ::unsetenv("XDG_CONFIG_HOME");
  oldHome ? ::setenv("HOME", home.c_str(), 1) : ::unsetenv("HOME");
}

}  // namespace
