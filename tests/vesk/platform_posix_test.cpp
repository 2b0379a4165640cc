// What only the POSIX side promises.

#include <gtest/gtest.h>

#include "vesk/context.h"
#include "vesk/platform.h"

namespace vesk {
namespace {

TEST(platform_posix, environment_names_are_case_sensitive) {
  EXPECT_TRUE(environment_names_equal("KVR_HOME", "KVR_HOME"));
  EXPECT_FALSE(environment_names_equal("kvr_home", "KVR_HOME"));
  const char* const envp[] = {"kvr_home=/lower", "Home=/mixed", nullptr};
  const Environment env = capture_environment(envp);
  EXPECT_FALSE(env.kvr_home);
  EXPECT_FALSE(env.home);
}

TEST(platform_posix, only_the_slash_separates) {
  EXPECT_TRUE(is_path_separator('/'));
  EXPECT_FALSE(is_path_separator('\\'));
  EXPECT_EQ(join_path("a", "b"), "a/b");
  EXPECT_EQ(join_path("a/", "b"), "a/b");
}

}  // namespace
}  // namespace vesk
