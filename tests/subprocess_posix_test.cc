#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>

#include "ffmpeg/ffmpeg_runs.h"
#include "ffmpeg/subprocess.h"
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

}  // namespace
}  // namespace brisquel
