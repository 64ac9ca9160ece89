// The file-system calls of the selection and the job on paths past the
// 260 characters of Windows' MAX_PATH, as recorder exports nest them. Under
// Wine this runs on Windows' own calls, where the C++ library's listing of
// such a folder returned another folder's entries; so the checks here use
// only the calls under test.

#include "base/files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "base/system.h"
#include "tests/test_support.h"

namespace brisquel {
namespace {

namespace fs = std::filesystem;

// A folder below `root` whose path is at least `length` characters long,
// made one level at a time with the call under test.
fs::path deep_folder(const fs::path& root, std::size_t length) {
  fs::path p = root;
  for (int i = 0; p.native().size() < length; ++i) {
    p /= "Camera 0" + std::to_string(i % 10) + " - Front Door export folder";
    EXPECT_FALSE(sys::make_folder(p)) << p.string();
  }
  return p;
}

std::vector<std::string> entry_names(const fs::path& folder) {
  std::vector<std::string> out;
  for (const sys::folder_entry& e : sys::list_folder(folder))
    out.push_back(e.path.filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(LongPaths, EveryCallReachesTheDeepFolderAndNoOther) {
  for (std::size_t length : {300u, 400u}) {
    testing::temp_dir dir;
    // What the working folder holds must never show up in, or be removed
    // with, the deep folder.
    testing::touch(dir.path() / "keep.mp4");
    testing::working_folder in(dir.path());
    const fs::path deep = deep_folder(dir.path(), length);
    ASSERT_GE(deep.native().size(), length);

    const fs::path video = deep / "Lobby.mp4";
    ASSERT_TRUE(sys::append_to_file(video, "frames").ok);
    EXPECT_TRUE(sys::append_to_file(deep / "overlay_log.txt", "line\r\n").ok);
    EXPECT_EQ(sys::kind_of(deep), sys::file_kind::folder);
    EXPECT_EQ(sys::kind_of(video), sys::file_kind::regular);
    EXPECT_TRUE(sys::anything_at(video));
    EXPECT_EQ(sys::file_size(video), 6u);
    EXPECT_EQ(sys::file_size(deep), std::nullopt) << "a folder has no size";
    EXPECT_EQ(sys::file_size(deep / "missing.mp4"), std::nullopt);
    EXPECT_FALSE(sys::anything_at(deep / "missing.mp4"));
    EXPECT_EQ(sys::kind_of(deep / "missing.mp4"), sys::file_kind::none);
    EXPECT_FALSE(sys::make_folder(deep)) << "an existing folder is no error";
    EXPECT_TRUE(sys::make_folder(video)) << "a file is in the way";

    const fs::path out = deep / "with_overlay";
    ASSERT_FALSE(sys::make_folder(out));
    std::error_code ec;
    const fs::path job =
        sys::make_private_folder(out, "Lobby_overlay.mp4.part-", ec);
    ASSERT_FALSE(ec) << ec.message();
    ASSERT_TRUE(sys::append_to_file(job / "Lobby_overlay.mp4", "copy").ok);
    EXPECT_EQ(entry_names(job), std::vector<std::string>{"Lobby_overlay.mp4"});
    EXPECT_FALSE(sys::rename_without_replacing(job / "Lobby_overlay.mp4",
                                               out / "Lobby_overlay.mp4"));
    EXPECT_EQ(sys::rename_without_replacing(video, out / "Lobby_overlay.mp4"),
              std::errc::file_exists);
    EXPECT_EQ(entry_names(deep),
              (std::vector<std::string>{"Lobby.mp4", "overlay_log.txt",
                                        "with_overlay"}));

    const fs::path resolved = sys::resolved_path(video, ec);
    ASSERT_FALSE(ec) << ec.message();
    EXPECT_EQ(resolved.filename(), "Lobby.mp4");
    EXPECT_EQ(sys::kind_of(resolved), sys::file_kind::regular);
    EXPECT_EQ(resolved.native().find(fs::path("\\\\?\\").native()),
              fs::path::string_type::npos)
        << "shown as users know it: " << resolved.string();

    // The job folder's removal takes it and what it holds, nothing more.
    sys::remove_tree(job);
    EXPECT_FALSE(sys::anything_at(job));
    EXPECT_EQ(entry_names(out), std::vector<std::string>{"Lobby_overlay.mp4"});
    EXPECT_TRUE(sys::anything_at(dir.path() / "keep.mp4"));

    // The same calls on a relative path beneath the working folder.
    const fs::path relative =
        deep.native().substr(dir.path().native().size() + 1);
    EXPECT_EQ(sys::kind_of(relative / "Lobby.mp4"), sys::file_kind::regular);
    EXPECT_EQ(entry_names(relative), entry_names(deep));

    sys::remove_tree(*relative.begin());
    EXPECT_EQ(entry_names(dir.path()), std::vector<std::string>{"keep.mp4"});
  }
}

}  // namespace
}  // namespace brisquel
