// Kills a writer at random moments of its writes: a child process writes versions
// 0, 1, 2, ... in a loop and tells the parent through a pipe as each write begins;
// the parent kills it (SIGKILL) after a random number of them and checks what is on
// disk, round after round.
#pragma once

#include <functional>
#include <string>

namespace lumora::test {

// Version `n` of some data: large enough that a write takes many system calls.
std::string dataVersion(int n);
// Whether `text` is one whole version (any), naming it in `which`.
bool isWholeDataVersion(const std::string& text, int* which);

// Runs `write(n)` for n = 0, 1, ... in a forked child, kills it during a random
// write, and calls `check` in this process with the number of writes that had
// begun. Repeats `rounds` times or until a check fails. The child must not wait on
// this process's threads (there are none in it): write synchronously.
void killDuringWrites(const std::function<void(int n)>& write, const std::function<void(int begun)>& check,
                      int rounds = 25);

}  // namespace lumora::test
