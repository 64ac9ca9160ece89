#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "base/interrupt.h"
#include "ffmpeg/ffmpeg_runs.h"
#include "process/subprocess.h"
#include "tests/test_support.h"

namespace brisquel {
namespace {

const std::string helper = CHILD_HELPER_PATH;

std::string spawn_failure(const command& args) {
  try {
    spawn_child({args});
  } catch (const child_error& e) {
    return e.what();
  }
  return "started";
}

// The buffer size the helper finds on its standard output when the pipe
// is asked to be `asked_bytes` (0: nothing asked).
std::string pipe_size_seen(std::size_t asked_bytes) {
  auto child = spawn_child({{helper, "pipe-size", "0"},
                            child_output::pipe,
                            child_output::null_device,
                            asked_bytes});
  std::string text;
  std::uint8_t buffer[64];
  while (std::size_t n = child->read_some(child_stream::out, buffer)) {
    text.append(reinterpret_cast<const char*>(buffer), n);
  }
  EXPECT_EQ(child->wait_until(std::nullopt), 0);
  return text.substr(0, text.find('\n'));
}

TEST(SpawnChildPosix, TheChildWritesIntoAPipeOfTheSizeAskedFor) {
  const std::string system_default = pipe_size_seen(0);
  if (system_default == "none") {
    GTEST_SKIP() << "this system does not tell a pipe's size";
  }
  // Past 2 GiB Linux refuses everyone: the default stays.
  EXPECT_EQ(pipe_size_seen(std::size_t{3} << 30), system_default);

  std::ifstream limit_file("/proc/sys/fs/pipe-max-size");
  std::size_t limit_bytes = 0;
  limit_file >> limit_bytes;
  if (::geteuid() != 0 && limit_bytes < stream_pipe_bytes) {
    GTEST_SKIP() << "pipes are limited to " << limit_bytes << " bytes here";
  }
  EXPECT_EQ(pipe_size_seen(262144), "262144");
  EXPECT_EQ(pipe_size_seen(stream_pipe_bytes),
            std::to_string(stream_pipe_bytes));

  std::string failure;
  auto run = start_stream({helper, "pipe-size", "0"}, failure);
  ASSERT_TRUE(run) << failure;
  std::uint8_t buffer[64];
  std::size_t n = run->read_full(buffer);
  run->finish();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer), n),
            std::to_string(stream_pipe_bytes) + "\n");
}

TEST(SpawnChildPosix, FailuresToStartGiveTheSystemsReason) {
  testing::temp_dir dir;
  EXPECT_EQ(spawn_failure({(dir.path() / "ffmpeg").string()}),
            std::strerror(ENOENT));

  auto not_executable = dir.path() / "plain-file";
  testing::write_file(not_executable, "#!/bin/sh\n");
  ::chmod(not_executable.c_str(), 0644);
  EXPECT_EQ(spawn_failure({not_executable.string()}), std::strerror(EACCES));

  EXPECT_EQ(spawn_failure({dir.path().string()}), std::strerror(EACCES));
}

TEST(SpawnChildPosix, NoChildIsLeftUnreaped) {
  { auto running = spawn_child({{helper, "sleep", "30000"}}); }
  {
    auto done = spawn_child({{helper, "exit", "0"}});
    done->wait_until(std::nullopt);
  }
  { auto never_waited = spawn_child({{helper, "spew", "1", "1"}}); }
  errno = 0;
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(SpawnChildPosix, ATimedOutProbeIsReaped) {
  auto r = run_probe({helper, "spew-sleep", "16", "30000"},
                     std::chrono::milliseconds(200));
  EXPECT_TRUE(r.timed_out);
  errno = 0;
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(SpawnChildPosix, AKilledChildReportsItsSignal) {
  auto child = spawn_child({{helper, "sleep", "30000"}});
  child->kill();
  EXPECT_EQ(child->wait_until(std::nullopt), 128 + SIGKILL);
}

// An interrupt during a wait: the child is given half a second, then
// SIGTERM, then SIGKILL, and the wait ends with child_interrupted. Each case
// runs in a process of its own, since an interrupt once caught stays
// recorded. The exit code tells what the child's status was.
int status_after_interrupt(const command& args) {
  catch_interrupts();
  auto child = spawn_child({args});
  std::thread sender([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ::kill(::getpid(), SIGINT);
  });
  int code = 1;
  try {
    child->drain(std::nullopt, [](auto, auto) {});
  } catch (const child_interrupted&) {
    // The child was reaped before the throw: its status is there at once.
    const int status = child->wait_until(std::nullopt).value_or(-1);
    code = status == 128 + SIGKILL ? 9 : status == 128 + SIGTERM ? 15 : 2;
  }
  sender.join();
  return code;
}

TEST(InterruptPosix, AChildThatIgnoresSigtermIsKilled) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(status_after_interrupt(
                  {"/bin/sh", "-c", "trap '' TERM; exec sleep 30"})),
              ::testing::ExitedWithCode(9), "");
  EXPECT_EXIT(std::exit(status_after_interrupt({helper, "sleep", "30000"})),
              ::testing::ExitedWithCode(15), "");
}

TEST(InterruptPosix, NoChildStartsOnceAnInterruptIsRecorded) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        catch_interrupts();
        ::kill(::getpid(), SIGTERM);
        try {
          spawn_child({{helper, "exit", "0"}});
        } catch (const child_interrupted&) {
          std::exit(received_interrupt()->name == "SIGTERM" ? 0 : 1);
        }
        std::exit(2);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace brisquel
