// A test case with a Kamailio of its own: skipped with a clear message where
// kamailio is not installed, and Kamailio's log shown when the case fails.
#pragma once

#include "support/Kamailio.h"

#include <gtest/gtest.h>

#include <iostream>

namespace testsupport {

class KamailioFixture : public ::testing::Test {
 protected:
  // A fixture that does more first calls this and returns when IsSkipped().
  void SetUp() override {
    if (!Kamailio::IsInstalled()) GTEST_SKIP() << "kamailio and kamcmd are not installed (apt-get install kamailio)";
  }
  void TearDown() override {
    if (kamailio_.Pid() > 0 && HasFailure()) std::cerr << "Kamailio's log:\n" << kamailio_.Log();
  }
  // Starts Kamailio; a failure ends the case and shows the log.
  void StartKamailio(const KamailioOptions &options = KamailioOptions()) {
    ASSERT_TRUE(kamailio_.Start(options)) << kamailio_.Log();
  }

  Kamailio kamailio_;
};

}  // namespace testsupport
