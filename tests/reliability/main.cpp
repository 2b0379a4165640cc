#include <signal.h>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  // A child may stop reading its standard input early (an oversized payload);
  // the write then fails with EPIPE instead of ending the test process.
  signal(SIGPIPE, SIG_IGN);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
