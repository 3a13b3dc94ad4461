// Test helpers that start and stop the library around a test.
#pragma once

#include <gtest/gtest.h>

#include "qmkrip/startup.h"

namespace qmkrip_test {

// Balances RIPInitialize and RIPShutdown for its lifetime.
class LibrarySession {
 public:
  LibrarySession() : ok_(RIPInitialize() == 1) {}
  ~LibrarySession() {
    if (ok_) RIPShutdown();
  }
  LibrarySession(const LibrarySession&) = delete;
  LibrarySession& operator=(const LibrarySession&) = delete;

  bool ok() const { return ok_; }

 private:
  bool ok_;
};

// Fixture for tests that need the library started.
class LibraryTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(session_.ok()); }

 private:
  LibrarySession session_;
};

}  // namespace qmkrip_test
