/*
 * Checks which log file, FFmpeg path and program folder settle_startup picks from a startup_inputs
 * value. Most tests build a throwaway folder tree, take inputs that point into it, change a field
 * or two and compare the settled paths. The platform is itself an input, so macOS and Windows rows
 * can run on another host; tests that need a POSIX search path and file modes skip on Windows.
 * Rows of a table share one tree, so where files or made folders decide the result, the loop
 * clears what the previous row left. The last test reads the inputs of the running test program
 * instead.
 */
#include "base/startup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/paths.h"
#include "tests/test_support.h"

namespace brisquel {
namespace {

namespace fs = std::filesystem;
using testing::temp_dir;

// The mode becomes exactly 0711, since fs::permissions replaces the old bits by default. The
// execute bits are what set this file apart from a plain write_file, and the search tests rely on
// that difference.
void make_program(const fs::path& p) {
  fs::create_directories(p.parent_path());
  testing::write_file(p, "#!/bin/sh\n");
  fs::permissions(
      p, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
}

// A machine with an executable folder, a project tree and a home folder.
struct machine {
  // Must stay the first member: members are initialised in declaration order, and the three paths
  // below are built from dir.path(). None of those folders is created here, so a test makes what
  // it needs.
  temp_dir dir;
  fs::path exe = dir.path() / "opt" / "brisquel";
  fs::path root = dir.path() / "project";
  fs::path home = dir.path() / "home";

  // Leaves search_path, support_dir and xdg_state_home at their defaults for the caller to fill
  // in. system_root points into the temporary folder, so that a Homebrew FFmpeg installed on the
  // testing machine cannot change a macOS result.
  startup_inputs inputs(platform plat, run_mode mode) const {
    startup_inputs in;
    in.plat = plat;
    in.mode = mode;
    in.executable_dir = exe;
    // One level below the project root, because a source run's FFmpeg is expected in a sibling
    // folder: project/driver leads to project/mac/ffmpeg or project/windows/ffmpeg.exe.
    in.source_dir = root / "driver";
    in.home_dir = home;
    in.system_root = dir.path() / "root";
    return in;
  }
};

// Covers the default paths alone: no FFmpeg is created and no search path is set, so each expected
// FFmpeg is a path without a file behind it.
TEST(SettleStartup, EveryPlatformAndRunMode) {
  machine m;
  const fs::path mac_log =
      m.home / "Library" / "Logs" / "TorvaneBrisquel" / "overlay_log.txt";
  struct row {
    platform plat;
    run_mode mode;
    bool support_dir;
    fs::path log_file, ffmpeg, program_dir;
  };
  // The first two rows differ only in the support folder: with it, FFmpeg is taken from
  // "unpacked", while the log and the program folder stay with the executable. A bare
  // "overlay_log.txt" is relative, so a source run off macOS logs in the current folder.
  const row rows[] = {
      {platform::windows, run_mode::packaged, true, m.exe / "overlay_log.txt",
       m.dir.path() / "unpacked" / "ffmpeg.exe", m.exe},
      {platform::windows, run_mode::packaged, false, m.exe / "overlay_log.txt",
       m.exe / "ffmpeg.exe", m.exe},
      {platform::windows, run_mode::source, false, "overlay_log.txt",
       m.root / "windows" / "ffmpeg.exe", m.root / "driver"},
      {platform::macos, run_mode::packaged, false, mac_log, m.exe / "ffmpeg",
       m.exe},
      {platform::macos, run_mode::source, false, mac_log,
       m.root / "mac" / "ffmpeg", m.root / "driver"},
      {platform::other, run_mode::packaged, false,
       m.home / ".local" / "state" / "brisquel" / "overlay_log.txt",
       m.exe / "ffmpeg", m.exe},
      {platform::other, run_mode::source, false, "overlay_log.txt",
       m.root / "mac" / "ffmpeg", m.root / "driver"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(std::string(to_string(r.plat)) +
                 (r.mode == run_mode::packaged ? " packaged" : " source"));
    startup_inputs in = m.inputs(r.plat, r.mode);
    // Left without a value otherwise, which is how the inputs say that there is no unpacked
    // folder.
    if (r.support_dir) in.support_dir = m.dir.path() / "unpacked";
    settings s = settle_startup(in);
    EXPECT_EQ(s.plat, r.plat);
    EXPECT_EQ(s.mode, r.mode);
    EXPECT_EQ(s.LOG_FILE, r.log_file);
    EXPECT_EQ(s.FFMPEG_PATH, r.ffmpeg);
    EXPECT_EQ(s.program_dir, r.program_dir);
    EXPECT_EQ(s.home_dir, m.home);
    // LOG_DIR is set for macOS only. The test never makes that folder, so finding it shows that
    // settle_startup created it, missing parents included.
    if (r.plat == platform::macos) {
      EXPECT_EQ(s.LOG_DIR, mac_log.parent_path());
      EXPECT_TRUE(fs::is_directory(s.LOG_DIR));
    } else {
      EXPECT_TRUE(s.LOG_DIR.empty());
    }
  }
  // The second macOS row found the folder the first one made.
  EXPECT_TRUE(fs::is_directory(mac_log.parent_path()));
}

// An installed program cannot write its own folder: off Windows and macOS
// its log goes to the user's XDG state folder.
TEST(SettleStartup, PackagedLinuxLogsInTheStateFolder) {
  machine m;
  const fs::path in_home = m.home / ".local" / "state" / "brisquel";
  const fs::path set = m.dir.path() / "deep" / "state";
  // A regular file where a folder is wanted: creating a-file/brisquel below it has to fail,
  // whatever rights the test runs with.
  const fs::path a_file = m.dir.path() / "a-file";
  testing::write_file(a_file, "");
  struct row {
    const char* name;
    platform plat;
    run_mode mode;
    // Optional, so that a variable that is not set and one set to an empty string are separate
    // cases, though both must give the folder in the home.
    std::optional<std::string> xdg_state_home;
    fs::path home;
    fs::path log_folder;  // the LOG_FILE's folder; empty for a relative one
    bool folder_made;
  };
  // With the variable at deep/state, the log goes to deep/state/brisquel, and both missing levels
  // are made. The unusable row keeps its path and does not turn to the home. Without variable and
  // home, the executable's folder is left. folder_made is false there and in the Windows row
  // because nothing creates m.exe.
  const row rows[] = {
      {"set", platform::other, run_mode::packaged, set.string(), m.home,
       set / "brisquel", true},
      {"unset", platform::other, run_mode::packaged, std::nullopt, m.home,
       in_home, true},
      {"empty counts as unset", platform::other, run_mode::packaged, "", m.home,
       in_home, true},
      {"relative counts as unset", platform::other, run_mode::packaged, "state",
       m.home, in_home, true},
      {"unusable", platform::other, run_mode::packaged, a_file.string(), m.home,
       a_file / "brisquel", false},
      {"no home and unset", platform::other, run_mode::packaged, std::nullopt,
       "", m.exe, false},
      {"source run keeps the current folder", platform::other, run_mode::source,
       set.string(), m.home, "", false},
      {"Windows keeps the executable's folder", platform::windows,
       run_mode::packaged, set.string(), m.home, m.exe, false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    std::error_code ec;
    // Both trees go before each row, or a folder made by an earlier row would pass for one made by
    // this call. The error_code overloads keep a failed removal from throwing.
    fs::remove_all(m.dir.path() / "deep", ec);
    fs::remove_all(m.home, ec);
    startup_inputs in = m.inputs(r.plat, r.mode);
    in.xdg_state_home = r.xdg_state_home;
    in.home_dir = r.home;
    settings s = settle_startup(in);
    // An empty log_folder joined with the name gives just "overlay_log.txt", the relative path a
    // source run expects.
    EXPECT_EQ(s.LOG_FILE, r.log_folder / "overlay_log.txt");
    EXPECT_EQ(fs::is_directory(r.log_folder), r.folder_made);
    EXPECT_TRUE(s.LOG_DIR.empty());
  }

  // Where no folder could be made, the fallback log takes the lines.
  startup_inputs in = m.inputs(platform::other, run_mode::packaged);
  in.xdg_state_home = a_file.string();
  // The log target is shared by the whole process, so it is saved here and put back right after
  // the one logged line; otherwise later tests would log into this temporary folder.
  const log_target saved = current_log_target();
  log_target target;
  target.log_file = settle_startup(in).LOG_FILE;
  target.fallback_file = m.dir.path() / "fallback.txt";
  set_log_target(target);
  log("a line");
  set_log_target(saved);
  const std::string fallback = testing::read_file(target.fallback_file);
  // The fallback must hold two things: a note naming the file that could not be written, and the
  // logged line itself, so that nothing is lost.
  EXPECT_NE(fallback.find("[LOG ERROR] Could not write to " +
                          path_to_utf8(target.log_file) + ": "),
            std::string::npos)
      << fallback;
  EXPECT_NE(fallback.find("] a line\n"), std::string::npos) << fallback;
}

TEST(SettleStartup, LinuxFallsBackToTheFfmpegOnTheSearchPath) {
  if (host_platform() == platform::windows)
    GTEST_SKIP() << "a POSIX search path and file modes";
  machine m;
  const fs::path bin1 = m.dir.path() / "bin1", bin2 = m.dir.path() / "bin2",
                 bin3 = m.dir.path() / "bin3";
  fs::create_directories(bin1);
  // Has the right name but no execute permission, and comes before the runnable ones on the search
  // path, so a lookup that only tests for existence would wrongly stop here.
  testing::write_file(bin1 / "ffmpeg", "not runnable");
  make_program(bin2 / "ffmpeg");
  make_program(bin3 / "ffmpeg");
  // The lookup has to get past an empty entry, bin1's file that cannot run and a folder that does
  // not exist before it reaches bin2. bin3 also holds a runnable program and shows that the first
  // match wins.
  const std::string path = ":" + bin1.string() + ":" +
                           (m.dir.path() / "nowhere").string() + ":" +
                           bin2.string() + ":" + bin3.string();

  struct row {
    const char* name;
    platform plat;
    run_mode mode;
    bool table_program_present;
    std::string search_path;
    fs::path want;
  };
  // A program at the default path beats the search path; without one, bin2's is taken. If the
  // search finds nothing either, the default path is returned although no file is there. Windows
  // does not search at all.
  const row rows[] = {
      {"other source, none in tree", platform::other, run_mode::source, false,
       path, bin2 / "ffmpeg"},
      {"other packaged, none beside", platform::other, run_mode::packaged,
       false, path, bin2 / "ffmpeg"},
      {"other source, one in tree", platform::other, run_mode::source, true,
       path, m.root / "mac" / "ffmpeg"},
      {"other packaged, one beside", platform::other, run_mode::packaged, true,
       path, m.exe / "ffmpeg"},
      {"other, none anywhere", platform::other, run_mode::source, false,
       ":" + bin1.string(), m.root / "mac" / "ffmpeg"},
      {"other, empty search path", platform::other, run_mode::packaged, false,
       "", m.exe / "ffmpeg"},
      {"macOS source, none in tree", platform::macos, run_mode::source, false,
       path, bin2 / "ffmpeg"},
      {"macOS packaged, one beside", platform::macos, run_mode::packaged, true,
       path, m.exe / "ffmpeg"},
      {"Windows keeps its path", platform::windows, run_mode::packaged, false,
       path, m.exe / "ffmpeg.exe"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    std::error_code ec;
    // Without this, the program made for "other source, one in tree" would still be there for
    // "macOS source, none in tree" and win over bin2.
    fs::remove(m.root / "mac" / "ffmpeg", ec);
    fs::remove(m.exe / "ffmpeg", ec);
    if (r.table_program_present)
      make_program(r.mode == run_mode::packaged ? m.exe / "ffmpeg"
                                                : m.root / "mac" / "ffmpeg");
    startup_inputs in = m.inputs(r.plat, r.mode);
    in.search_path = r.search_path;
    EXPECT_EQ(settle_startup(in).FFMPEG_PATH, r.want);
  }
}

// The Linux package's own FFmpeg lies in its library folder, since the one
// beside /usr/bin/brisquel is Debian's; a source build's lies beside the
// built program. Neither rule reaches macOS or Windows.
TEST(SettleStartup, LinuxFindsItsOwnFfmpeg) {
  if (host_platform() == platform::windows)
    GTEST_SKIP() << "a POSIX search path and file modes";
  machine m;
  // Beside the executable's folder, not in it: opt/brisquel gives opt/lib/brisquel/ffmpeg.
  const fs::path own = m.exe.parent_path() / "lib" / "brisquel" / "ffmpeg";
  const fs::path beside = m.exe / "ffmpeg";
  const fs::path in_tree = m.root / "mac" / "ffmpeg";
  const fs::path on_path = m.dir.path() / "bin" / "ffmpeg";
  struct row {
    const char* name;
    platform plat;
    run_mode mode;
    // The candidates that exist for this row; their order here has no effect, as the loop creates
    // them all before settling.
    std::vector<fs::path> present;
    fs::path want;
  };
  // Packaged Linux tries own, beside, then the search path; a source run tries the tree, beside,
  // then the search path, and passes over own even when it exists.
  const row rows[] = {
      {"packaged: its own before the one beside",
       platform::other,
       run_mode::packaged,
       {own, beside, on_path},
       own},
      {"packaged without its own: beside",
       platform::other,
       run_mode::packaged,
       {beside, on_path},
       beside},
      {"packaged with neither: the search path",
       platform::other,
       run_mode::packaged,
       {on_path},
       on_path},
      {"source: the build's, beside the program",
       platform::other,
       run_mode::source,
       {beside, own, on_path},
       beside},
      {"source: the tree's before the build's",
       platform::other,
       run_mode::source,
       {in_tree, beside, on_path},
       in_tree},
      {"source without the build's: the search path",
       platform::other,
       run_mode::source,
       {own, on_path},
       on_path},
      {"macOS packaged ignores the library folder",
       platform::macos,
       run_mode::packaged,
       {own, on_path},
       on_path},
      {"macOS source ignores the program's folder",
       platform::macos,
       run_mode::source,
       {beside, on_path},
       on_path},
      {"Windows keeps its path",
       platform::windows,
       run_mode::packaged,
       {own, beside, on_path},
       m.exe / "ffmpeg.exe"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    std::error_code ec;
    for (const fs::path& p : {own, beside, in_tree, on_path}) fs::remove(p, ec);
    for (const fs::path& p : r.present) make_program(p);
    startup_inputs in = m.inputs(r.plat, r.mode);
    in.search_path = on_path.parent_path().string();
    EXPECT_EQ(settle_startup(in).FFMPEG_PATH, r.want);
  }
  // The same rule on the real layout: the parent of /usr/bin is /usr, and lib/brisquel/ffmpeg is
  // added to it.
  EXPECT_EQ(packaged_linux_ffmpeg("/usr/bin"), "/usr/lib/brisquel/ffmpeg");
}

// A Finder launch's search path lacks Homebrew's folders: after the search
// path come /opt/homebrew/bin (Apple silicon), then /usr/local/bin (Intel).
TEST(SettleStartup, MacosLooksInHomebrewsFoldersAfterTheSearchPath) {
  if (host_platform() == platform::windows)
    GTEST_SKIP() << "a POSIX search path and file modes";
  machine m;
  // Plays the part of "/", so the two Homebrew folders can be filled without touching the
  // machine's own.
  const fs::path root = m.dir.path() / "root";
  const fs::path on_path = m.dir.path() / "bin" / "ffmpeg";
  const fs::path silicon = root / "opt" / "homebrew" / "bin" / "ffmpeg";
  const fs::path intel = root / "usr" / "local" / "bin" / "ffmpeg";
  const fs::path beside = m.exe / "ffmpeg";
  struct row {
    const char* name;
    platform plat;
    std::vector<fs::path> present;
    fs::path want;
  };
  // Each of the first five rows takes away the candidate that won the row before, which proves the
  // order one step at a time. The Linux row has only Homebrew's programs and must still get the
  // default path.
  const row rows[] = {
      {"beside the program first",
       platform::macos,
       {beside, on_path, silicon, intel},
       beside},
      {"then the search path",
       platform::macos,
       {on_path, silicon, intel},
       on_path},
      {"then Apple silicon's Homebrew",
       platform::macos,
       {silicon, intel},
       silicon},
      {"then Intel's Homebrew", platform::macos, {intel}, intel},
      {"else the table's path", platform::macos, {}, beside},
      {"Linux has no Homebrew folders",
       platform::other,
       {silicon, intel},
       beside},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    std::error_code ec;
    for (const fs::path& p : {beside, on_path, silicon, intel})
      fs::remove(p, ec);
    for (const fs::path& p : r.present) make_program(p);
    startup_inputs in = m.inputs(r.plat, run_mode::packaged);
    in.search_path = on_path.parent_path().string();
    in.system_root = root;
    EXPECT_EQ(settle_startup(in).FFMPEG_PATH, r.want);
  }
}

// A relative entry such as "tools" means a folder below the current one at lookup time, so the
// result must be absolute to stay right once the current folder changes.
TEST(SettleStartup, SearchPathEntriesAreMadeAbsolute) {
  if (host_platform() == platform::windows)
    GTEST_SKIP() << "a POSIX search path and file modes";
  machine m;
  make_program(m.dir.path() / "tools" / "ffmpeg");
  fs::path saved = fs::current_path();
  // The current folder belongs to the whole process; it is restored before the check, which also
  // shows that the path does not depend on it.
  fs::current_path(m.dir.path());
  startup_inputs in = m.inputs(platform::other, run_mode::source);
  in.search_path = "tools";
  fs::path got = settle_startup(in).FFMPEG_PATH;
  fs::current_path(saved);
  EXPECT_EQ(got, m.dir.path() / "tools" / "ffmpeg");
}

TEST(ReadStartupInputs, DescribesThisBuild) {
  startup_inputs in = read_startup_inputs();
  EXPECT_EQ(in.plat, host_platform());
  EXPECT_EQ(in.mode, build_run_mode());
  // Both sides are made canonical, so that links or a different spelling of the same folder do not
  // count as a difference.
  EXPECT_EQ(fs::canonical(in.executable_dir),
            fs::canonical(fs::path(BRISQUEL_TEST_BIN_DIR) / "tests"));
  EXPECT_EQ(in.source_dir.filename(), "driver");
  EXPECT_TRUE(fs::exists(in.source_dir / "main.cc"));
  EXPECT_FALSE(in.home_dir.empty());
  EXPECT_FALSE(in.support_dir.has_value());
  // The build system writes the folder with '/'; on Windows it and every
  // path made from it show the system's own separator.
  const std::string ffmpeg = path_to_utf8(settle_startup(in).FFMPEG_PATH);
  if (in.plat == platform::windows) {
    EXPECT_EQ(ffmpeg.find('/'), std::string::npos) << ffmpeg;
  }
}

}  // namespace
}  // namespace brisquel
