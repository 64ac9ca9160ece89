// The job folder's mark against other runs, on every platform (under Wine
// for Windows): a live job folder is neither removed as a leftover nor
// claimed a second time, one whose job has ended is.

#include "overlay/output_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <system_error>

#include "base/system.h"
#include "tests/test_support.h"

namespace brisquel {
namespace {

namespace fs = std::filesystem;
using testing::temp_dir;
using testing::write_file;

TEST(JobFolder, ALiveOneIsLeftAloneAndItsVideoNotClaimedTwice) {
  temp_dir dir;
  const fs::path output = dir.path() / "with_overlay" / "Lobby_overlay.mp4";
  fs::create_directory(output.parent_path());
  std::error_code ec;
  fs::path live;
  {
    const job_folder first(output, ec);
    ASSERT_FALSE(ec) << ec.message();
    // Copied out because the path is needed after the job folder object is gone.
    live = first.path();
    write_file(first.partial(), "half a video");
    EXPECT_EQ(sys::folder_use_of(live), sys::folder_use::in_use);
    EXPECT_TRUE(job_in_progress(output));

    output_folders folders;
    // The call that clears leftovers must report the live job and leave its half-written file in
    // place.
    EXPECT_TRUE(settle_earlier_runs(output, folders).in_progress);
    EXPECT_TRUE(fs::exists(first.partial()));

    // A second job on the same output gets a busy error and an empty path, while the first keeps
    // its folder.
    std::error_code second_ec;
    const job_folder second(output, second_ec);
    EXPECT_EQ(second_ec, std::errc::device_or_resource_busy);
    EXPECT_TRUE(second.path().empty());
  }
  // The end of the first job's scope removes its folder together with the partial file.
  EXPECT_FALSE(fs::exists(live));
  EXPECT_FALSE(job_in_progress(output));

  // What a run killed outright leaves is no longer in use.
  const fs::path dead = output.string() + ".part-Kd3x9Q";
  // Made by hand, so no process holds a mark on it, just as after a killed run. The name alone
  // must not make it count as in use.
  fs::create_directory(dead);
  write_file(dead / output.filename(), "half a video");
  EXPECT_EQ(sys::folder_use_of(dead), sys::folder_use::free);
  EXPECT_FALSE(job_in_progress(output));
  output_folders folders;
  EXPECT_FALSE(settle_earlier_runs(output, folders).in_progress);
  EXPECT_FALSE(fs::exists(dead));
}

TEST(JobFolder, NoneIsMadeWhenTheOutputExists) {
  temp_dir dir;
  const fs::path output = dir.path() / "Lobby_overlay.mp4";
  write_file(output, "a finished copy");
  std::error_code ec;
  // The finished copy blocks the job before a folder is made, so nothing temporary appears beside
  // it.
  const job_folder work(output, ec);
  EXPECT_EQ(ec, std::errc::file_exists);
  EXPECT_TRUE(work.path().empty());
  EXPECT_EQ(testing::temporaries_of(output), std::vector<fs::path>{});
}

TEST(FolderMark, WhatIsNoFolderIsNotInUse) {
  temp_dir dir;
  // A missing path and a plain file both read as free instead of as an error.
  EXPECT_EQ(sys::folder_use_of(dir.path() / "gone"), sys::folder_use::free);
  write_file(dir.path() / "file", "");
  EXPECT_EQ(sys::folder_use_of(dir.path() / "file"), sys::folder_use::free);
  fs::create_directory(dir.path() / "free");
  EXPECT_EQ(sys::folder_use_of(dir.path() / "free"), sys::folder_use::free);
  sys::held_lock mark = sys::mark_folder_in_use(dir.path() / "free");
  // Without a held mark the next check would say nothing about marks, so the test stops here.
  ASSERT_TRUE(mark.held());
  EXPECT_EQ(sys::folder_use_of(dir.path() / "free"), sys::folder_use::in_use);
  // Releasing ends the mark but leaves the folder, which reads as free again.
  mark.release();
  EXPECT_EQ(sys::folder_use_of(dir.path() / "free"), sys::folder_use::free);
}

}  // namespace
}  // namespace brisquel
