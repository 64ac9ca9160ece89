// The built program over batches in which some videos cannot be captioned:
// broken files, awkward names, and an FFmpeg (the project's stand-in) that
// fails on one video only. The batch must go on past each, tally it right
// and leave no broken copy, and a second run must skip exactly the videos
// that were captioned.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/text.h"
#include "process/subprocess.h"
#include "tests/fixtures.h"
#include "tests/log_entries.h"
#include "tests/program_runner.h"
#include "tests/test_support.h"
#include "tools/test_video.h"

namespace brisquel {
namespace {

namespace fs = std::filesystem;
using testing::count_starting;
using testing::glob_match;
using testing::log_entries;
using testing::output_of;
using testing::place_video;
using testing::read_file;
using testing::sample_video;
using testing::temp_dir;
using testing::write_file;
namespace tv = test_video;

const fs::path ffmpeg = tv::configured_ffmpeg();

// Runs the program in `dir` with one argument; `tool_dir` comes first on
// the search path, so its "ffmpeg" is the one the program finds.
int run_in(const fs::path& dir, const std::string& selection,
           const fs::path& tool_dir) {
  return testing::run_built_program(dir, {selection}, tool_dir).status;
}

// Decodes without an error from start to end.
bool decodes_cleanly(const fs::path& video) {
  spawn_request request;
  request.args = {ffmpeg.string(),          "-v", "error", "-xerror", "-i",
                  "file:" + video.string(), "-f", "null",  "-"};
  request.out = child_output::null_device;
  std::unique_ptr<child_process> child = spawn_child(request);
  std::string errors;
  child->drain(
      std::nullopt, [&](child_stream, std::span<const std::uint8_t> data) {
        errors.append(reinterpret_cast<const char*>(data.data()), data.size());
      });
  return child->wait_until(std::nullopt) == 0 && errors.empty();
}

std::string summary_pattern(int ok, int skipped, int failed) {
  return "[  OK  ] Success: " + std::to_string(ok) +
         "  [ SKIP ] Skipped: " + std::to_string(skipped) +
         "  [ FAIL ] Failed: " + std::to_string(failed) +
         "\n\nTotal time: *m *s";
}

// The names the numbered lines announce, in the order of the run.
std::vector<std::string> announced(const std::vector<std::string>& entries,
                                   std::size_t n) {
  std::vector<std::string> names;
  for (const std::string& e : entries) {
    const std::string prefix = "[" + std::to_string(names.size() + 1) + "/" +
                               std::to_string(n) + "] Processing: ";
    if (e.starts_with(prefix)) names.push_back(e.substr(prefix.size()));
  }
  return names;
}

TEST(ProgramFaults, BrokenFilesAndAwkwardNamesInOneBatch) {
  temp_dir dir;
  const fs::path d = dir.path();
  const std::vector<fs::path> good = {
      "rec/A good one.mp4",         "rec/sub, with a comma/it's \"quoted\".mp4",
      "rec/Küche 100%/x\\y %d.mp4", "-dash/clip.mp4",
      "pipe:cams/Dock.mp4",
  };
  for (const fs::path& v : good) place_video(d / v);
  const std::string whole = read_file(sample_video());
  const std::vector<fs::path> bad = {"rec/truncated.mp4", "rec/deep/empty.mp4",
                                     "rec/notes.mp4"};
  write_file(d / bad[0], whole.substr(0, whole.size() / 2));
  fs::create_directories(d / "rec/deep");
  write_file(d / bad[1], "");
  write_file(d / bad[2], "notes, not a video\n");
  const std::string selection = "rec, -dash ,pipe:cams";

  ASSERT_EQ(run_in(d, selection, testing::program_ffmpeg().parent_path()), 1)
      << read_file(d / "console.txt");
  std::vector<std::string> e = log_entries(read_file(d / "overlay_log.txt"));
  ASSERT_FALSE(e.empty());
  EXPECT_TRUE(glob_match(summary_pattern(5, 0, 3), e.back())) << e.back();
  std::vector<std::string> names = announced(e, 8);
  std::multiset<std::string> expected_names;
  for (const auto& v : good) expected_names.insert(v.filename().string());
  for (const auto& v : bad) expected_names.insert(v.filename().string());
  EXPECT_EQ(std::multiset<std::string>(names.begin(), names.end()),
            expected_names);
  EXPECT_EQ(count_starting(e, "Created: "), 5u);
  EXPECT_EQ(count_starting(e, "FFmpeg error (full output):"), 3u);
  for (const fs::path& v : good) {
    EXPECT_TRUE(decodes_cleanly(d / output_of(v))) << output_of(v);
    EXPECT_EQ(testing::temporaries_of(d / output_of(v)),
              std::vector<fs::path>{});
  }
  for (const fs::path& v : bad) {
    EXPECT_FALSE(fs::exists(d / output_of(v))) << v;
    EXPECT_EQ(testing::temporaries_of(d / output_of(v)),
              std::vector<fs::path>{})
        << v;
  }

  // The second run skips the five copies and tries the broken files again.
  fs::remove(d / "overlay_log.txt");
  ASSERT_EQ(run_in(d, selection, testing::program_ffmpeg().parent_path()), 1);
  e = log_entries(read_file(d / "overlay_log.txt"));
  ASSERT_FALSE(e.empty());
  EXPECT_TRUE(glob_match(summary_pattern(0, 5, 3), e.back())) << e.back();
  EXPECT_EQ(count_starting(e, "Skipping "), 5u);
  EXPECT_EQ(count_starting(e, "FFmpeg error (full output):"), 3u);
}

// One video's encode crashes: it is a failure with nothing left behind,
// and the videos around it are captioned as usual.
TEST(ProgramFaults, ToolFailingOnOneVideoDoesNotStopTheBatch) {
  temp_dir dir;
  const fs::path d = dir.path();
  const fs::path tool_dir = d / "tool";
  fs::create_directories(tool_dir);
  const fs::path tool = tool_dir / "ffmpeg";
  fs::copy_file(STAND_IN_FFMPEG_PATH, tool);
  write_file(tool.string() + ".faults",
             "real=" + testing::program_ffmpeg().string() +
                 "\nonly=Two\nencode=crash\n");
  place_video(d / "rec/One.mp4");
  place_video(d / "rec/b/Two.mp4");
  place_video(d / "rec/c/Three.mp4");

  ASSERT_EQ(run_in(d, "rec", tool_dir), 1) << read_file(d / "console.txt");
  const std::vector<std::string> e =
      log_entries(read_file(d / "overlay_log.txt"));
  ASSERT_FALSE(e.empty());
  EXPECT_TRUE(glob_match(summary_pattern(2, 0, 1), e.back())) << e.back();
  EXPECT_EQ(std::find(e.begin(), e.end(), "Using ffmpeg: " + tool.string()) ==
                e.end(),
            false);
  auto two = std::find(e.begin(), e.end(), "Processing: Two.mp4");
  ASSERT_NE(two, e.end());
  auto after_two = std::find_if(two + 1, e.end(), [](const std::string& s) {
    return s.starts_with("Created: ") || s == "FFmpeg error (full output):";
  });
  ASSERT_NE(after_two, e.end());
  EXPECT_EQ(*after_two, "FFmpeg error (full output):");
  EXPECT_TRUE(fs::is_empty(d / "rec/b/with_overlay"));
  EXPECT_TRUE(decodes_cleanly(d / "rec/with_overlay/One_overlay.mp4"));
  EXPECT_TRUE(decodes_cleanly(d / "rec/c/with_overlay/Three_overlay.mp4"));
}

// Files named .mp4 that hold sound and no moving pictures: each is a
// failure with its own line, and nothing is made of it.
TEST(ProgramFaults, FilesWithoutAVideoStreamFailWithTheirOwnError) {
  temp_dir dir;
  const fs::path d = dir.path();
  fs::create_directories(d / "rec");
  place_video(d / "rec/Gate.mp4");
  auto make = [&](const std::string& name, const std::vector<std::string>& a) {
    std::vector<std::string> args = {
        ffmpeg.string(), "-v", "error", "-f", "lavfi", "-i", "sine=duration=1"};
    args.insert(args.end(), a.begin(), a.end());
    args.push_back((d / "rec" / name).string());
    tv::standard_output_of(args);
  };
  make("Song.mp4", {"-c:a", "aac", "-f", "mp4"});
  // A still cover picture, which FFmpeg lists as a video stream.
  make("Album.mp4",
       {"-f", "lavfi", "-i", "color=c=red:size=64x64:duration=0.04", "-map",
        "0", "-map", "1", "-frames:v", "1", "-c:v", "mjpeg", "-disposition:v:0",
        "attached_pic", "-c:a", "aac", "-f", "mp4"});

  EXPECT_EQ(run_in(d, "rec", testing::program_ffmpeg().parent_path()), 1);
  const std::vector<std::string> e =
      log_entries(read_file(d / "overlay_log.txt"));
  ASSERT_FALSE(e.empty());
  EXPECT_TRUE(glob_match(summary_pattern(1, 0, 2), e.back())) << e.back();
  for (const std::string name : {"Song", "Album"}) {
    SCOPED_TRACE(name);
    const auto at =
        std::find(e.begin(), e.end(), "Processing: " + name + ".mp4");
    ASSERT_NE(at, e.end());
    const auto next = std::find_if(at + 1, e.end(), [](const std::string& s) {
      return s.starts_with("Created: ") || s.starts_with("ERROR: ") ||
             s.starts_with("FFmpeg error");
    });
    ASSERT_NE(next, e.end());
    EXPECT_EQ(*next,
              "ERROR: No video stream in " + name + ".mp4: nothing to caption");
    EXPECT_EQ(testing::temporaries_of(d / output_of("rec/" + name + ".mp4")),
              std::vector<fs::path>{});
    EXPECT_FALSE(fs::exists(d / output_of("rec/" + name + ".mp4")));
  }
  EXPECT_TRUE(decodes_cleanly(d / "rec/with_overlay/Gate_overlay.mp4"));
}

// An FFmpeg that crashes, started by a program allowed core files: the log
// names the signal, and no core file of the program's is left, neither
// where it runs nor beside the video (the stand-in leaves none of its own).
TEST(ProgramFaults, AnFfmpegCrashIsNamedAndLeavesNoCoreOfOurs) {
  temp_dir dir;
  const fs::path d = dir.path();
  const fs::path tool_dir = d / "tool";
  fs::create_directories(tool_dir);
  const fs::path tool = tool_dir / "ffmpeg";
  fs::copy_file(STAND_IN_FFMPEG_PATH, tool);
  write_file(tool.string() + ".faults",
             "real=" + testing::program_ffmpeg().string() + "\nencode=crash\n");
  place_video(d / "rec/One.mp4");
  const pid_t pid =
      testing::start_built_program(d, {"rec"}, tool_dir, {.core_dumps = true});
  const testing::program_run run =
      testing::wait_built_program(pid, d, std::chrono::seconds(120));
  EXPECT_EQ(run.status, 1) << run.console;
  const std::vector<std::string> e =
      log_entries(read_file(d / "overlay_log.txt"));
  ASSERT_FALSE(e.empty());
  EXPECT_TRUE(glob_match(summary_pattern(0, 0, 1), e.back())) << e.back();
  auto named = std::find(e.begin(), e.end(), "FFmpeg ended by signal SIGSEGV");
  ASSERT_NE(named, e.end()) << run.console;
  EXPECT_EQ(*(named + 1), "FFmpeg error (full output):");
  // A core goes to the crashed process's working folder, under the
  // pattern's name, unless the pattern pipes it to a handler or names a
  // folder.
  std::string pattern = read_file("/proc/sys/kernel/core_pattern");
  if (pattern.empty() || pattern[0] == '|' ||
      pattern.find('/') != std::string::npos)
    GTEST_SKIP() << "core files are not written beside the program here: "
                 << pattern;
  pattern = pattern.substr(0, pattern.find_first_of("%\n"));
  std::vector<fs::path> cores;
  for (const fs::path& folder : {d, d / "rec", tool_dir})
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
      if (entry.path().filename().string().starts_with(pattern))
        cores.push_back(entry.path());
  EXPECT_EQ(cores, std::vector<fs::path>{});
}

// Distinct characters from the given code point ranges, as UTF-8.
std::string characters_of(
    std::initializer_list<std::pair<char32_t, char32_t>> ranges) {
  std::u32string text;
  for (auto [first, last] : ranges)
    for (char32_t c = first; c <= last; ++c) text += c;
  return encode_utf8(text);
}

// A record's camera name has no length limit. One that fits in FFmpeg's
// arguments is captioned; one that cannot be passed fails with a line that
// says why, and the batch goes on.
// A record's camera name has no length limit. One far too long for the
// frame is cut to its start and "…", so the command stays within the
// system's limits and the copy is made.
TEST(ProgramFaults, HugeCameraNames) {
  // CJK ideographs and Hangul syllables, three bytes each: 96,492 bytes.
  const std::string bmp = characters_of({{0x4E00, 0x9FFF}, {0xAC00, 0xD7A3}});
  // And 10,000 ideographs of four bytes: 136,492 bytes, more than Linux
  // takes in one argument.
  const std::vector<std::pair<const char*, std::string>> rows = {
      {"long.mp4", bmp},
      {"longer.mp4", bmp + characters_of({{0x20000, 0x20000 + 9999}})},
  };
  temp_dir dir;
  const fs::path d = dir.path();
  for (const auto& [file, name] : rows) {
    tv::video_options o;
    o.ffmpeg = ffmpeg;
    o.output = d / "rec" / file;
    o.duration_s = 0.2;
    tv::record_fields f;
    f.name_bytes = name;
    f.length = 28 + name.size() + 16;
    o.payload = tv::camera_record(f);
    fs::create_directories(o.output.parent_path());
    tv::make_video(o);
  }
  ASSERT_EQ(run_in(d, "rec", ffmpeg.parent_path()), 0)
      << read_file(d / "console.txt");
  const std::vector<std::string> e =
      log_entries(read_file(d / "overlay_log.txt"));
  ASSERT_FALSE(e.empty());
  EXPECT_TRUE(glob_match(summary_pattern(2, 0, 0), e.back())) << e.back();
  std::vector<std::string> shown;
  const std::string warning =
      "WARNING: The camera name is too long for the 160x120 frame; the "
      "caption shows its start: ";
  for (const std::string& line : e)
    if (line.starts_with(warning)) shown.push_back(line.substr(warning.size()));
  ASSERT_EQ(shown.size(), 2u);
  for (const std::string& start : shown) {
    EXPECT_TRUE(start.ends_with("…")) << start;
    EXPECT_TRUE(bmp.starts_with(start.substr(0, start.size() - 3))) << start;
    EXPECT_LT(start.size(), 200u) << start;
  }
  for (const auto& [file, name] : rows) {
    SCOPED_TRACE(file);
    const fs::path output = output_of(d / "rec" / file);
    EXPECT_TRUE(fs::exists(output));
    EXPECT_EQ(testing::temporaries_of(output), std::vector<fs::path>{});
  }
  EXPECT_EQ(count_starting(e, "ERROR: "), 0u);
}

// Whatever stands at the log's name instead of a plain file: the log is
// opened without following a link there and without waiting, so the run
// goes on, the planted thing is left as it was, and every line lands in the
// fallback log after its "[LOG ERROR]" line.
TEST(ProgramFaults, LogNameThatIsNoPlainFileGetsTheFallbackLine) {
  struct planted_case {
    const char* name;
    std::function<void(const fs::path& log, const fs::path& dir)> plant;
    std::function<bool(const fs::path& log, const fs::path& dir)> left_alone;
    const char* reason;
  };
  const std::vector<planted_case> cases = {
      {"a FIFO without a reader",
       [](const fs::path& log, const fs::path&) {
         ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
       },
       [](const fs::path& log, const fs::path&) {
         return fs::symlink_status(log).type() == fs::file_type::fifo;
       },
       "No such device or address"},
      {"a link to a file",
       [](const fs::path& log, const fs::path& dir) {
         write_file(dir / "notes.txt", "keep me");
         fs::create_symlink("notes.txt", log);
       },
       [](const fs::path&, const fs::path& dir) {
         return read_file(dir / "notes.txt") == "keep me";
       },
       "Too many levels of symbolic links"},
      {"a link to nothing yet",
       [](const fs::path& log, const fs::path&) {
         fs::create_symlink("elsewhere.txt", log);
       },
       [](const fs::path&, const fs::path& dir) {
         return !fs::exists(dir / "elsewhere.txt");
       },
       "Too many levels of symbolic links"},
      {"a folder",
       [](const fs::path& log, const fs::path&) { fs::create_directory(log); },
       [](const fs::path& log, const fs::path&) {
         return fs::is_directory(log) && fs::is_empty(log);
       },
       "Is a directory"},
  };
  const fs::path fallback = "/tmp/overlay_debug.txt";
  struct stat fallback_st {};
  const bool fallback_usable =
      ::lstat(fallback.c_str(), &fallback_st) != 0 ||
      (S_ISREG(fallback_st.st_mode) && fallback_st.st_uid == ::geteuid() &&
       fallback_st.st_nlink == 1);
  for (const planted_case& c : cases) {
    SCOPED_TRACE(c.name);
    temp_dir dir;
    const fs::path d = dir.path();
    const fs::path video = d / "rec" / "Lobby.mp4";
    place_video(video);
    const fs::path log = d / "overlay_log.txt";
    c.plant(log, d);

    const testing::program_run run = testing::wait_built_program(
        testing::start_built_program(d, {video.string()}, ffmpeg.parent_path(),
                                     {}),
        d, std::chrono::seconds(60));
    EXPECT_EQ(run.status, 0) << run.console;
    EXPECT_NE(run.console.find("] Created: Lobby_overlay.mp4 in with_overlay/"),
              std::string::npos)
        << run.console;
    EXPECT_TRUE(decodes_cleanly(output_of(video)));
    EXPECT_TRUE(c.left_alone(log, d));
    if (!fallback_usable) continue;
    const std::string error_line =
        std::string("[LOG ERROR] Could not write to overlay_log.txt: ") +
        c.reason + "\n";
    EXPECT_NE(read_file(fallback).find(error_line + "["), std::string::npos)
        << error_line;
    EXPECT_NE(read_file(fallback).find("] Arguments received: ['" +
                                       testing::built_program().string() +
                                       "', '" + video.string() + "']\n"),
              std::string::npos);
  }
  if (!fallback_usable)
    GTEST_SKIP() << fallback << " is not a plain file of this user's, so the "
                 << "fallback lines cannot be checked";
}

#if defined(__linux__)
// A system tool's exit status, its output dropped; -1 when it cannot run.
int run_tool(const command& args) {
  try {
    std::unique_ptr<child_process> child = spawn_child(
        {args, child_output::null_device, child_output::null_device});
    return child->wait_until(std::nullopt).value_or(-1);
  } catch (const std::exception&) {
    return -1;
  }
}

// A fresh exFAT file system in an image file, mounted through FUSE as a
// camera card or external drive is; `reason` says why not when it cannot be.
class exfat_volume {
 public:
  explicit exfat_volume(const fs::path& dir) : mount_point_(dir / "card") {
    if (::geteuid() != 0) {
      reason = "mounting needs root";
      return;
    }
    if (!fs::exists("/dev/fuse")) {
      reason = "no /dev/fuse";
      return;
    }
    for (const char* tool :
         {"/sbin/mkfs.exfat", "/sbin/mount.exfat-fuse", "/sbin/losetup"})
      if (!fs::exists(tool)) {
        reason = std::string("no ") + tool + " (exfatprogs, exfat-fuse)";
        return;
      }
    const fs::path image = dir / "card.img";
    fs::create_directory(mount_point_);
    write_file(image, "");
    std::error_code ec;
    fs::resize_file(image, 32u << 20, ec);
    if (ec || run_tool({"/sbin/mkfs.exfat", image.string()}) != 0) {
      reason = "mkfs.exfat failed";
      return;
    }
    // exfat-fuse run as root wants a block device: a loop device over the
    // image.
    const fs::path device_file = dir / "device.txt";
    const std::string attach = "/sbin/losetup -f --show " + image.string() +
                               " > " + device_file.string();
    if (run_tool({"/bin/sh", "-c", attach}) != 0) {
      reason = "no loop device to attach";
      return;
    }
    device_ = read_file(device_file);
    while (!device_.empty() && device_.back() == '\n') device_.pop_back();
    if (run_tool({"/sbin/mount.exfat-fuse", device_, mount_point_.string()}) !=
        0) {
      reason = "mount.exfat-fuse failed";
      return;
    }
    mounted_ = true;
  }
  ~exfat_volume() {
    if (mounted_) run_tool({"/bin/umount", mount_point_.string()});
    if (!device_.empty()) run_tool({"/sbin/losetup", "-d", device_});
  }
  exfat_volume(const exfat_volume&) = delete;
  exfat_volume& operator=(const exfat_volume&) = delete;
  const fs::path& path() const { return mount_point_; }

  std::string reason;

 private:
  fs::path mount_point_;
  std::string device_;
  bool mounted_ = false;
};

// A folder that cannot hold "with_overlay": each of its videos is a failure,
// counted as one, and the run's status says that some video failed, while
// the video in a folder of its own beside them is captioned.
TEST(ProgramFaults, OutputFolderThatCannotBeMadeFailsItsVideos) {
  struct folder_case {
    const char* name;
    // Makes `rec` unable to hold the output folder; "" when it can, else
    // why this machine cannot make the case.
    std::function<std::string(const fs::path& rec)> spoil;
    // The error line each video of `rec` logs.
    std::string error;
    bool unprivileged = false;
    bool mounted = false;
  };
  const std::vector<folder_case> cases = {
      {"a read-only bind mount, as a write-protected card is",
       [](const fs::path& rec) -> std::string {
         if (::geteuid() != 0) return "mounting needs root";
         if (run_tool({"/bin/mount", "--bind", rec.string(), rec.string()}) !=
             0)
           return "mount --bind is not allowed here";
         if (run_tool({"/bin/mount", "-o", "remount,ro,bind", rec.string()}) !=
             0) {
           run_tool({"/bin/umount", rec.string()});
           return "a bind mount cannot be made read-only here";
         }
         return "";
       },
       "ERROR: Failed to create directory rec/with_overlay: Read-only file "
       "system",
       false, true},
      {"a file named with_overlay",
       [](const fs::path& rec) -> std::string {
         write_file(rec / "with_overlay", "notes");
         return "";
       },
       "ERROR: Failed to create directory rec/with_overlay: File exists"},
      {"a dangling with_overlay link",
       [](const fs::path& rec) -> std::string {
         fs::create_symlink("gone", rec / "with_overlay");
         return "";
       },
       "ERROR: Failed to create directory rec/with_overlay: File exists"},
      {"a folder the user may not write",
       [](const fs::path& rec) -> std::string {
         fs::permissions(rec,
                         fs::perms::owner_read | fs::perms::owner_exec |
                             fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
         return "";
       },
       "ERROR: Cannot create directory rec/with_overlay - permission denied",
       true},
  };
  std::vector<std::string> not_made;
  for (const folder_case& c : cases) {
    SCOPED_TRACE(c.name);
    temp_dir dir;
    const fs::path d = dir.path();
    // As nobody the program must reach its videos and write its log.
    fs::permissions(d, fs::perms::all);
    place_video(d / "rec/A.mp4");
    place_video(d / "rec/B.mp4");
    place_video(d / "ok/C.mp4");
    fs::permissions(d / "ok", fs::perms::all);
    if (std::string why = c.spoil(d / "rec"); !why.empty()) {
      not_made.push_back(std::string(c.name) + ": " + why);
      continue;
    }
    testing::start_options options;
    options.unprivileged = c.unprivileged;
    const testing::program_run run = testing::wait_built_program(
        testing::start_built_program(
            d, {"rec,ok"}, testing::program_ffmpeg().parent_path(), options),
        d, std::chrono::seconds(120));
    if (c.mounted) run_tool({"/bin/umount", (d / "rec").string()});
    fs::permissions(d / "rec", fs::perms::owner_all);
    EXPECT_EQ(run.status, 1) << run.console;
    const std::vector<std::string> e =
        log_entries(read_file(d / "overlay_log.txt"));
    ASSERT_FALSE(e.empty()) << run.console;
    EXPECT_TRUE(glob_match(summary_pattern(1, 0, 2), e.back())) << e.back();
    EXPECT_EQ(std::count(e.begin(), e.end(), c.error), 2) << run.console;
    EXPECT_TRUE(decodes_cleanly(output_of(d / "ok/C.mp4")));
  }
  if (!not_made.empty())
    GTEST_SKIP() << "cases this machine cannot make: " << not_made[0];
}

// What the scan meets on camera cards and shared disks: ".MP4" names, which
// are taken like ".mp4" ones, two videos whose names differ only in their
// extension's case, which have one copy between them and are warned of, and
// a subfolder the user may not read, which is named in a warning.
TEST(ProgramFaults, ScanTakesAnyCaseAndWarnsOfWhatItCannotDo) {
  temp_dir dir;
  const fs::path d = dir.path();
  fs::permissions(d, fs::perms::all);
  for (const char* name : {"Gate.mp4", "Gate.MP4", "Door.MP4", "locked/In.mp4"})
    place_video(d / "rec" / name);
  fs::permissions(d / "rec", fs::perms::all);
  fs::permissions(d / "rec/locked", fs::perms::owner_all);
  testing::start_options options;
  options.unprivileged = true;
  const testing::program_run run = testing::wait_built_program(
      testing::start_built_program(
          d, {"rec"}, testing::program_ffmpeg().parent_path(), options),
      d, std::chrono::seconds(120));
  fs::permissions(d / "rec/locked", fs::perms::all);
  EXPECT_EQ(run.status, 0) << run.console;
  const std::vector<std::string> e =
      log_entries(read_file(d / "overlay_log.txt"));
  ASSERT_FALSE(e.empty()) << run.console;
  EXPECT_EQ(std::count(e.begin(), e.end(),
                       "WARNING: Cannot read folder rec/locked: Permission "
                       "denied"),
            1)
      << run.console;
  EXPECT_EQ(std::count(e.begin(), e.end(), "Found 3 video(s) in folder: rec"),
            1);
  const std::string shared =
      " in rec have one copy, with_overlay/Gate_overlay.mp4: ";
  EXPECT_EQ(
      std::count_if(e.begin(), e.end(),
                    [&](const std::string& line) {
                      return line == "WARNING: Gate.mp4 and Gate.MP4" + shared +
                                         "Gate.MP4 is skipped once "
                                         "Gate.mp4 has it" ||
                             line == "WARNING: Gate.MP4 and Gate.mp4" + shared +
                                         "Gate.mp4 is skipped once "
                                         "Gate.MP4 has it";
                    }),
      1)
      << run.console;
  EXPECT_TRUE(glob_match(summary_pattern(2, 1, 0), e.back())) << e.back();
  EXPECT_TRUE(decodes_cleanly(d / "rec/with_overlay/Door_overlay.mp4"));
  EXPECT_TRUE(decodes_cleanly(d / "rec/with_overlay/Gate_overlay.mp4"));
}

// exFAT through FUSE has neither a no-replace rename nor links: the copy
// still lands at its name, and what appeared there during the encode is
// still never replaced.
TEST(ProgramFaults, CopiesLandOnExfatAndNeverReplaceWhatIsThere) {
  struct exfat_case {
    const char* name;
    // Written to the output name as the encode starts, when set.
    const char* appears;
  };
  const std::vector<exfat_case> cases = {
      {"nothing at the output", nullptr},
      {"a file appears at the output during the encode", "theirs"},
  };
  for (const exfat_case& c : cases) {
    SCOPED_TRACE(c.name);
    temp_dir dir;
    exfat_volume card(dir.path());
    if (!card.reason.empty())
      GTEST_SKIP() << "no exFAT volume through FUSE here: " << card.reason;
    const fs::path video = card.path() / "DCIM" / "Lobby.mp4";
    place_video(video);
    const fs::path output = output_of(video);
    fs::path tool_dir = ffmpeg.parent_path();
    if (c.appears != nullptr) {
      // The real FFmpeg behind a wrapper that first puts a file there.
      tool_dir = dir.path() / "tool";
      fs::create_directory(tool_dir);
      write_file(tool_dir / "ffmpeg",
                 "#!/bin/sh\n"
                 "case \" $* \" in *\" -vf \"*) printf '" +
                     std::string(c.appears) + "' > '" + output.string() +
                     "' ;; esac\n"
                     "exec '" +
                     ffmpeg.string() + "' \"$@\"\n");
      fs::permissions(tool_dir / "ffmpeg", fs::perms::owner_all);
    }

    const testing::program_run run =
        testing::run_built_program(dir.path(), {video.string()}, tool_dir);
    EXPECT_EQ(run.status, c.appears == nullptr ? 0 : 1) << run.console;
    const std::vector<std::string> e =
        log_entries(read_file(dir.path() / "overlay_log.txt"));
    ASSERT_FALSE(e.empty()) << run.console;
    if (c.appears == nullptr) {
      EXPECT_TRUE(glob_match(summary_pattern(1, 0, 0), e.back())) << e.back();
      EXPECT_EQ(
          count_starting(e, "Created: Lobby_overlay.mp4 in with_overlay/"), 1u)
          << run.console;
      EXPECT_TRUE(decodes_cleanly(output));
    } else {
      EXPECT_TRUE(glob_match(summary_pattern(0, 0, 1), e.back())) << e.back();
      EXPECT_EQ(
          std::count_if(e.begin(), e.end(),
                        [](const std::string& line) {
                          return glob_match(
                              "ERROR: Cannot rename "
                              "Lobby_overlay.mp4.part-*/Lobby_overlay.mp4 to "
                              "Lobby_overlay.mp4: File exists",
                              line);
                        }),
          1)
          << run.console;
      EXPECT_EQ(read_file(output), c.appears);
    }
    EXPECT_EQ(testing::temporaries_of(output), std::vector<fs::path>{});
  }
}
#endif

// A run killed at any step of putting its finished copy in place: before
// the rename, between the empty file with which the publish claims the name
// on exFAT and the rename over it, and after it. The next run finds the
// copy whole at its name, and no empty file taken as done.
TEST(ProgramFaults, AKillDuringThePublishLeavesNoEmptyCopyTakenAsDone) {
  struct kill_case {
    const char* name;
    bool on_exfat;
    const char* call;
    const char* when;
    // The copy was left in its job folder, and the next run completes it.
    bool left_in_job_folder;
  };
  const std::vector<kill_case> cases = {
      {"exFAT, before the publish", true, "renameat2", "before", true},
      {"exFAT, between the claim and the rename", true, "rename", "before",
       true},
      {"exFAT, after the rename", true, "rename", "after", false},
      {"a plain folder, before the rename", false, "renameat2", "before", true},
      {"a plain folder, after the rename", false, "renameat2", "after", false},
  };
  std::string not_made;
  for (const kill_case& c : cases) {
    SCOPED_TRACE(c.name);
    temp_dir dir;
    std::optional<exfat_volume> card;
    fs::path top = dir.path() / "disk";
    if (c.on_exfat) {
      card.emplace(dir.path());
      if (!card->reason.empty()) {
        not_made = card->reason;
        continue;
      }
      top = card->path();
    }
    const fs::path video = top / "DCIM" / "Lobby.mp4";
    place_video(video);
    const fs::path output = output_of(video);
    testing::start_options killing;
    killing.environment = {std::string("LD_PRELOAD=") + KILL_AT_RENAME_PATH,
                           std::string("BRISQUEL_TEST_KILL_CALL=") + c.call,
                           std::string("BRISQUEL_TEST_KILL_WHEN=") + c.when,
                           "BRISQUEL_TEST_KILL_TARGET=" + output.string(),
                           "ASAN_OPTIONS=verify_asan_link_order=0"};
    const fs::path tools = testing::program_ffmpeg().parent_path();
    const testing::program_run killed = testing::wait_built_program(
        testing::start_built_program(dir.path(), {video.string()}, tools,
                                     killing),
        dir.path(), std::chrono::seconds(120));
    ASSERT_EQ(killed.status, -1) << "not killed at the rename\n"
                                 << killed.console;

    fs::remove(dir.path() / "overlay_log.txt");
    const testing::program_run next =
        testing::run_built_program(dir.path(), {video.string()}, tools);
    EXPECT_EQ(next.status, 0) << next.console;
    const std::vector<std::string> e =
        log_entries(read_file(dir.path() / "overlay_log.txt"));
    ASSERT_FALSE(e.empty()) << next.console;
    EXPECT_EQ(std::count(e.begin(), e.end(),
                         "An interrupted run had finished this copy; it is "
                         "now at with_overlay/Lobby_overlay.mp4"),
              c.left_in_job_folder ? 1 : 0)
        << next.console;
    EXPECT_EQ(count_starting(e,
                             "Skipping Lobby.mp4 - overlay already exists "
                             "at with_overlay/Lobby_overlay.mp4"),
              1u)
        << next.console;
    EXPECT_TRUE(glob_match(summary_pattern(0, 1, 0), e.back())) << e.back();
    EXPECT_TRUE(decodes_cleanly(output));
    EXPECT_EQ(testing::temporaries_of(output), std::vector<fs::path>{});
  }
  if (!not_made.empty())
    GTEST_SKIP() << "the exFAT cases need an exFAT volume through FUSE: "
                 << not_made;
}

// A second run over folders of finished videos reads each output folder
// once, whatever the number of videos in it, and still removes what a
// killed run left beside a finished copy.
TEST(ProgramFaults, SkippingReadsEachOutputFolderOnce) {
  temp_dir dir;
  const fs::path d = dir.path();
  for (const char* folder : {"rec/cam1", "rec/cam2"}) {
    fs::create_directories(d / folder / "with_overlay");
    for (int i = 0; i < 40; ++i) {
      const std::string stem = "clip" + std::to_string(i);
      write_file(d / folder / (stem + ".mp4"), "");
      write_file(d / folder / "with_overlay" / (stem + "_overlay.mp4"),
                 "a copy");
    }
  }
  const fs::path dead =
      d / "rec/cam1/with_overlay/clip7_overlay.mp4.part-Kd3x9Q";
  fs::create_directory(dead);
  write_file(dead / "clip7_overlay.mp4", "half a video");

  testing::start_options counting;
  counting.environment = {
      std::string("LD_PRELOAD=") + LISTING_COUNTER_PATH,
      "BRISQUEL_TEST_LISTINGS_FILE=" + (d / "listings.txt").string(),
      "ASAN_OPTIONS=verify_asan_link_order=0"};
  const testing::program_run run = testing::wait_built_program(
      testing::start_built_program(
          d, {"rec"}, testing::program_ffmpeg().parent_path(), counting),
      d, std::chrono::seconds(120));
  EXPECT_EQ(run.status, 0) << run.console;
  const std::vector<std::string> e =
      log_entries(read_file(d / "overlay_log.txt"));
  ASSERT_FALSE(e.empty()) << run.console;
  EXPECT_TRUE(glob_match(summary_pattern(0, 80, 0), e.back())) << e.back();
  // Each folder once by the scan, which walks into it too, and once for
  // what earlier runs left in it.
  EXPECT_EQ(read_file(d / "listings.txt"), "4\n");
  EXPECT_FALSE(fs::exists(dead));
}

// The leftover rule removes only the names the program itself makes: job
// folders (the output's name + ".part-" + six letters or digits) and the
// older temporary file (+ ".part"). The user's entries that merely begin
// alike stay, whole, also when "with_overlay" is a link to a folder of
// theirs.
TEST(ProgramFaults, LeftoverRuleRemovesOnlyTheProgramsOwnNames) {
  struct entry_case {
    const char* name;
    bool folder;
    bool leftover;
  };
  const std::vector<entry_case> entries = {
      {"Lobby_overlay.mp4.part-Kd3x9Q", true, true},
      {"Lobby_overlay.mp4.part-000000", true, true},
      {"Lobby_overlay.mp4.part", false, true},
      {"Lobby_overlay.mp4.party_notes.txt", false, false},
      {"Lobby_overlay.mp4.part-notes", true, false},
      {"Lobby_overlay.mp4.part-Kd3x9Qz", true, false},
      {"Lobby_overlay.mp4.part-Kd3x9", false, false},
      {"Lobby_overlay.mp4.part-Kd.x9Q", true, false},
      {"Lobby_overlay.mp4.parts", true, false},
      {"Lobby_overlay.mp4.part-Kd3x9Q.txt", false, false},
      {"Other_overlay.mp4.part-Kd3x9Q", true, false},
  };
  for (const bool linked : {false, true}) {
    SCOPED_TRACE(linked ? "with_overlay a link to the user's folder"
                        : "with_overlay a folder");
    temp_dir dir;
    const fs::path d = dir.path();
    const fs::path video = d / "rec" / "Lobby.mp4";
    place_video(video);
    const fs::path folder = linked ? d / "mine" : d / "rec" / "with_overlay";
    fs::create_directories(folder);
    if (linked) fs::create_directory_symlink("../mine", d / "rec/with_overlay");
    for (const entry_case& e : entries) {
      const fs::path p = folder / e.name;
      if (e.folder) {
        fs::create_directory(p);
        write_file(p / "inside.txt", e.name);
      } else {
        write_file(p, e.name);
      }
    }

    ASSERT_EQ(run_in(d, video.string(), ffmpeg.parent_path()), 0)
        << read_file(d / "console.txt");
    EXPECT_TRUE(decodes_cleanly(folder / "Lobby_overlay.mp4"));
    for (const entry_case& e : entries) {
      const fs::path p = folder / e.name;
      if (e.leftover)
        EXPECT_FALSE(fs::exists(fs::symlink_status(p))) << e.name;
      else
        EXPECT_EQ(read_file(e.folder ? p / "inside.txt" : p), e.name) << e.name;
    }
  }
}

// Two runs over one folder at once: neither removes the other's live job
// folder nor encodes a video the other is encoding. Both end without a
// failure, and every copy is made once and whole. FFmpeg is the real one
// behind a wrapper that waits a moment before each encode, so that the
// runs overlap.
TEST(ProgramFaults, TwoRunsOverOneFolderMakeEveryCopyOnce) {
  struct overlap_case {
    const char* name;
    bool second_waits_for_an_encode;
  };
  const std::vector<overlap_case> cases = {
      {"the second run starts while the first encodes", true},
      {"both runs start at once", false},
  };
  const std::vector<std::string> stems = {"A", "B", "C", "D"};
  for (const overlap_case& c : cases) {
    SCOPED_TRACE(c.name);
    temp_dir dir;
    const fs::path d = dir.path();
    for (const std::string& stem : stems)
      place_video(d / "rec" / (stem + ".mp4"));
    const fs::path tool_dir = d / "tool";
    fs::create_directory(tool_dir);
    write_file(tool_dir / "ffmpeg",
               "#!/bin/sh\n"
               "case \" $* \" in *\" -vf \"*) sleep 1 ;; esac\n"
               "exec '" +
                   ffmpeg.string() + "' \"$@\"\n");
    fs::permissions(tool_dir / "ffmpeg", fs::perms::owner_all);
    const fs::path rec = d / "rec";
    const std::vector<fs::path> run_dirs = {d / "first", d / "second"};
    for (const fs::path& r : run_dirs) fs::create_directory(r);

    const pid_t first =
        testing::start_built_program(run_dirs[0], {rec.string()}, tool_dir, {});
    if (c.second_waits_for_an_encode) {
      const auto until =
          std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (
          testing::temporaries_of(rec / "with_overlay/A_overlay.mp4").empty() &&
          std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const pid_t second =
        testing::start_built_program(run_dirs[1], {rec.string()}, tool_dir, {});
    const testing::program_run runs[] = {
        testing::wait_built_program(first, run_dirs[0],
                                    std::chrono::seconds(120)),
        testing::wait_built_program(second, run_dirs[1],
                                    std::chrono::seconds(120))};

    std::map<std::string, int> created;
    for (std::size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(runs[i].status, 0) << runs[i].console;
      const std::vector<std::string> e =
          log_entries(read_file(run_dirs[i] / "overlay_log.txt"));
      ASSERT_FALSE(e.empty());
      EXPECT_TRUE(glob_match("*[ FAIL ] Failed: 0\n\nTotal time: *", e.back()))
          << runs[i].console;
      EXPECT_EQ(count_starting(e, "ERROR"), 0u) << runs[i].console;
      for (const std::string& stem : stems)
        created[stem] += static_cast<int>(count_starting(
            e, "Created: " + stem + "_overlay.mp4 in with_overlay/"));
    }
    for (const std::string& stem : stems) {
      EXPECT_EQ(created[stem], 1) << stem;
      const fs::path output = rec / "with_overlay" / (stem + "_overlay.mp4");
      EXPECT_TRUE(decodes_cleanly(output)) << stem;
      EXPECT_EQ(testing::temporaries_of(output), std::vector<fs::path>{});
    }
  }
}

}  // namespace
}  // namespace brisquel
