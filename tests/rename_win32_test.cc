// The finished copy's rename while another program holds the file, as an
// indexer or virus scanner does right after the encode: a hold of a few
// seconds is waited out, one past 10 seconds fails with the holder's error.

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "base/system.h"
#include "base/win32_text.h"
#include "tests/test_support.h"

namespace brisquel {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::temp_dir;
using testing::write_file;

// Opens `file` the way a scanner does, without FILE_SHARE_DELETE, and lets
// go of it after `hold`.
class holder {
 public:
  holder(const fs::path& file, std::chrono::milliseconds hold) {
    handle_ = ::CreateFileW(file.c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    release_ = std::thread([this, hold] {
      std::this_thread::sleep_for(hold);
      ::CloseHandle(handle_);
    });
  }
  ~holder() { release_.join(); }
  bool holds() const { return handle_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
  std::thread release_;
};

TEST(RenameWin32, AHoldOfAFewSecondsIsWaitedOut) {
  temp_dir dir;
  const fs::path from = dir.path() / "Lobby_overlay.mp4.part";
  const fs::path to = dir.path() / "Lobby_overlay.mp4";
  write_file(from, "copy");
  {
    holder scanner(from, std::chrono::seconds(3));
    ASSERT_TRUE(scanner.holds());
    // The pauses go to the caller, who serves its window through them.
    std::vector<std::chrono::milliseconds> pauses;
    const auto pause = [&](std::chrono::milliseconds p) {
      pauses.push_back(p);
      std::this_thread::sleep_for(p);
    };
    EXPECT_FALSE(sys::rename_without_replacing(from, to, pause));
    ASSERT_GE(pauses.size(), 3u);
    EXPECT_EQ(pauses.front(), std::chrono::milliseconds(50));
    EXPECT_LE(*std::max_element(pauses.begin(), pauses.end()),
              std::chrono::seconds(1));
    EXPECT_GE(std::accumulate(pauses.begin(), pauses.end(),
                              std::chrono::milliseconds(0)),
              std::chrono::milliseconds(2500));
  }
  EXPECT_FALSE(fs::exists(from));
  EXPECT_EQ(read_file(to), "copy");
}

TEST(RenameWin32, AHoldLongerThanTheRetriesFailsAndLeavesTheFile) {
  temp_dir dir;
  const fs::path from = dir.path() / "Lobby_overlay.mp4.part";
  const fs::path to = dir.path() / "Lobby_overlay.mp4";
  write_file(from, "copy");
  {
    holder scanner(from, std::chrono::seconds(12));
    ASSERT_TRUE(scanner.holds());
    const auto start = std::chrono::steady_clock::now();
    std::error_code failure = sys::rename_without_replacing(from, to);
    EXPECT_GE(std::chrono::steady_clock::now() - start,
              std::chrono::seconds(9));
    EXPECT_TRUE(failure);
    EXPECT_NE(failure, std::errc::file_exists);
    EXPECT_EQ(failure.value(), ERROR_SHARING_VIOLATION);
    // The holder's error in the system's own words (Windows: "The process
    // cannot access the file because it is being used by another process").
    EXPECT_EQ(failure.message(), windows_error_text(ERROR_SHARING_VIOLATION));
    EXPECT_TRUE(fs::exists(from));
  }
  EXPECT_FALSE(fs::exists(to));
}

TEST(RenameWin32, AFileAtTheOutputIsNeitherReplacedNorWaitedFor) {
  temp_dir dir;
  const fs::path from = dir.path() / "Lobby_overlay.mp4.part";
  const fs::path to = dir.path() / "Lobby_overlay.mp4";
  write_file(from, "copy");
  write_file(to, "earlier");
  EXPECT_EQ(sys::rename_without_replacing(from, to), std::errc::file_exists);
  EXPECT_EQ(read_file(to), "earlier");
  EXPECT_EQ(read_file(from), "copy");
}

}  // namespace
}  // namespace brisquel
