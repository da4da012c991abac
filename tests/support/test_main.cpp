// The main of every GoogleTest program here. A test that writes to a peer which has gone sees
// EPIPE and can say so; it is never ended by SIGPIPE halfway through, its children left running.
#include <gtest/gtest.h>

#include "os/signals.hpp"

int main(int argc, char** argv) {
  velun::os::ignore_sigpipe();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
