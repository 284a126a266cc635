// The single-instance rule on Windows: the title held by a named mutex in
// the session's namespace, within one process as between two.
#include "host/TSingleInstance.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// A title of the test's own, so that a running program is not disturbed.
const char kTitle[] = "收银软件服务程序V3.6 TSingleInstance_win32_test";

}  // namespace

TEST(SingleInstanceWin32, TheTitleIsHeldUntilItsHolderEnds) {
  auto first = std::make_unique<TSingleInstance>(kTitle);
  ASSERT_TRUE(first->Acquire());
  {
    TSingleInstance second(kTitle);
    EXPECT_FALSE(second.Acquire());
  }
  // Another title is free.
  TSingleInstance other("another title");
  EXPECT_TRUE(other.Acquire());

  first.reset();
  TSingleInstance third(kTitle);
  EXPECT_TRUE(third.Acquire());
}
