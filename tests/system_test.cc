/*
 * Checks that a rename moves a file only onto a free name, and that private folders are created
 * under distinct names in the given parent, with failures reported through error codes.
 */
#include "base/system.h"

#include <gtest/gtest.h>

#include <set>

#include "tests/test_support.h"

namespace brisquel {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::temp_dir;
using testing::write_file;

TEST(RenameWithoutReplacing, MovesOntoNothingAndNeverOntoSomething) {
  temp_dir dir;
  const fs::path from = dir.path() / "new.mp4";
  const fs::path to = dir.path() / "out.mp4";
  write_file(from, "new");
  write_file(to, "there first");
  const std::error_code ec = sys::rename_without_replacing(from, to);
  EXPECT_TRUE(ec == std::errc::file_exists) << ec.message();
  EXPECT_EQ(read_file(from), "new");
  EXPECT_EQ(read_file(to), "there first");

  // With the target gone the same call goes through; an error code without an error converts to
  // false.
  fs::remove(to);
  EXPECT_FALSE(sys::rename_without_replacing(from, to));
  EXPECT_FALSE(fs::exists(from));
  EXPECT_EQ(read_file(to), "new");
}

TEST(PrivateFolder, EachCallMakesANewFolderWithThePrefix) {
  temp_dir dir;
  std::set<fs::path> made;
  for (int i = 0; i < 20; ++i) {
    std::error_code ec;
    const fs::path p = sys::make_private_folder(dir.path(), "cam.part-", ec);
    ASSERT_FALSE(ec) << ec.message();
    EXPECT_TRUE(fs::is_directory(p));
    EXPECT_EQ(p.parent_path(), dir.path());
    EXPECT_TRUE(p.filename().string().starts_with("cam.part-")) << p;
    // The prefix is 9 characters long, so a longer name shows that something was added to it.
    EXPECT_GT(p.filename().string().size(), 9u);
    made.insert(p);
  }
  // The set merges equal paths, so 20 entries mean that no name came twice.
  EXPECT_EQ(made.size(), 20u);
  std::error_code ec;
  // The parent must already exist.
  sys::make_private_folder(dir.path() / "missing", "x", ec);
  EXPECT_TRUE(ec);
}

}  // namespace
}  // namespace brisquel
