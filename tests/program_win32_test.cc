// brisquel.exe itself, started as a child the way a user's shell starts it:
// the argument arrives as UTF-16 through wmain, the log goes to
// overlay_log.txt in the working folder, and the console echo, piped here,
// gets the ASCII copy of a line it cannot show.

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <string>

#include "base/paths.h"
#include "process/subprocess.h"
#include "tests/test_support.h"

namespace brisquel {
namespace {

namespace fs = std::filesystem;

const std::string folder_name =
    "\xC3\x9C"
    "berwachung \xE6\x9D\xB1\xE4\xBA\xAC";  // "Überwachung 東京"

// Runs the program in `folder` (the child shares this process's working
// folder) and returns what it wrote on standard output.
std::string run_in(const fs::path& folder, const command& args) {
  const fs::path saved = fs::current_path();
  fs::current_path(folder);
  std::string out;
  try {
    auto child =
        spawn_child({args, child_output::pipe, child_output::null_device});
    child->drain(std::nullopt, [&](child_stream, auto data) {
      out.append(reinterpret_cast<const char*>(data.data()), data.size());
    });
    EXPECT_EQ(child->wait_until(std::nullopt), 0);
  } catch (...) {
    fs::current_path(saved);
    throw;
  }
  fs::current_path(saved);
  return out;
}

TEST(ProgramWin32, WideArgumentReachesTheScanAndTheLogAsUtf8) {
  testing::temp_dir dir;
  const fs::path folder = dir.path() / path_from_utf8(folder_name);
  fs::create_directories(folder);
  testing::write_file(folder / "Kamera 1.MP4", "");
  // Already done: the job skips it, so no FFmpeg is needed.
  fs::create_directories(folder / "with_overlay");
  testing::write_file(folder / "with_overlay" / "Kamera 1_overlay.mp4", "");
  const std::string piece = path_to_utf8(folder);

  std::string console = run_in(dir.path(), {BRISQUEL_EXE_PATH, piece});

  const std::string found = "Found 1 video(s) in folder: " +
                            normalized_path_text(piece, platform::windows);
  const std::string log = testing::read_file(dir.path() / "overlay_log.txt");
  EXPECT_NE(log.find("] " + found + "\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("\\" + folder_name + "\\Kamera 1.MP4 (parent: "),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("] Processing 1 selected video(s)\r\n"), std::string::npos)
      << log;
  EXPECT_NE(log.find("] Skipping Kamera 1.MP4 - overlay already exists at "
                     "with_overlay\\Kamera 1_overlay.mp4\r\n"),
            std::string::npos)
      << log;

  // The echo has no console to write wide text to, and no code page here
  // holds both scripts: each character not in ASCII becomes one '?'.
  std::string ascii_found = found;
  ascii_found.replace(ascii_found.find(folder_name), folder_name.size(),
                      "?berwachung ??");
  EXPECT_NE(console.find("] " + ascii_found + "\r\n"), std::string::npos)
      << console;
  for (unsigned char c : console) EXPECT_LT(c, 0x80) << console;
}

TEST(ProgramWin32, NoVideosPausesAndReturnsAtTheEndOfInput) {
  // Standard input is the null device: the pause reads its end at once.
  testing::temp_dir dir;
  testing::write_file(dir.path() / "notes.txt", "");
  std::string console = run_in(dir.path(), {BRISQUEL_EXE_PATH, " , notes.txt"});
  const std::string log = testing::read_file(dir.path() / "overlay_log.txt");
  EXPECT_NE(log.find("] Processing 0 selected video(s)\r\n"), std::string::npos)
      << log;
  EXPECT_NE(log.find("] No videos: No .mp4 files to process\r\n"),
            std::string::npos)
      << log;
  const std::string prompt = "\r\nPress Enter to close...";
  ASSERT_GE(console.size(), prompt.size());
  EXPECT_EQ(console.substr(console.size() - prompt.size()), prompt);
}

// A link at the log's name is not followed and a folder there is no log:
// the run goes on, and what stands there is left as it was.
TEST(ProgramWin32, LogNameThatIsNoPlainFileIsLeftAlone) {
  struct planted_case {
    const char* name;
    bool link;
  };
  for (const planted_case& c : {planted_case{"a link to a file", true},
                                planted_case{"a folder", false}}) {
    SCOPED_TRACE(c.name);
    testing::temp_dir dir;
    const fs::path log = dir.path() / "overlay_log.txt";
    testing::write_file(dir.path() / "notes.txt", "keep me");
    std::error_code ec;
    if (c.link)
      fs::create_symlink(dir.path() / "notes.txt", log, ec);
    else
      fs::create_directory(log, ec);
    if (ec) {
      std::cout << "[  SKIP    ] cannot make " << c.name
                << " here: " << ec.message() << "\n";
      continue;
    }
    std::string console = run_in(dir.path(), {BRISQUEL_EXE_PATH, "notes.txt"});
    EXPECT_NE(console.find("] No videos: No .mp4 files to process\r\n"),
              std::string::npos)
        << console;
    EXPECT_EQ(testing::read_file(dir.path() / "notes.txt"), "keep me");
    EXPECT_EQ(fs::symlink_status(log).type(),
              c.link ? fs::file_type::symlink : fs::file_type::directory);
  }
}

}  // namespace
}  // namespace brisquel
