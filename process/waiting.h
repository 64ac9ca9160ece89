#pragma once

// What the program's one thread does while it waits on a child. Every wait
// of a child_process serves the registered tasks, so whatever waits on
// FFmpeg (a probe, an extraction, an encode) also keeps the window
// answering, the progress moving and any reading that can overlap the
// encode going, without a second thread.

#include <chrono>
#include <functional>
#include <memory>

namespace brisquel {

/// Longest time a wait on a child goes without serving the waiting tasks.
inline constexpr std::chrono::milliseconds waiting_slice{50};

/// Work done while a wait on a child is under way: serving the window's
/// events, redrawing progress, hashing a slice of a file, looking after
/// other encodes. Registered for the object's lifetime; tasks run oldest
/// first. A task may register or drop tasks, its own included.
class waiting_task {
 public:
  explicit waiting_task(std::function<void()> work);
  ~waiting_task();
  waiting_task(const waiting_task&) = delete;
  waiting_task& operator=(const waiting_task&) = delete;

  struct entry;

 private:
  std::shared_ptr<entry> entry_;
};

/// Runs every registered task once, oldest first. Every wait of a
/// child_process (drain, read_some, wait_until) calls it at least every
/// waiting_slice while the wait lasts, and never sleeps longer than that at
/// a stretch. A wait made from inside a task does not run the tasks again:
/// a call while tasks are being served does nothing. Tasks should take a few
/// milliseconds at most; an exception thrown by a task leaves the wait.
void serve_waiting_tasks();

/// serve_waiting_tasks() unless it last ran less than 10 ms ago: what the
/// waits call, so that a child that writes without pause does not have the
/// tasks run for every piece it writes.
void serve_waiting_tasks_when_due();

/// Sleeps for `pause`, serving the waiting tasks at least every
/// waiting_slice meanwhile: for a pause between retries, which would
/// otherwise leave the window unanswered.
void pause_serving(std::chrono::milliseconds pause);

}  // namespace brisquel
