/*
 * Checks that fatal writes exactly one prefixed line to standard error and exits the process with
 * code 101.
 */
#include "core/fatal.hpp"

#include <gtest/gtest.h>

namespace corvellan::core {
namespace {

TEST(Fatal, ReportsOneLineAndExits101) {
  EXPECT_EXIT(fatal("values serialize"), ::testing::ExitedWithCode(101),
              "^corvellan fatal error: values serialize\n$");
}

}  // namespace
}  // namespace corvellan::core
