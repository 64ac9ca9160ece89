/*
 * Keeps one process-wide list of callbacks and runs them in registration order while other code
 * waits. Wait loops go through the due check, which spaces rounds out, while the pause sleeps in
 * slices and serves before each. Nothing here locks, so registering, serving and dropping must
 * stay on one thread.
 */
#include "process/waiting.h"

#include <algorithm>
#include <thread>
#include <utility>
#include <vector>

namespace brisquel {

struct waiting_task::entry {
  std::function<void()> work;
  bool registered = true;
};

namespace {

using std::chrono::steady_clock;

constexpr std::chrono::milliseconds least_gap{10};

struct registry {
  std::vector<std::shared_ptr<waiting_task::entry>> tasks;
  bool serving = false;
  steady_clock::time_point last_served{};
};

registry& the_registry() {
  static registry r;
  return r;
}

}  // namespace

waiting_task::waiting_task(std::function<void()> work)
    : entry_(std::make_shared<entry>()) {
  entry_->work = std::move(work);
  the_registry().tasks.push_back(entry_);
}

waiting_task::~waiting_task() {
  // A round in progress holds its own copy of the entry, so erasing it from the list alone would
  // not stop the call.
  entry_->registered = false;
  auto& tasks = the_registry().tasks;
  tasks.erase(std::remove(tasks.begin(), tasks.end(), entry_), tasks.end());
}

void serve_waiting_tasks() {
  registry& r = the_registry();
  if (r.serving || r.tasks.empty()) return;
  r.serving = true;
  // Also runs when a task throws; otherwise serving would stay true and block every later round.
  struct done_serving {
    registry& r;
    ~done_serving() {
      r.serving = false;
      r.last_served = steady_clock::now();
    }
  } guard{r};
  // A task may add or drop tasks: go over the ones there at the start, and
  // skip any dropped since.
  const std::vector<std::shared_ptr<waiting_task::entry>> now_registered =
      r.tasks;
  for (const auto& task : now_registered) {
    if (task->registered) task->work();
  }
}

void serve_waiting_tasks_when_due() {
  const registry& r = the_registry();
  if (r.tasks.empty()) return;
  if (steady_clock::now() - r.last_served < least_gap) return;
  serve_waiting_tasks();
}

void pause_serving(std::chrono::milliseconds pause) {
  const auto until = steady_clock::now() + pause;
  for (auto now = steady_clock::now(); now < until; now = steady_clock::now()) {
    serve_waiting_tasks();
    // Tasks may overrun the deadline; the negative duration then means no sleep.
    std::this_thread::sleep_for(std::min<steady_clock::duration>(
        waiting_slice, until - steady_clock::now()));
  }
}

}  // namespace brisquel
