// The Windows scan of a folder with a non-ASCII name, run with the platform
// value set to Windows. Natively this drives the Windows branches; under
// Wine the same test runs on Windows' own file system and wide names.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/paths.h"
#include "driver/selection.h"
#include "overlay/job.h"
#include "tests/test_support.h"

namespace brisquel {
namespace {

namespace fs = std::filesystem;

const std::string folder_name =
    "\xC3\x9C"
    "berwachung \xE6\x9D\xB1\xE4\xBA\xAC";  // "Überwachung 東京"

TEST(WindowsSelection, NonAsciiFolderIsScannedAndLoggedInUtf8WithCrLf) {
  testing::temp_dir dir;
  const fs::path folder = dir.path() / path_from_utf8(folder_name);
  fs::create_directories(folder / "with_overlay");
  testing::write_file(folder / path_from_utf8("Kamera 1.MP4"), "");
  testing::write_file(folder / "with_overlay" / "Kamera 1_overlay.mp4", "");
  testing::write_file(folder / "notes.txt", "");

  settings s;
  s.plat = platform::windows;
  s.program_dir = dir.path();
  testing::log_capture cap(platform::windows);
  const std::string piece = path_to_utf8(folder);
  auto videos = select_videos(s, {"brisquel.exe", piece});

  ASSERT_EQ(videos.size(), 1u);
  EXPECT_TRUE(fs::is_regular_file(videos[0]));
  EXPECT_EQ(path_to_utf8(videos[0].filename()), "Kamera 1.MP4");
  EXPECT_EQ(path_to_utf8(videos[0].parent_path().filename()), folder_name);

  // The folder line shows Windows separators only, the name in UTF-8.
  std::string shown = normalized_path_text(piece, platform::windows);
  EXPECT_EQ(shown.find('/'), std::string::npos) << shown;
  EXPECT_NE(shown.find("\\" + folder_name), std::string::npos) << shown;
  const std::string found_line = "Found 1 video(s) in folder: " + shown;
  const std::string video_line = "  Video path: " + path_to_utf8(videos[0]) +
                                 " (parent: " + path_to_utf8(folder) + ")";
  std::vector<std::string> messages = cap.messages();
  ASSERT_GE(messages.size(), 7u);
  EXPECT_EQ(messages[4], found_line);
  EXPECT_EQ(messages[5], video_line);
  EXPECT_EQ(messages[6], "Processing 1 selected video(s)");

  // Every line of the file ends in CR LF, and no LF stands alone.
  const std::string text = cap.text();
  EXPECT_NE(text.find(found_line + "\r\n"), std::string::npos) << text;
  std::size_t line_feeds = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n') continue;
    ++line_feeds;
    EXPECT_TRUE(i > 0 && text[i - 1] == '\r') << "bare LF at byte " << i;
  }
  EXPECT_EQ(line_feeds, messages.size());
}

TEST(WindowsSelection, AFinishedVideoIsSkippedWithABackslashInItsOutputPath) {
  testing::temp_dir dir;
  const fs::path folder = dir.path() / path_from_utf8(folder_name);
  fs::create_directories(folder / "with_overlay");
  const fs::path video = folder / path_from_utf8("Kamera 1.MP4");
  testing::write_file(video, "");
  testing::write_file(folder / "with_overlay" / "Kamera 1_overlay.mp4", "");

  settings s;
  s.plat = platform::windows;
  testing::log_capture cap(platform::windows);
  progress_data progress;
  EXPECT_EQ(process(s, video, &progress), outcome::skipped);
  EXPECT_EQ(progress.skipped, 1);
  EXPECT_EQ(progress.skipped_files, std::vector<std::string>{"Kamera 1.MP4"});
  const std::string skip_line =
      "Skipping Kamera 1.MP4 - overlay already exists at "
      "with_overlay\\Kamera 1_overlay.mp4";
  EXPECT_EQ(cap.messages(),
            (std::vector<std::string>{"Processing: Kamera 1.MP4", skip_line}));
  const std::string text = cap.text();
  const std::string tail = "] " + skip_line + "\r\n";
  ASSERT_GE(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

}  // namespace
}  // namespace brisquel
