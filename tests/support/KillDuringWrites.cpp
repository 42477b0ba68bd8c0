/*
 * Checks what a SIGKILL in the middle of writing leaves behind. The writer runs in a forked child
 * and sends one byte before each write; the parent counts these bytes, kills and reaps the child,
 * then runs the check.
 */
#include "support/KillDuringWrites.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <random>

namespace lumora::test {

namespace {
constexpr std::size_t kVersionBody = 256 * 1024;
}  // namespace

// Version 27 is 262144 times 'b' (27 % 26 is 1) followed by "27".
std::string dataVersion(int n) {
  return std::string(kVersionBody, static_cast<char>('a' + n % 26)) + std::to_string(n);
}

bool isWholeDataVersion(const std::string& text, int* which) {
  if (text.size() <= kVersionBody) return false;
  *which = std::atoi(text.c_str() + kVersionBody);
  // atoi stops at the first non-digit, so a tail such as "3x" reads as 3; the full comparison
  // rejects it.
  return text == dataVersion(*which);
}

void killDuringWrites(const std::function<void(int n)>& write, const std::function<void(int begun)>& check,
                      int rounds) {
  std::mt19937 random(std::random_device{}());
  for (int round = 0; round < rounds; ++round) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(fds[0]);
      for (int n = 0;; ++n) {
        char tick = 1;
        if (::write(fds[1], &tick, 1) != 1) _exit(1);
        write(n);
      }
    }
    // Otherwise a child that died early would leave the read below waiting forever.
    close(fds[1]);
    int wanted = std::uniform_int_distribution<int>(1, 6)(random);
    int begun = 0;
    char tick;
    while (begun < wanted && read(fds[0], &tick, 1) == 1) ++begun;
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    close(fds[0]);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended on its own (status " << status << ")";
    SCOPED_TRACE("round " + std::to_string(round) + ", killed during write " + std::to_string(begun - 1));
    check(begun);
    // A fatal assertion inside `check` only leaves `check`, so the rounds have to be stopped here.
    if (::testing::Test::HasFailure()) return;
  }
}

}  // namespace lumora::test
