/*
 * Checks on POSIX that a rename refuses a symbolic link at its target, leaving link and source as
 * they were, and that a new private folder gets the right permissions under different file masks.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/system.h"
#include "tests/test_support.h"

namespace brisquel {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::temp_dir;
using testing::write_file;

TEST(RenameWithoutReplacing, ALinkAtTheTargetIsNeitherFollowedNorReplaced) {
  temp_dir dir;
  const fs::path from = dir.path() / "new.mp4";
  const fs::path to = dir.path() / "out.mp4";
  write_file(from, "new");
  write_file(dir.path() / "precious.txt", "keep me");
  // A relative link target resolves against the link's own folder, so the first link leads to a
  // real file and the second dangles. A check that follows the link would take the second path for
  // free.
  for (const char* target : {"precious.txt", "nothing-here"}) {
    SCOPED_TRACE(target);
    fs::create_symlink(target, to);
    const std::error_code ec = sys::rename_without_replacing(from, to);
    EXPECT_TRUE(ec == std::errc::file_exists) << ec.message();
    EXPECT_TRUE(fs::is_symlink(to));
    EXPECT_EQ(read_file(from), "new");
    fs::remove(to);
  }
  EXPECT_EQ(read_file(dir.path() / "precious.txt"), "keep me");
  EXPECT_FALSE(fs::exists(dir.path() / "nothing-here"));
}

// Others may look in as the file mask lets them (another user's run in a
// shared folder checks whether it is in use), but never write.
TEST(PrivateFolder, OnlyItsOwnerMayWriteToIt) {
  using fs::perms;
  struct row {
    mode_t mask;
    perms expected;
  };
  const perms read_enter = perms::group_read | perms::group_exec |
                           perms::others_read | perms::others_exec;
  // Write access for group and others is dropped even where the mask allows it: 002 alone would
  // turn 0777 into 0775, yet 0755 is expected.
  for (const row& r :
       {row{022, perms::owner_all | read_enter},
        row{002, perms::owner_all | read_enter},
        row{027, perms::owner_all | perms::group_read | perms::group_exec},
        row{077, perms::owner_all}}) {
    SCOPED_TRACE(r.mask);
    temp_dir dir;
    // The mask belongs to the whole process, so it is put back before an assertion can leave the
    // test.
    const mode_t before = ::umask(r.mask);
    std::error_code ec;
    const fs::path p = sys::make_private_folder(dir.path(), "job-", ec);
    ::umask(before);
    ASSERT_FALSE(ec);
    EXPECT_EQ(fs::status(p).permissions() & perms::all, r.expected);
  }
}

}  // namespace
}  // namespace brisquel
