#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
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

// A bare name is found along PATH only when the request asks for the
// search; otherwise it is a path, and there is no such file here.
TEST(SpawnChildPosix, ABareNameIsSearchedForOnlyWhenAsked) {
  const char* saved = std::getenv("PATH");
  const std::string saved_path = saved != nullptr ? saved : "";
  testing::temp_dir bin;
  std::filesystem::create_symlink(helper, bin.path() / "found-helper");
  ::setenv("PATH", ("/nonexistent:" + bin.path().string()).c_str(), 1);
  spawn_request searched{{"found-helper", "exit", "5"},
                         child_output::null_device,
                         child_output::null_device};
  searched.lookup = program_lookup::search_path;
  std::optional<int> status;
  std::string failure;
  try {
    status = spawn_child(searched)->wait_until(std::nullopt);
  } catch (const child_error& e) {
    failure = e.what();
  }
  searched.lookup = program_lookup::as_given;
  const std::string as_given = spawn_failure(searched.args);
  ::setenv("PATH", saved_path.c_str(), 1);
  EXPECT_EQ(status, 5) << failure;
  EXPECT_EQ(as_given, std::strerror(ENOENT));
}

// While its handle lives, a detached child writes into pipes that are still
// open (a closed one would end the shell by SIGPIPE, status 141), and what
// it wrote can be read once it has ended.
TEST(SpawnChildPosix, ADetachedChildWritesIntoPipesKeptOpen) {
  spawn_request request{
      {"/bin/sh", "-c", "sleep 0.2; echo awake; echo more >&2; exit 3"}};
  request.lifetime = child_lifetime::detached;
  auto child = spawn_child(request);
  std::optional<int> status;
  const auto give_up =
      std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!status && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    status = child->wait_until(std::chrono::steady_clock::now());
  }
  EXPECT_EQ(status, 3);
  std::string out;
  std::string err;
  child->drain(std::nullopt, [&](child_stream s, auto data) {
    (s == child_stream::out ? out : err)
        .append(reinterpret_cast<const char*>(data.data()), data.size());
  });
  EXPECT_EQ(out, "awake\n");
  EXPECT_EQ(err, "more\n");
}

// Destroying the handle leaves a detached child running to its own end;
// it is then nobody's to reap but the test's.
TEST(SpawnChildPosix, ADetachedChildOutlivesItsHandle) {
  testing::temp_dir dir;
  const std::filesystem::path mark = dir.path() / "done";
  spawn_request request{
      {"/bin/sh", "-c", "sleep 0.3; echo > \"$0\"", mark.string()},
      child_output::null_device,
      child_output::null_device};
  request.lifetime = child_lifetime::detached;
  spawn_child(request);
  int raw = 0;
  pid_t reaped = -1;
  while ((reaped = ::waitpid(-1, &raw, 0)) < 0 && errno == EINTR) {
  }
  ASSERT_GT(reaped, 0);
  EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0);
  EXPECT_TRUE(std::filesystem::exists(mark));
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

// A run that tidies up after an interrupt starts, and its wait lets it end
// of its own instead of stopping it with SIGTERM. Its status is the exit
// code.
int status_of_a_run_to_end_after_an_interrupt() {
  catch_interrupts();
  ::kill(::getpid(), SIGTERM);
  spawn_request request{{"/bin/sh", "-c", "sleep 0.8; exit 4"},
                        child_output::null_device,
                        child_output::null_device};
  request.on_interrupt = interrupt_rule::run_to_end;
  return spawn_child(request)->wait_until(std::nullopt).value_or(-1);
}

TEST(InterruptPosix, ARunToItsEndStartsAndFinishesAfterAnInterrupt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(status_of_a_run_to_end_after_an_interrupt()),
              ::testing::ExitedWithCode(4), "");
}

}  // namespace
}  // namespace brisquel
