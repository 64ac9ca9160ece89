// The console control handler: a Ctrl+C is recorded, ends the wait on a
// running child with that child stopped, and refuses new children. Each
// test runs in a process of its own (ctest), since an interrupt once
// recorded stays so.

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <thread>

#include "base/interrupt.h"
#include "process/subprocess.h"

namespace brisquel {
namespace {

using namespace std::chrono_literals;
const std::string helper = CHILD_HELPER_PATH;

bool recorded_within(std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!received_interrupt()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

TEST(ConsoleInterrupt, CtrlCStopsTheWaitedChildAndRefusesNewOnes) {
  catch_interrupts();
  ASSERT_NE(interrupt_notice(), 0);
  auto child = spawn_child({{helper, "sleep", "60000"}});
  DWORD send_error = 0;
  std::thread sender([&] {
    std::this_thread::sleep_for(300ms);
    if (!::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0))
      send_error = ::GetLastError();
  });
  const auto started = std::chrono::steady_clock::now();
  bool interrupted = false;
  try {
    child->wait_until(started + 10s);
  } catch (const child_interrupted&) {
    interrupted = true;
  }
  sender.join();
  if (!interrupted && !recorded_within(1s))
    GTEST_SKIP()
        << "this console delivered no Ctrl+C (GenerateConsoleCtrlEvent "
           "error "
        << send_error << ")";
  EXPECT_TRUE(interrupted);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 8s);
  // The child has been reaped: its status is there without waiting.
  EXPECT_TRUE(child->wait_until(std::chrono::steady_clock::now()));

  const std::optional<interrupt> got = received_interrupt();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->name, "Ctrl+C");
  EXPECT_EQ(static_cast<unsigned>(interrupt_exit_status(*got)), 0xC000013Au);
  EXPECT_EQ(
      ::WaitForSingleObject(reinterpret_cast<HANDLE>(interrupt_notice()), 0),
      WAIT_OBJECT_0);
  EXPECT_THROW(spawn_child({{helper, "exit", "0"}}), child_interrupted);
}

TEST(ConsoleInterrupt, NothingIsRecordedBeforeAnEvent) {
  catch_interrupts();
  EXPECT_FALSE(received_interrupt());
  auto child = spawn_child({{helper, "exit", "3"}});
  EXPECT_EQ(child->wait_until(std::chrono::steady_clock::now() + 30s), 3);
}

}  // namespace
}  // namespace brisquel
