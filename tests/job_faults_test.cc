// The per-file job against the faults of its surroundings: an FFmpeg that
// hangs, crashes, writes garbage or nothing, fails without a word, is
// killed or disappears (a stand-in program of the project's), and, with the
// real FFmpeg, broken inputs, a full file system, a log that cannot be
// written and file names that FFmpeg could take for something else. Every
// case must end in a clear log line and one tally, and leave nothing at the
// output path unless it is a complete captioned copy.

#include <gtest/gtest.h>
#if defined(__linux__)
#include <sys/mount.h>
#endif
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "base/log.h"
#include "ffmpeg/ffmpeg_args.h"
#include "overlay/job.h"
#include "process/subprocess.h"
#include "tests/fixtures.h"
#include "tests/log_entries.h"
#include "tests/test_support.h"
#include "tools/test_video.h"

namespace brisquel {
namespace {

namespace fs = std::filesystem;
using testing::contains;
using testing::default_caption;
using testing::joined;
using testing::lobby_caption;
using testing::log_capture;
using testing::output_of;
using testing::place_video;
using testing::read_file;
using testing::sample_video;
using testing::temp_dir;
using testing::working_folder;
using testing::write_file;

const fs::path ffmpeg = test_video::configured_ffmpeg();

struct run_output {
  int status = -1;
  std::string out;
  std::string err;
};

run_output run(const command& args) {
  spawn_request request;
  request.args = args;
  std::unique_ptr<child_process> child = spawn_child(request);
  run_output r;
  // The pipes are emptied before the wait: a child that fills a pipe nobody reads blocks on its
  // write and would never end.
  child->drain(
      std::nullopt, [&](child_stream s, std::span<const std::uint8_t> data) {
        (s == child_stream::out ? r.out : r.err)
            .append(reinterpret_cast<const char*>(data.data()), data.size());
      });
  r.status = child->wait_until(std::nullopt).value_or(-1);
  return r;
}

// The streams as a player sees them: codecs, decoded frames, durations.
std::string streams(const fs::path& video) {
  // ffprobe is expected beside the configured FFmpeg. -count_frames makes it decode the video, so
  // nb_read_frames is the number of frames that really decode and not a figure from the header.
  return run({(ffmpeg.parent_path() / "ffprobe").string(), "-v", "error",
              "-count_frames", "-show_entries",
              "stream=codec_type,codec_name,nb_read_frames,duration", "-of",
              "compact=p=0", ffmpeg_file_arg(video, platform::other)})
      .out;
}

// A complete copy: it decodes without a single error and has the input's
// streams, frames and length.
void expect_complete_copy(const fs::path& video) {
  const fs::path out = output_of(video);
  ASSERT_TRUE(fs::is_regular_file(out)) << out;
  // -xerror makes FFmpeg stop with a failure at the first error, and at this log level it prints
  // errors only, so both the status and an empty error stream are checked.
  run_output decode =
      run({ffmpeg.string(), "-v", "error", "-xerror", "-i",
           ffmpeg_file_arg(out, platform::other), "-f", "null", "-"});
  EXPECT_EQ(decode.status, 0) << decode.err;
  EXPECT_EQ(decode.err, "");
  // Text equality covers the codec names too, so an HEVC input needs an HEVC copy, with the same
  // number of frames and the same duration.
  EXPECT_EQ(streams(out), streams(video));
  EXPECT_EQ(testing::temporaries_of(out), std::vector<fs::path>{});
  EXPECT_TRUE(fs::is_regular_file(fs::path(out).replace_extension(".json")));
}

// Nothing in the output folder at all: no copy and no temporary file.
void expect_nothing_left(const fs::path& video) {
  const fs::path folder = video.parent_path() / "with_overlay";
  if (!fs::exists(folder)) return;
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(folder))
    left.push_back(e.path().filename().string());
  // left.front() is evaluated only when the expectation fails, and then the list has at least one
  // name.
  EXPECT_TRUE(left.empty()) << "left in with_overlay: " << left.front();
}

// With counters that start at zero, a sum of 1 means that the job raised one counter, once.
int tallies(const progress_data& p) { return p.success + p.skipped + p.failed; }

// The stand-in FFmpeg, copied into a folder of the test's own with its
// faults file beside it.
class stand_in {
 public:
  // Each test gets its own copy of the program, since the faults file is named after it and the
  // "vanish" fault removes the program itself.
  stand_in(const fs::path& dir,
           const std::map<std::string, std::string>& faults)
      : path_(dir / "ffmpeg") {
    fs::create_directories(dir);
    fs::copy_file(STAND_IN_FFMPEG_PATH, path_,
                  fs::copy_options::overwrite_existing);
    // One key=value per line: for {{"probe", "hang"}} the file holds "real=" with the FFmpeg path,
    // then "probe=hang". Steps without a line are left to the real FFmpeg.
    std::string text = "real=" + ffmpeg.string() + "\n";
    for (const auto& [step, behaviour] : faults)
      text += step + "=" + behaviour + "\n";
    write_file(path_.string() + ".faults", text);
  }
  const fs::path& path() const { return path_; }
  // The argument lists of every call so far.
  std::vector<std::vector<std::string>> calls() const {
    // An empty line ends each call, so the list starts with one open entry and has an unused one
    // left at the end. The lines "-i", "a", "", "-y", "" give {-i, a}, {-y}, {}, and the last is
    // dropped. Without a calls file the one open entry is dropped and no calls are returned.
    std::vector<std::vector<std::string>> out(1);
    std::ifstream in(path_.string() + ".calls");
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty())
        out.emplace_back();
      else
        out.back().push_back(line);
    }
    out.pop_back();
    return out;
  }

 private:
  fs::path path_;
};

settings settings_with(const fs::path& tool) {
  settings s;
  s.plat = platform::other;
  s.FFMPEG_PATH = tool;
  // This ends the hanging cases after 300 ms. The case of the hanging listing expects the value in
  // its text as "0.3 s", so the two change together.
  s.probe_limit = std::chrono::milliseconds(300);
  return s;
}

TEST(StandInFfmpeg, HangingProbesTimeOutAndTheJobGoesOn) {
  temp_dir dir;
  const fs::path video = dir.path() / "Lobby.mp4";
  place_video(video);
  stand_in tool(dir.path() / "tool", {{"probe", "hang"}});
  log_capture logs;
  progress_data progress;
  EXPECT_EQ(process(settings_with(tool.path()), video, &progress),
            outcome::success);
  const std::vector<std::string> m = logs.messages();
  const std::vector<std::string> probe_lines = {
      "  H.264 codec test timed out",
      "  H.264 extraction failed, trying HEVC...",
      "  HEVC codec test timed out",
      "  Both codecs failed, defaulting to H.264"};
  // std::search wants the four lines next to each other and in this order, so nothing may be
  // logged between them.
  auto at =
      std::search(m.begin(), m.end(), probe_lines.begin(), probe_lines.end());
  EXPECT_NE(at, m.end()) << joined(m);
  // Falling back to H.264 still lets the extraction find the record, since the sample is H.264;
  // hence the camera's own caption.
  EXPECT_TRUE(contains(m, lobby_caption)) << joined(m);
  EXPECT_EQ(progress.success, 1);
  EXPECT_EQ(tallies(progress), 1);
  expect_complete_copy(video);
}

struct fault_case {
  const char* name;
  std::map<std::string, std::string> faults;
  std::optional<outcome> result;
  // Lines the log must hold, in this order (not necessarily adjacent).
  std::vector<std::string> lines;
};

TEST(StandInFfmpeg, EachFaultEndsInALogLineOneTallyAndNoBrokenCopy) {
  const std::string no_data = "Processed 0 chunk(s) of video data";
  // The step decides what a fault may cost. A failing probe loses at most the codec choice, so the
  // record is still read and lobby_caption is expected; a failing extraction loses the record, so
  // the copy is made with default_caption; a failing listing only adds a warning. Only the
  // encode's faults fail the job. A closing "" in a row is the entry after the error heading,
  // empty because FFmpeg wrote no message.
  const std::vector<fault_case> cases = {
      {"probe writes garbage",
       {{"probe", "garbage"}},
       outcome::success,
       {"  Detected H.264 codec, using h264_mp4toannexb", lobby_caption}},
      {"probe writes nothing",
       {{"probe", "nothing"}},
       outcome::success,
       {"  H.264 extraction failed, trying HEVC...",
        "  Both codecs failed, defaulting to H.264", lobby_caption}},
      {"probe fails without a word",
       {{"probe", "silent-fail"}},
       outcome::success,
       {"  Both codecs failed, defaulting to H.264", lobby_caption}},
      {"probe crashes",
       {{"probe", "crash"}},
       outcome::success,
       {"  Detected H.264 codec, using h264_mp4toannexb", lobby_caption}},
      {"extraction crashes",
       {{"extract", "crash"}},
       outcome::success,
       {"Processed 1 chunk(s) of video data", default_caption}},
      {"extraction writes garbage",
       {{"extract", "garbage"}},
       outcome::success,
       {"  Total SEI NAL units found: 0", "Processed 1 chunk(s) of video data",
        default_caption}},
      {"extraction writes nothing",
       {{"extract", "nothing"}},
       outcome::success,
       {no_data, default_caption}},
      {"extraction fails without a word",
       {{"extract", "silent-fail"}},
       outcome::success,
       {no_data, default_caption}},
      {"encode fails without a word",
       {{"encode", "silent-fail"}},
       outcome::failed,
       {lobby_caption, "FFmpeg error (full output):", ""}},
      {"encode crashes",
       {{"encode", "crash"}},
       outcome::failed,
       {lobby_caption, "FFmpeg ended by signal SIGSEGV",
        "FFmpeg error (full output):", ""}},
      {"encode is killed after writing part of the copy",
       {{"encode", "killed"}},
       outcome::failed,
       {lobby_caption, "FFmpeg ended by signal SIGKILL",
        "FFmpeg error (full output):", ""}},
      {"the report's listing hangs",
       {{"listing", "hang"}},
       outcome::success,
       {lobby_caption,
        "WARNING: FFmpeg did not list Lobby.mp4 and its copy for the "
        "report: FFmpeg did not end within 0.3 s"}},
      {"the report's listing crashes",
       {{"listing", "crash"}},
       outcome::success,
       {lobby_caption,
        "WARNING: FFmpeg did not list Lobby.mp4 and its copy for the "
        "report"}},
      {"encode claims success but writes nothing",
       {{"encode", "nothing"}},
       outcome::failed,
       {lobby_caption}},
  };
  for (const fault_case& c : cases) {
    SCOPED_TRACE(c.name);
    temp_dir dir;
    const fs::path video = dir.path() / "cams" / "Lobby.mp4";
    place_video(video);
    stand_in tool(dir.path() / "tool", c.faults);
    log_capture logs;
    progress_data progress;
    EXPECT_EQ(process(settings_with(tool.path()), video, &progress), c.result);
    const std::vector<std::string> m = logs.messages();
    auto at = m.begin();
    for (const std::string& line : c.lines) {
      // The search goes on from the last hit, so the lines must come in order but may have others
      // between them: for the crashing encode the signal's line has to stand after the caption and
      // before the error heading.
      at = std::find(at, m.end(), line);
      EXPECT_NE(at, m.end()) << "missing: " << line << "\n" << joined(m);
      // Stepping past end() is undefined, and after one missing line the later ones could not be
      // found either.
      if (at == m.end()) break;
      ++at;
    }
    EXPECT_EQ(tallies(progress), 1);
    if (c.result == outcome::success) {
      EXPECT_EQ(progress.success, 1);
      EXPECT_TRUE(m.back().starts_with("Created: Lobby_overlay.mp4 in "))
          << m.back();
      expect_complete_copy(video);
    } else {
      EXPECT_EQ(progress.failed, 1);
      expect_nothing_left(video);
    }
  }
  // A copy claimed but never written is named in its own error line.
  temp_dir dir;
  const fs::path video = dir.path() / "Lobby.mp4";
  place_video(video);
  stand_in tool(dir.path() / "tool", {{"encode", "nothing"}});
  log_capture logs;
  // The temporary folder's name varies, so the table, which compares whole lines, cannot hold this
  // error; its start and its tail are checked instead. The null progress also runs the job with
  // nothing to count in.
  process(settings_with(tool.path()), video, nullptr);
  EXPECT_TRUE(logs.messages().back().starts_with(
      "ERROR: Cannot rename Lobby_overlay.mp4.part-"))
      << logs.messages().back();
  EXPECT_TRUE(logs.messages().back().find(
                  "/Lobby_overlay.mp4 to Lobby_overlay.mp4: ") !=
              std::string::npos)
      << logs.messages().back();
}

// FFmpeg deleted after the extraction: the encode cannot start, the job
// says why and counts a failure.
TEST(StandInFfmpeg, ToolThatVanishesBeforeTheEncode) {
  temp_dir dir;
  const fs::path video = dir.path() / "Lobby.mp4";
  place_video(video);
  // The extraction itself still delivers the record before the program is gone, as the camera's
  // caption below shows; the encode is then the next call and has nothing to start.
  stand_in tool(dir.path() / "tool", {{"extract", "vanish"}});
  log_capture logs;
  progress_data progress;
  EXPECT_EQ(process(settings_with(tool.path()), video, &progress),
            outcome::failed);
  // Makes sure that the fault took place; otherwise another failure could pass this test.
  EXPECT_FALSE(fs::exists(tool.path()));
  const std::vector<std::string> m = logs.messages();
  EXPECT_TRUE(contains(m, lobby_caption)) << joined(m);
  ASSERT_FALSE(m.empty());
  EXPECT_TRUE(m.back().starts_with("ERROR: ")) << m.back();
  EXPECT_NE(m.back().find("No such file or directory"), std::string::npos)
      << m.back();
  EXPECT_EQ(progress.failed, 1);
  EXPECT_EQ(tallies(progress), 1);
  expect_nothing_left(video);
}

TEST(RealFfmpeg, BrokenInputsFailWithFfmpegsWordsAndLeaveNothing) {
  temp_dir dir;
  const std::string whole = read_file(sample_video());
  struct row {
    const char* name;
    std::string bytes;
  };
  // The sample cut to half its size, a file of no bytes and plain text: none yields a record, so
  // each is taken as far as the encode with the default caption and fails there.
  for (const row& r :
       {row{"truncated.mp4", whole.substr(0, whole.size() / 2)},
        row{"empty.mp4", ""}, row{"notes.mp4", "a text file, not a video\n"}}) {
    SCOPED_TRACE(r.name);
    const fs::path video = dir.path() / r.name;
    write_file(video, r.bytes);
    log_capture logs;
    progress_data progress;
    EXPECT_EQ(process(settings_with(ffmpeg), video, &progress),
              outcome::failed);
    const std::vector<std::string> m = logs.messages();
    EXPECT_TRUE(contains(m, "  Both codecs failed, defaulting to H.264"))
        << joined(m);
    EXPECT_TRUE(contains(m, "Processed 0 chunk(s) of video data"));
    EXPECT_TRUE(contains(m, default_caption));
    const std::vector<std::string> e = testing::log_entries(logs.text());
    auto error = std::find(e.begin(), e.end(), "FFmpeg error (full output):");
    ASSERT_NE(error, e.end()) << joined(m);
    ASSERT_NE(error + 1, e.end());
    EXPECT_NE(error[1].find(video.string() + ": "), std::string::npos)
        << error[1];
    EXPECT_EQ(progress.failed, 1);
    EXPECT_EQ(tallies(progress), 1);
    expect_nothing_left(video);
  }
}

#if defined(__linux__)
// The output folder on a file system with no room for the copy.
TEST(RealFfmpeg, FullFileSystemFailsAndLeavesNothing) {
  temp_dir dir;
  const fs::path mount_point = dir.path() / "small";
  fs::create_directory(mount_point);
  if (::mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=512k") != 0)
    GTEST_SKIP() << "cannot mount a small tmpfs here (" << std::strerror(errno)
                 << "); the full file system case needs root";
  // The destructor runs on every way out, also after a failed ASSERT. The object is declared after
  // dir and so destroyed before it, which takes the mount away before the temporary folder goes;
  // MNT_DETACH lets go even if something in it is still open.
  struct unmount_at_end {
    fs::path at;
    ~unmount_at_end() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{mount_point};

  const fs::path video = mount_point / "Lobby.mp4";
  place_video(video);
  // Made while there is room, so that the job gets as far as FFmpeg's own write; on a full file
  // system, making the folder could fail first.
  fs::create_directory(mount_point / "with_overlay");
  // Fill the rest: a write fails once the file system is full.
  {
    std::ofstream filler(mount_point / "filler", std::ios::binary);
    const std::string block(4096, 'f');
    while (filler.write(block.data(), block.size())) {
    }
  }
  log_capture logs;
  progress_data progress;
  EXPECT_EQ(process(settings_with(ffmpeg), video, &progress), outcome::failed);
  const std::vector<std::string> e = testing::log_entries(logs.text());
  auto error = std::find(e.begin(), e.end(), "FFmpeg error (full output):");
  ASSERT_NE(error, e.end()) << logs.text();
  ASSERT_NE(error + 1, e.end());
  EXPECT_NE(error[1].find("No space left on device"), std::string::npos)
      << error[1];
  EXPECT_EQ(progress.failed, 1);
  EXPECT_EQ(tallies(progress), 1);
  expect_nothing_left(video);
}
#endif

// A log that cannot be written sends every line to the fallback log; the
// job itself is not disturbed.
TEST(RealFfmpeg, UnwritableLogFallsBackAndTheJobGoesOn) {
  temp_dir dir;
  const fs::path video = dir.path() / "Lobby.mp4";
  place_video(video);
  // A file where the log's folder should be: not writable even for root.
  write_file(dir.path() / "logs", "a file, not a folder");
  // set_log_target changes the target for the whole process, so the old one is put back as soon as
  // the job returns, before the checks.
  const log_target saved = current_log_target();
  log_target target;
  target.log_file = dir.path() / "logs" / "overlay_log.txt";
  target.fallback_file = dir.path() / "overlay_debug.txt";
  set_log_target(target);
  progress_data progress;
  const std::optional<outcome> result =
      process(settings_with(ffmpeg), video, &progress);
  set_log_target(saved);

  EXPECT_EQ(result, outcome::success);
  EXPECT_EQ(progress.success, 1);
  expect_complete_copy(video);
  const std::string fallback = read_file(target.fallback_file);
  const std::string error_line = "[LOG ERROR] Could not write to " +
                                 target.log_file.string() + ": Not a directory";
  // The "\n[" asks for a stamped entry directly after the error line, so the fallback log must
  // hold more than the complaint.
  EXPECT_NE(fallback.find(error_line + "\n["), std::string::npos) << fallback;
  EXPECT_NE(fallback.find("] " + lobby_caption + "\n"), std::string::npos);
  EXPECT_NE(fallback.find("] Created: Lobby_overlay.mp4 in with_overlay/"),
            std::string::npos);
}

// Awkward names in files and folders, absolute and relative, reach FFmpeg
// as those files in every run (both probes, the extraction, the encode's
// input and output), and the copy is made beside them.
TEST(RealFfmpeg, AwkwardNamesReachFfmpegAsFiles) {
  temp_dir dir;
  working_folder here(dir.path());
  stand_in tool(dir.path() / "tool", {});  // real FFmpeg, calls recorded
  // The names hold what FFmpeg could read as syntax: a leading dash as an option, "pipe:",
  // "concat:" and "http:" as protocols, "%d" as a number pattern, and commas, quotes and
  // backslashes as parts of a filter. The relative ones resolve in the temporary folder, which is
  // the working folder here.
  const std::vector<fs::path> videos = {
      dir.path() / "Front Door" / "Cam 1.mp4",
      dir.path() / "a,b" / "c,d.mp4",
      dir.path() / "O'Hare \"Gate\"" / "it's.mp4",
      dir.path() / "100%" / "50% done %d.mp4",
      dir.path() / "back\\slash" / "x\\y.mp4",
      dir.path() / "Küche" / "Überwachung 東京.mp4",
      "-dash/-clip.mp4",
      "pipe:cams/Dock.mp4",
      "concat:a.mp4|b.mp4",
      "file:odd/clip.mp4",
      "subdir/http:x.mp4",
  };
  for (const fs::path& video : videos) {
    SCOPED_TRACE(video.string());
    place_video(video);
    // Leaves only this video's calls in the file, so that the positions counted from its end below
    // are right.
    fs::remove(tool.path().string() + ".calls");
    log_capture logs;
    progress_data progress;
    EXPECT_EQ(process(settings_with(tool.path()), video, &progress),
              outcome::success)
        << joined(logs.messages());
    EXPECT_TRUE(contains(logs.messages(), lobby_caption));
    expect_complete_copy(video);

    const std::string in = ffmpeg_file_arg(video, platform::other);
    const std::string out_start =
        ffmpeg_file_arg(output_of(video).string() + ".part-", platform::other);
    // A colon before the first slash looks like a protocol. "concat:a.mp4|b.mp4" has its colon at
    // 6 and no slash, so npos is larger and the prefix is required; "subdir/http:x.mp4" has the
    // slash at 6 and the colon at 11, so it is not required.
    if (video.is_relative() &&
        video.string().find(':') < video.string().find('/'))
      EXPECT_TRUE(in.starts_with("file:")) << in;
    if (video.string().starts_with("-")) EXPECT_TRUE(in.starts_with("file:"));
    // The probes, the extraction, the encode, then the report's listing of
    // the video and the copy.
    const auto calls = tool.calls();
    // The second probe runs only if the first one fails, so four calls are enough.
    ASSERT_GE(calls.size(), 4u);
    for (const auto& args : calls) {
      auto i = std::find(args.begin(), args.end(), "-i");
      ASSERT_NE(i, args.end());
      ASSERT_NE(i + 1, args.end());
      EXPECT_EQ(i[1], in);
    }
    // The encode is the call before the listing, and its last argument is the output. Only the
    // start and the end of that path are checked, since the temporary folder's name between them
    // varies.
    const std::string& encoded = calls[calls.size() - 2].back();
    EXPECT_TRUE(encoded.starts_with(out_start)) << encoded;
    EXPECT_TRUE(encoded.ends_with("/" + output_of(video).filename().string()));
    const auto& listing = calls.back();
    // Skips the first input, the video, to reach the second, the copy. It is listed at the path
    // the encode wrote, so the listing comes before the copy is renamed into place.
    auto copy = std::find(std::find(listing.begin(), listing.end(), "-i") + 1,
                          listing.end(), "-i");
    ASSERT_NE(copy, listing.end());
    EXPECT_EQ(copy[1], encoded);
  }
}

}  // namespace
}  // namespace brisquel
