/*
 * Runs the whole overlay job on small generated clips with a real FFmpeg, or with shell scripts in
 * its place when an encode has to fail in a set way. Each test builds a temporary folder, calls
 * process, and then checks four things that must agree: the returned outcome, the counters in
 * progress_data, the log lines and what is left on disk. The copy goes to a with_overlay folder
 * beside the video and is first written under a temporary name containing ".part-". Counters add
 * up over calls that share one progress_data, and the log must be captured before process is
 * called.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "ffmpeg/ffmpeg_args.h"
#include "overlay/filter.h"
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
using testing::lobby_caption;
using testing::log_capture;
using testing::make_video;
using testing::read_file;
using testing::temp_dir;
using testing::temporaries_of;
using testing::working_folder;
using testing::write_file;

// The probing helper expects ffprobe in the same folder as this binary.
const fs::path ffmpeg = test_video::configured_ffmpeg();
// The size of the job's test videos.
const testing::clip job_clip = {.width = 320, .height = 240};

// The platform is a setting rather than the system the test runs on, so the Windows and macOS
// branches can be exercised here. Replacing the tool lets a test substitute a script or a path
// that does not exist.
settings settings_for(platform plat, fs::path tool = ffmpeg) {
  settings s;
  s.plat = plat;
  s.FFMPEG_PATH = std::move(tool);
  return s;
}

// What a player would see of a video: its streams' codecs, decoded frame
// counts and durations.
std::string probe_streams(const fs::path& video) {
  // Counting frames makes ffprobe decode each stream, so the result covers what can really be
  // played and not only what the container header claims. The text can be compared directly
  // between two videos.
  return test_video::standard_output_of(
      {(ffmpeg.parent_path() / "ffprobe").string(), "-v", "error",
       "-count_frames", "-show_entries",
       "stream=codec_type,codec_name,nb_read_frames,duration", "-of",
       "compact=p=0", ffmpeg_file_arg(video, platform::other)});
}

// A digest of one stream's packets as stored, to show a stream was copied.
std::string packet_digest(const fs::path& video, const std::string& stream) {
  // Stream copy passes the packets to the hash without decoding them, so equal digests mean equal
  // stored data. Re-encoding changes the digest even when the picture looks the same.
  return test_video::standard_output_of(
      {ffmpeg.string(), "-v", "error", "-i",
       ffmpeg_file_arg(video, platform::other), "-map", "0:" + stream, "-c",
       "copy", "-f", "streamhash", "-"});
}

std::vector<std::string> lines_starting(const std::vector<std::string>& lines,
                                        const std::string& prefix) {
  std::vector<std::string> out;
  for (const std::string& l : lines)
    if (l.rfind(prefix, 0) == 0) out.push_back(l);
  return out;
}

// Follows one video through a full run and then a repeated one. The second call must change
// nothing but the skip counter, since the existing copy is what marks the video as done.
TEST(Process, CaptionedCopyInWithOverlayThenSkipped) {
  temp_dir dir;
  const fs::path video = dir.path() / "Lobby.mp4";
  make_video(video, job_clip);
  const fs::path output = dir.path() / "with_overlay" / "Lobby_overlay.mp4";

  log_capture logs;
  progress_data progress;
  EXPECT_EQ(process(settings_for(platform::other), video, &progress),
            outcome::success);
  EXPECT_EQ(progress.success, 1);
  EXPECT_EQ(progress.skipped + progress.failed, 0);
  EXPECT_TRUE(fs::is_regular_file(output));
  EXPECT_EQ(temporaries_of(output), std::vector<fs::path>{});

  // The messages are copied here, before the expected filter is built further down, because
  // building it searches for a font and logs lines of its own.
  const std::vector<std::string> m = logs.messages();
  ASSERT_GE(m.size(), 4u);
  EXPECT_EQ(m[0], "Processing: Lobby.mp4");
  EXPECT_EQ(m[1], "Starting SEI extraction with debug logging...");
  EXPECT_EQ(m[2], "Using ffmpeg: " + ffmpeg.string());
  EXPECT_TRUE(contains(m, lobby_caption));
  EXPECT_TRUE(contains(m, "Using font: " + testing::dejavu));
  EXPECT_TRUE(contains(
      m, "Output directory: " + (dir.path() / "with_overlay").string()));
  log_capture quiet;
  // Laid out for the clip's frames, which the probe reported.
  const std::string vf = build_overlay_filter(
      platform::other,
      {"Lobby", "03-03-1973", "04:46:40", record_time{-5, 100000000}},
      entry_exists, frame_size{job_clip.width, job_clip.height});
  // Compares the command up to ".part-" only, as the characters after it differ from run to run;
  // the file name that follows them is checked separately. The command maps both streams, copies
  // the audio, and writes a comment that includes the SHA-256 of the input.
  const std::vector<std::string> cmd = lines_starting(
      m,
      "FFmpeg command: " + ffmpeg.string() + " -i " + video.string() + " -vf " +
          vf + " -map 0:0 -map 0:1" +
          testing::encode_options(
              "-c:a:0 copy", testing::default_record_utc,
              testing::copy_comment("Lobby.mp4", testing::sha256sum(video))) +
          output.string() + ".part-");
  ASSERT_EQ(cmd.size(), 1u) << logs.text();
  EXPECT_TRUE(cmd[0].ends_with("/Lobby_overlay.mp4")) << cmd[0];
  EXPECT_TRUE(contains(m, "Video filter: " + vf));
  // The last message is the success line. The time taken varies, so only its form is matched, with
  // one decimal.
  EXPECT_TRUE(std::regex_match(
      m.back(),
      std::regex(
          R"(Created: Lobby_overlay\.mp4 in with_overlay/ \(took \d+\.\ds\))")))
      << m.back();

  // Same frames and length, re-encoded as H.264, audio as it was.
  const std::string in = probe_streams(video);
  const std::string out = probe_streams(output);
  EXPECT_NE(in.find("codec_name=h264|codec_type=video"), std::string::npos)
      << in;
  // Equal probe text means the same codecs, frame counts and durations in the copy.
  EXPECT_EQ(out, in);
  // The audio packets must be identical, which proves a copy, while the video packets must differ,
  // which proves that the filter's output was encoded again.
  EXPECT_EQ(packet_digest(output, "a"), packet_digest(video, "a"));
  EXPECT_NE(packet_digest(output, "v"), packet_digest(video, "v"));

  // A second call finds the copy and leaves it alone.
  const auto written = fs::last_write_time(output);
  log_capture again;
  // Reuses the same progress_data, so success stays at 1 while skipped rises to 1.
  EXPECT_EQ(process(settings_for(platform::other), video, &progress),
            outcome::skipped);
  EXPECT_EQ(again.messages(),
            (std::vector<std::string>{
                "Processing: Lobby.mp4",
                "Skipping Lobby.mp4 - overlay already exists at "
                "with_overlay/Lobby_overlay.mp4"}));
  EXPECT_EQ(progress.success, 1);
  EXPECT_EQ(progress.skipped, 1);
  EXPECT_EQ(progress.skipped_files, std::vector<std::string>{"Lobby.mp4"});
  EXPECT_EQ(fs::last_write_time(output), written);
}

// A folder and an empty file at the output path both count as an existing overlay, so the check
// asks only whether something is there and not whether it is a playable video. The log shows the
// path with a backslash for Windows and a slash for macOS.
TEST(Process, AnythingAtTheOutputPathIsASkipWithThePlatformsSeparator) {
  temp_dir dir;
  fs::create_directories(dir.path() / "with_overlay" / "Yard_overlay.mp4");
  write_file(dir.path() / "with_overlay" / "Dock_overlay.mp4", "");
  struct row {
    platform plat;
    const char* video;
    const char* shown;
  };
  for (const row& r :
       {row{platform::windows, "Yard.mp4", "with_overlay\\Yard_overlay.mp4"},
        row{platform::macos, "Dock.mp4", "with_overlay/Dock_overlay.mp4"}}) {
    log_capture logs;
    progress_data progress;
    // The video itself need not exist: nothing but the output is looked at.
    EXPECT_EQ(process(settings_for(r.plat), dir.path() / r.video, &progress),
              outcome::skipped);
    EXPECT_EQ(logs.messages().back(), std::string("Skipping ") + r.video +
                                          " - overlay already exists at " +
                                          r.shown);
    EXPECT_EQ(progress.skipped, 1);
    EXPECT_EQ(progress.skipped_files, std::vector<std::string>{r.video});
    // The progress pointer may be null; the outcome must not depend on it.
    EXPECT_EQ(process(settings_for(r.plat), dir.path() / r.video, nullptr),
              outcome::skipped);
  }
}

// Inputs whose names FFmpeg could misread still reach it as files, and the
// stem keeps its case.
TEST(Process, OutputNamesAndAwkwardPaths) {
  // The relative rows need the temporary folder as the working folder, because their awkward first
  // characters would vanish if the path were made absolute.
  temp_dir dir;
  working_folder in_dir(dir.path());
  struct row {
    fs::path video;
    fs::path output;
    std::string input_arg, output_arg;
  };
  const std::string gate = (dir.path() / "Gate.MP4").string();
  // A leading dash would read as an option and "pipe:" as a protocol, so both paths get a "file:"
  // prefix on the input and output sides. The absolute path needs none. Gate.MP4 also shows that
  // the output extension is always lower-case .mp4, whatever the input has.
  for (const row& r :
       {row{gate, dir.path() / "with_overlay" / "Gate_overlay.mp4", gate,
            (dir.path() / "with_overlay" / "Gate_overlay.mp4.part-").string()},
        row{"-cams/Lobby.mp4", "-cams/with_overlay/Lobby_overlay.mp4",
            "file:-cams/Lobby.mp4",
            "file:-cams/with_overlay/Lobby_overlay.mp4.part-"},
        row{"pipe:cams/Dock.mp4", "pipe:cams/with_overlay/Dock_overlay.mp4",
            "file:pipe:cams/Dock.mp4",
            "file:pipe:cams/with_overlay/Dock_overlay.mp4.part-"}}) {
    // Joining an absolute path to a folder yields the absolute path itself, so the same expression
    // serves all three rows.
    fs::create_directories(dir.path() / r.video.parent_path());
    make_video(dir.path() / r.video, job_clip);
    log_capture logs;
    progress_data progress;
    EXPECT_EQ(process(settings_for(platform::other), r.video, &progress),
              outcome::success)
        << r.video << "\n"
        << logs.text();
    EXPECT_TRUE(fs::is_regular_file(r.output)) << r.output;
    EXPECT_EQ(probe_streams(r.output), probe_streams(dir.path() / r.video));
    EXPECT_TRUE(contains(logs.messages(), lobby_caption)) << r.video;
    EXPECT_EQ(progress.success, 1);
    const std::vector<std::string> cmd =
        lines_starting(logs.messages(), "FFmpeg command: ");
    ASSERT_EQ(cmd.size(), 1u);
    // The options around each argument are part of the search text, which ties the path to its
    // place as input or output.
    EXPECT_NE(cmd[0].find(" -i " + r.input_arg + " -vf "), std::string::npos)
        << cmd[0];
    EXPECT_NE(cmd[0].find(" -f mp4 " + r.output_arg), std::string::npos)
        << cmd[0];
    // The temporary folder has a random ending, but the file inside it already bears the final
    // name.
    EXPECT_TRUE(cmd[0].ends_with("/" + r.output.filename().string())) << cmd[0];
  }
}

// The job hands its error to the display as plain lines, on every platform;
// the display decides whether a dialog shows them.
TEST(Process, FolderInTheWayFailsTheVideo) {
  // A plain file takes the name the output folder needs, so creating the folder fails with "File
  // exists". Neither run alters that file, which lets both platforms use the same setup.
  temp_dir dir;
  const fs::path video = dir.path() / "Lobby.mp4";
  make_video(video, job_clip);
  write_file(dir.path() / "with_overlay", "not a folder");
  for (platform plat : {platform::other, platform::macos}) {
    log_capture logs;
    progress_data progress;
    std::vector<std::vector<std::string>> reported;
    EXPECT_EQ(process(settings_for(plat), video, &progress,
                      [&](const auto& lines) { reported.push_back(lines); }),
              outcome::failed);
    EXPECT_EQ(logs.messages().back(),
              "ERROR: Failed to create directory " +
                  (dir.path() / "with_overlay").string() + ": File exists");
    // Exactly one report is expected, with the system's error text on its third line and the
    // folder's path on its last. The empty strings are blank lines of the message.
    EXPECT_EQ(reported, (std::vector<std::vector<std::string>>{
                            {"Error Creating Folder", "", "File exists", "",
                             "Cannot create output folder at:",
                             (dir.path() / "with_overlay").string()}}));
    // The job must stop before it starts an encode that would have nowhere to write.
    EXPECT_TRUE(lines_starting(logs.messages(), "FFmpeg command:").empty());
    EXPECT_EQ(progress.success + progress.skipped, 0);
    EXPECT_EQ(progress.failed, 1);
  }
}

// A failure, counted, and the permission dialog's lines handed over. Root
// may write anywhere, so as root the job runs in a child that has given up
// root for an unprivileged user.
TEST(Process, ReadOnlyFolderIsAPermissionError) {
  temp_dir dir;
  const fs::path folder = dir.path() / "cams";
  fs::create_directory(folder);
  const fs::path video = folder / "Lobby.mp4";
  make_video(video, job_clip);
  log_capture logs;
  // The unprivileged child must still be able to reach the video and write the log, so both
  // enclosing folders are opened to everyone. Only the cams folder is then closed to writing,
  // which makes the creation of with_overlay the step that fails.
  fs::permissions(dir.path(), fs::perms::all);
  fs::permissions(logs.file().parent_path(), fs::perms::all);
  fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec |
                              fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);

  const std::vector<std::string> dialog = {"Permission Error",
                                           "",
                                           "Cannot create output folder:",
                                           (folder / "with_overlay").string(),
                                           "",
                                           "Please check folder permissions."};
  // Puts every check into one boolean, because a forked child can hand back little more than an
  // exit code and its failed expectations would not count in the parent.
  auto run = [&] {
    progress_data progress;
    std::vector<std::vector<std::string>> reported;
    std::optional<outcome> result =
        process(settings_for(platform::macos), video, &progress,
                [&](const auto& lines) { reported.push_back(lines); });
    return result == outcome::failed &&
           progress.success + progress.skipped == 0 && progress.failed == 1 &&
           reported == std::vector<std::vector<std::string>>{dialog};
  };
  bool failed_counted_dialog_asked = false;
  // An ordinary user is already bound by the folder's permissions, so no child process is needed.
  if (geteuid() != 0) {
    failed_counted_dialog_asked = run();
  } else {
    pid_t pid = fork();
    ASSERT_NE(pid, -1);
    if (pid == 0) {
      // The group must be given up first: once the user ID is no longer root, the process may not
      // change its group. Exit code 3 is kept for this step so that the parent can tell a failed
      // setup from a failed check.
      if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
      // Ends the child at once. Returning instead would let it go on running tests and clean up
      // objects that the parent still uses.
      _exit(run() ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by a signal has no valid exit code, so this must hold before the status is
    // read.
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(WEXITSTATUS(status), 3) << "could not give up root";
    failed_counted_dialog_asked = WEXITSTATUS(status) == 0;
  }
  EXPECT_TRUE(failed_counted_dialog_asked);
  // These messages may have been written by the child, whose memory the parent does not share, so
  // they are read back from the log.
  const std::vector<std::string> m = logs.messages();
  ASSERT_FALSE(m.empty());
  EXPECT_EQ(m.back(), "ERROR: Cannot create directory " +
                          (folder / "with_overlay").string() +
                          " - permission denied");
  EXPECT_TRUE(contains(m, lobby_caption));
  EXPECT_FALSE(fs::exists(folder / "with_overlay"));
  // Entries of a folder cannot be removed without write permission on it, so the permission is
  // restored before the temporary folder is cleaned up.
  fs::permissions(folder, fs::perms::owner_all);
}

TEST(Process, FailedEncodeLogsAllOfFfmpegsErrorAndLeavesNothing) {
  temp_dir dir;
  const fs::path video = dir.path() / "Broken.mp4";
  // The file exists and has a size but is no video, so the job gets as far as FFmpeg and fails
  // there.
  write_file(video, std::string(4096, 'x'));
  log_capture logs;
  progress_data progress;
  EXPECT_EQ(process(settings_for(platform::other), video, &progress),
            outcome::failed);
  EXPECT_EQ(progress.failed, 1);
  EXPECT_EQ(progress.success + progress.skipped, 0);
  // The output folder has to exist for this call, so it shows both that the folder was made and
  // that no partial file stayed in it.
  EXPECT_TRUE(fs::is_empty(dir.path() / "with_overlay"));

  // The error text is one log entry: its lines carry no time stamps.
  const std::string text = logs.text();
  // Begins with the bracket that closes the header line's time stamp, so what follows the marker
  // is the next log entry, the one with FFmpeg's text.
  const std::string marker = "] FFmpeg error (full output):\n";
  const std::size_t at = text.find(marker);
  ASSERT_NE(at, std::string::npos) << text;
  const std::string entry = text.substr(at + marker.size());
  EXPECT_TRUE(std::regex_search(
      entry,
      std::regex(R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] ffmpeg version )")))
      << entry;
  EXPECT_NE(entry.find("Invalid data found when processing input"),
            std::string::npos)
      << entry;
  // Requires a line break before the stamp, so the one stamp that opens the entry does not count
  // and any later one does.
  const std::regex stamp(R"(\n\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] )");
  EXPECT_FALSE(std::regex_search(entry, stamp)) << entry;
}

TEST(Process, EncodeThatCannotStartIsAFailure) {
  temp_dir dir;
  const fs::path video = dir.path() / "Lobby.mp4";
  make_video(video, job_clip);
  log_capture logs;
  progress_data progress;
  // The video itself is valid; only the tool's path leads nowhere, so the failure comes from
  // starting the program and not from its exit code.
  EXPECT_EQ(process(settings_for(platform::other, dir.path() / "no-ffmpeg"),
                    video, &progress),
            outcome::failed);
  EXPECT_EQ(progress.failed, 1);
  const std::vector<std::string> m = logs.messages();
  ASSERT_FALSE(m.empty());
  EXPECT_EQ(m.back().rfind("ERROR: ", 0), 0u) << m.back();
  // "ERROR: " is 7 characters long, so a longer message means that a reason follows it.
  EXPECT_GT(m.back().size(), 7u);
  EXPECT_TRUE(fs::is_empty(dir.path() / "with_overlay"));
}

// A stand-in for FFmpeg whose encode fails without a word.
TEST(Process, SilentlyFailedEncodeLogsAnEmptyEntry) {
  temp_dir dir;
  const fs::path video = dir.path() / "Lobby.mp4";
  make_video(video, job_clip);
  const fs::path stand_in = dir.path() / "ffmpeg-silent";
  // The script looks for -vf as a whole word among its arguments, which is why the list is padded
  // with spaces. A call with a filter exits with 3 and prints nothing, while other calls are
  // passed to the real FFmpeg, so the steps before the encode work as usual.
  write_file(stand_in,
             "#!/bin/sh\n"
             "case \" $* \" in *\" -vf \"*) exit 3 ;; esac\n"
             "exec '" +
                 ffmpeg.string() + "' \"$@\"\n");
  fs::permissions(stand_in, fs::perms::owner_all);
  log_capture logs;
  progress_data progress;
  EXPECT_EQ(process(settings_for(platform::other, stand_in), video, &progress),
            outcome::failed);
  EXPECT_EQ(progress.failed, 1);
  const std::vector<std::string> m = logs.messages();
  ASSERT_GE(m.size(), 2u);
  // The header is logged even when there is no error text, and an empty entry follows it, so a
  // reader of the log sees that FFmpeg said nothing.
  EXPECT_EQ(m[m.size() - 2], "FFmpeg error (full output):");
  EXPECT_EQ(m.back(), "");
  EXPECT_TRUE(fs::is_empty(dir.path() / "with_overlay"));
}

// A stand-in for FFmpeg that lets the real one start the encode, then kills
// it and itself once the output has begun to fill.
TEST(Process, KilledEncodeLeavesNothingAndIsRedone) {
  temp_dir dir;
  const fs::path video = dir.path() / "Lobby.mp4";
  // Two seconds of video, read at normal speed through -re, keep the encode running long enough to
  // be caught before it ends.
  make_video(video, {.duration_s = 2.0, .width = 320, .height = 240});
  const fs::path stand_in = dir.path() / "ffmpeg-killed";
  const fs::path seen = dir.path() / "partial-seen";
  // Calls without -vf go to the real FFmpeg. For the encode, the empty loop leaves the last
  // argument, the output path, in "last", and any "file:" prefix is stripped for the file test.
  // The script polls up to 400 times at 0.01 seconds, about 4 seconds, until the output has data,
  // and marks that in the "partial-seen" file. It then kills FFmpeg and itself with a signal
  // neither can catch.
  write_file(stand_in,
             "#!/bin/sh\n"
             "case \" $* \" in *\" -vf \"*) ;; *) exec '" +
                 ffmpeg.string() +
                 "' \"$@\" ;; esac\n"
                 "for last; do :; done\n'" +
                 ffmpeg.string() +
                 "' -re \"$@\" & pid=$!\n"
                 "i=0\n"
                 "while [ ! -s \"${last#file:}\" ] && [ $i -lt 400 ]; do sleep "
                 "0.01; i=$((i+1)); done\n"
                 "[ -s \"${last#file:}\" ] && : > '" +
                 seen.string() +
                 "'\n"
                 "kill -9 $pid\n"
                 "kill -9 $$\n");
  fs::permissions(stand_in, fs::perms::owner_all);
  const fs::path output = dir.path() / "with_overlay" / "Lobby_overlay.mp4";

  log_capture logs;
  progress_data progress;
  EXPECT_EQ(process(settings_for(platform::other, stand_in), video, &progress),
            outcome::failed);
  // Without this mark the kill might have come before any output was written, and the empty folder
  // checked below would prove nothing about cleaning up.
  EXPECT_TRUE(fs::exists(seen)) << "the encode was not caught part-way";
  EXPECT_EQ(progress.failed, 1);
  EXPECT_TRUE(contains(logs.messages(), "FFmpeg error (full output):"));
  EXPECT_TRUE(fs::is_empty(dir.path() / "with_overlay"));

  // What a run killed outright while encoding leaves: its job folder with
  // the half-written copy (and, from older runs, a temporary file).
  const fs::path left = output.string() + ".part-Kd3x9Q";
  write_file(output.string() + ".part", "half a video");
  fs::create_directory(left);
  write_file(left / output.filename(), "half a video");
  // Now uses the real FFmpeg. The leftovers are not at the final output path, so they must not
  // cause a skip, and the new run has to remove them as well as its own temporary folder.
  EXPECT_EQ(process(settings_for(platform::other), video, &progress),
            outcome::success);
  EXPECT_EQ(progress.success, 1);
  EXPECT_EQ(probe_streams(output), probe_streams(video));
  EXPECT_EQ(temporaries_of(output), std::vector<fs::path>{});
}

// Links planted at the temporary names, where the encode once wrote, and at
// names like its job folders: they redirect nothing. The input and the other
// file keep their bytes, and the copy is a regular file of its own.
TEST(Process, PlantedLinksAtTheTemporaryNamesRedirectNothing) {
  temp_dir dir;
  const fs::path video = dir.path() / "cam.mp4";
  make_video(video, job_clip);
  const fs::path precious = dir.path() / "precious.txt";
  write_file(precious, "keep me");
  // The bytes are kept from before the run, since a write through a link to cam.mp4 would change
  // the input itself.
  const std::string video_bytes = read_file(video);
  const fs::path output = dir.path() / "with_overlay" / "cam_overlay.mp4";
  fs::create_directory(output.parent_path());
  // Link targets are resolved from the folder that holds the link, so "../cam.mp4" is the input
  // video, one level above with_overlay.
  fs::create_symlink("../cam.mp4", output.string() + ".part");
  fs::create_symlink("../precious.txt", output.string() + ".part-AAAAAA");
  fs::create_symlink("../precious.txt", output.string() + ".part-zzzzzz");

  log_capture logs;
  EXPECT_EQ(process(settings_for(platform::other), video, nullptr),
            outcome::success)
      << logs.text();
  // Compared as a plain condition so that a failure does not print the bytes of a whole video.
  EXPECT_TRUE(read_file(video) == video_bytes) << "the input was written";
  EXPECT_EQ(read_file(precious), "keep me");
  // The status is taken without following links, so a link to a regular file would not pass as
  // one.
  EXPECT_EQ(fs::symlink_status(output).type(), fs::file_type::regular);
  // A count of one means the output shares its data with no other name, so it is not a hard link
  // to the input or to another file.
  EXPECT_EQ(fs::hard_link_count(output), 1u);
  EXPECT_EQ(probe_streams(output), probe_streams(video));
  EXPECT_EQ(temporaries_of(output), std::vector<fs::path>{});
}

}  // namespace
}  // namespace brisquel
