// A program for the harness's own tests: a second thread waits on a
// condition variable that nothing signals, for ever ("untimed") or for an
// hour ("timed"), while the main thread waits for input in poll() with no
// time limit. It prints "ready" once the second thread waits, and ends when
// input comes.
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

int main(int argc, char** argv) {
  const bool timed = argc > 1 && std::strcmp(argv[1], "timed") == 0;
  std::mutex m;
  std::condition_variable never;
  bool waiting = false;
  std::thread waiter([&] {
    std::unique_lock lock(m);
    waiting = true;
    never.notify_all();
    // Waits until the process ends: nothing sets a condition.
    for (;;) {
      if (timed)
        never.wait_for(lock, std::chrono::hours(1));
      else
        never.wait(lock);
    }
  });
  waiter.detach();
  {
    std::unique_lock lock(m);
    never.wait(lock, [&] { return waiting; });
  }
  std::printf("ready");
  std::fflush(stdout);
  pollfd key{0, POLLIN, 0};
  ::poll(&key, 1, -1);
  // At once: the condition variable cannot be destroyed while it is waited on.
  ::_exit(0);
}
