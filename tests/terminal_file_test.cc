#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "progress/terminal_view.h"
#include "tests/test_support.h"

namespace brisquel {
namespace {

namespace fs = std::filesystem;
using testing::log_capture;
using testing::read_file;
using testing::temp_dir;
using testing::write_file;

int warning_lines(const log_capture& log) {
  int n = 0;
  for (const std::string& m : log.messages())
    if (m.rfind("WARNING: ", 0) == 0) ++n;
  return n;
}

progress_data some_progress() {
  progress_data p;
  p.success = 2;
  p.skipped = 1;
  p.est_time = "1m 20s";
  p.skipped_files = {"old.mp4"};
  return p;
}

TEST(ProgressFile, IsCreatedPrivateAndRewrittenInPlace) {
  temp_dir dir;
  log_capture log;
  fs::path file = dir.path() / "brisquel_progress.txt";
  progress_data progress = some_progress();

  write_completion_file(progress, 12, 34, file);
  EXPECT_EQ(read_file(file), completion_page(progress, 12, 34));
  struct stat first {};
  ASSERT_EQ(::stat(file.c_str(), &first), 0);
  EXPECT_EQ(first.st_mode & 0777, 0600u);

  // The shorter page leaves nothing of the longer one behind.
  write_progress_file(4, 5, "d.mp4", 3, progress, file);
  EXPECT_EQ(read_file(file), progress_page(4, 5, "d.mp4", 3, progress));
  struct stat second {};
  ASSERT_EQ(::stat(file.c_str(), &second), 0);
  EXPECT_EQ(second.st_ino, first.st_ino);
  EXPECT_EQ(warning_lines(log), 0);
}

TEST(ProgressFile, ResetEmptiesAStaleCompletionFile) {
  temp_dir dir;
  log_capture log;
  fs::path file = dir.path() / "brisquel_progress.txt";
  write_completion_file(some_progress(), 1, 2, file);
  ASSERT_NE(read_file(file).find("__EXIT__"), std::string::npos);

  reset_progress_file(file);
  EXPECT_TRUE(fs::is_regular_file(file));
  EXPECT_EQ(fs::file_size(file), 0u);

  fs::path missing = dir.path() / "fresh.txt";
  reset_progress_file(missing);
  EXPECT_TRUE(fs::is_regular_file(missing));
  EXPECT_EQ(fs::file_size(missing), 0u);
  EXPECT_EQ(warning_lines(log), 0);
}

// Something other than the user's own regular file at the path: every write
// is skipped, the thing there is left as it was, and the run is warned once.
class RefusedPath : public ::testing::Test {
 protected:
  void write_everything() {
    progress_data progress = some_progress();
    write_progress_file(1, 3, "a.mp4", 0, progress, file);
    write_progress_file(2, 3, "b.mp4", 1, progress, file);
    write_completion_file(progress, 0, 5, file);
    reset_progress_file(file);
  }

  temp_dir dir;
  log_capture log;
  fs::path file = dir.path() / "brisquel_progress.txt";
  fs::path victim = dir.path() / "victim.txt";
};

TEST_F(RefusedPath, LinkToAnExistingFileLeavesItsTargetUnchanged) {
  write_file(victim, "precious\n");
  fs::create_symlink(victim, file);
  write_everything();
  EXPECT_EQ(read_file(victim), "precious\n");
  EXPECT_TRUE(fs::is_symlink(file));
  EXPECT_EQ(warning_lines(log), 1);
}

TEST_F(RefusedPath, DanglingLinkCreatesNoTarget) {
  fs::create_symlink(victim, file);
  write_everything();
  EXPECT_FALSE(fs::exists(victim));
  EXPECT_EQ(warning_lines(log), 1);
}

TEST_F(RefusedPath, HardLinkedFileIsLeftAlone) {
  write_file(victim, "precious\n");
  fs::create_hard_link(victim, file);
  write_everything();
  EXPECT_EQ(read_file(victim), "precious\n");
  EXPECT_EQ(warning_lines(log), 1);
}

TEST_F(RefusedPath, FifoNeitherBlocksNorIsWritten) {
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  write_everything();
  EXPECT_TRUE(fs::is_fifo(file));
  EXPECT_EQ(warning_lines(log), 1);
}

TEST_F(RefusedPath, FileOfAnotherUserIsLeftAlone) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand a file away";
  write_file(file, "theirs\n");
  ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
  write_everything();
  EXPECT_EQ(read_file(file), "theirs\n");
  EXPECT_EQ(warning_lines(log), 1);
}

TEST_F(RefusedPath, FolderIsLeftAlone) {
  fs::create_directory(file);
  write_everything();
  EXPECT_TRUE(fs::is_directory(file));
  EXPECT_EQ(warning_lines(log), 1);
}

TEST_F(RefusedPath, WarningSaysWhichFileAndWhy) {
  write_file(victim, "precious\n");
  fs::create_hard_link(victim, file);
  write_everything();
  ASSERT_EQ(warning_lines(log), 1);
  EXPECT_EQ(log.messages().back(), "WARNING: Progress file " + file.string() +
                                       " not written: has other hard links");
}

// A stand-in osascript first on the search path.
class Viewer : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* path = std::getenv("PATH");
    saved_path_ = path != nullptr ? path : "";
    ::setenv("PATH", (bin_.path().string() + ":" + saved_path_).c_str(), 1);
  }
  void TearDown() override { ::setenv("PATH", saved_path_.c_str(), 1); }

  void install_stand_in(const std::string& body) {
    fs::path script = bin_.path() / "osascript";
    write_file(script, "#!/bin/sh\nd='" + work.path().string() + "'\n" + body);
    fs::permissions(script, fs::perms::owner_all);
  }

  // The arguments of one recorded call, each followed by a NUL.
  static std::string joined(std::initializer_list<std::string> args) {
    std::string out;
    for (const std::string& a : args) out += a + '\0';
    return out;
  }

  static bool wait_for(const fs::path& p) {
    for (int i = 0; i < 1000 && !fs::exists(p); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return fs::exists(p);
  }

  temp_dir work;

 private:
  temp_dir bin_;
  std::string saved_path_;
};

TEST_F(Viewer, StartPassesBothScriptsAndDoesNotWait) {
  // The stand-in ends only once the test lets it, after start_viewer has
  // returned; it gives up after 10 s so that a waiting start still ends.
  install_stand_in(
      "printf '%s\\0' \"$@\" > \"$d/args.tmp\"; mv \"$d/args.tmp\" "
      "\"$d/args\"\n"
      "o=$(readlink /proc/$$/fd/1); e=$(readlink /proc/$$/fd/2)\n"
      "echo \"$o\" > \"$d/stdout\"; echo \"$e\" > \"$d/stderr\"\n"
      "i=0; while [ ! -e \"$d/go\" ] && [ $i -lt 200 ]; do sleep 0.05; "
      "i=$((i+1)); done\n"
      "touch \"$d/done\"\n");
  start_viewer();
  EXPECT_FALSE(fs::exists(work.path() / "done"));
  write_file(work.path() / "go", "");
  ASSERT_TRUE(wait_for(work.path() / "done"));

  EXPECT_EQ(read_file(work.path() / "args"),
            joined({"-e", viewer_loop_script(), "-e",
                    std::string(viewer_activate_script)}));
  EXPECT_EQ(read_file(work.path() / "stdout").rfind("pipe:", 0), 0u);
  EXPECT_EQ(read_file(work.path() / "stderr").rfind("pipe:", 0), 0u);
}

TEST_F(Viewer, CloseWaitsForTheRunnerAndDiscardsItsErrors) {
  install_stand_in(
      "printf '%s\\0' \"$@\" > \"$d/args\"\n"
      "o=$(readlink /proc/$$/fd/1); e=$(readlink /proc/$$/fd/2)\n"
      "echo \"$o\" > \"$d/stdout\"; echo \"$e\" > \"$d/stderr\"\n"
      "sleep 0.3; touch \"$d/done\"\n");
  close_viewer();
  EXPECT_TRUE(fs::exists(work.path() / "done"));
  EXPECT_EQ(read_file(work.path() / "args"),
            joined({"-e", viewer_close_script()}));
  EXPECT_EQ(read_file(work.path() / "stderr"), "/dev/null\n");
  EXPECT_EQ(read_file(work.path() / "stdout"),
            fs::read_symlink("/proc/self/fd/1").string() + "\n");
}

}  // namespace
}  // namespace brisquel
