/*
 * Checks that registered tasks keep running while the code waits, in waits on a child process and
 * in a plain pause. Each test registers tasks that live in its own scope, waits, and then looks at
 * the counters those tasks changed. The later tests cover a task that itself waits, one that is
 * destroyed between runs, and one that throws out of the wait.
 */
#include "process/waiting.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "process/subprocess.h"

namespace brisquel {
namespace {

using namespace std::chrono_literals;

const std::string helper = CHILD_HELPER_PATH;

std::unique_ptr<child_process> sleeper(child_output out) {
  return spawn_child(
      {{helper, "sleep", "600"}, out, child_output::null_device});
}

struct wait_case {
  const char* name;
  child_output out;
  std::function<void(child_process&)> wait;
};

// A child that says nothing for 600 ms: each kind of wait on it keeps the
// tasks served, about every 50 ms, rather than blocking until it ends.
TEST(WaitingTasks, EveryKindOfWaitServesThemWhileTheChildIsQuiet) {
  const wait_case cases[] = {
      {"drain", child_output::pipe,
       [](child_process& c) {
         c.drain(std::nullopt, [](child_stream, auto) {});
       }},
      {"read_some", child_output::pipe,
       [](child_process& c) {
         std::uint8_t buffer[64];
         while (c.read_some(child_stream::out, buffer) != 0) {
         }
       }},
      {"wait_until", child_output::null_device,
       [](child_process& c) { c.wait_until(std::nullopt); }},
  };
  for (const wait_case& c : cases) {
    SCOPED_TRACE(c.name);
    int served = 0;
    const waiting_task count([&] { ++served; });
    auto child = sleeper(c.out);
    c.wait(*child);
    // drain and read_some stop at the end of the output, so this collects the exit status; in the
    // wait_until case it asks an ended child again and must get the same 0.
    EXPECT_EQ(child->wait_until(std::nullopt), 0);
    // 600 ms at one run per 50 ms is about 12 runs, so 4 leaves room for a slow machine.
    EXPECT_GE(served, 4);
  }
}

// As a rename held by a scanner pauses between its tries.
TEST(WaitingTasks, APauseServesThemAndLastsItsTime) {
  int served = 0;
  const waiting_task count([&] { ++served; });
  const auto start = std::chrono::steady_clock::now();
  pause_serving(300ms);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
  EXPECT_GE(served, 4);
}

TEST(WaitingTasks, AWaitInsideATaskDoesNotServeThemAgain) {
  int depth = 0;
  int deepest = 0;
  int served = 0;
  const waiting_task nested([&] {
    ++depth;
    deepest = std::max(deepest, depth);
    ++served;
    auto quick = spawn_child({{helper, "exit", "0"},
                              child_output::null_device,
                              child_output::null_device});
    // If this inner wait served the tasks, nested would start again before --depth and deepest
    // would reach 2.
    quick->wait_until(std::nullopt);
    --depth;
  });
  auto child = sleeper(child_output::null_device);
  child->wait_until(std::nullopt);
  EXPECT_GE(served, 2);
  EXPECT_EQ(deepest, 1);
}

TEST(WaitingTasks, ADroppedTaskIsNoLongerServedAndAThrowLeavesTheWait) {
  int dropped_runs = 0;
  auto dropped = std::make_unique<waiting_task>([&] { ++dropped_runs; });
  bool thrown = false;
  const waiting_task dropper([&] {
    dropped.reset();
    // Throws on the first run alone, so the second wait on the same child can end normally.
    if (!thrown) {
      thrown = true;
      throw std::runtime_error("task failed");
    }
  });
  auto child = sleeper(child_output::null_device);
  EXPECT_THROW(child->wait_until(std::nullopt), std::runtime_error);
  const int after_drop = dropped_runs;
  EXPECT_EQ(child->wait_until(std::nullopt), 0);
  EXPECT_EQ(dropped_runs, after_drop);
  EXPECT_EQ(after_drop, 1);
}

}  // namespace
}  // namespace brisquel
