#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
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
