/*
 * Checks how the program's arguments become a list of videos: splitting and trimming the text,
 * looking up files and folders, falling back on a default folder when no argument is given, and
 * logging what was found. Tests that need files make them in a temp_dir, start a log_capture
 * before calling select_videos, and then look at the returned paths, the messages or both.
 * Platform and run mode are passed in through settings, so the Windows rules can be exercised on
 * other systems too. A scanned folder gives paths as typed with the names below it, while a file
 * named by itself comes back canonical, and many expected values rest on that difference.
 */
#include "driver/selection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/paths.h"
#include "base/text.h"
#include "tests/test_support.h"

namespace brisquel {
namespace {

namespace fs = std::filesystem;
using testing::after_header;
using testing::log_capture;
using testing::temp_dir;
using testing::touch;
using testing::write_file;
using paths = std::vector<fs::path>;
using lines = std::vector<std::string>;

// Without a program_dir the settings point at a folder that does not exist, so a test that passes
// a selection cannot pick up videos from the driver's folder by accident.
settings settings_for(platform plat, run_mode mode = run_mode::source,
                      fs::path program_dir = {}) {
  settings s;
  s.plat = plat;
  s.mode = mode;
  s.program_dir =
      program_dir.empty() ? fs::path("/nonexistent/driver") : program_dir;
  return s;
}

std::string u(const fs::path& p) { return path_to_utf8(p); }

// Sorted because the order in which a folder's entries are listed is not specified; duplicates are
// kept, so the result also checks how many files were found.
std::vector<std::string> names(const paths& ps) {
  std::vector<std::string> out;
  for (const fs::path& p : ps) out.push_back(u(p.filename()));
  std::sort(out.begin(), out.end());
  return out;
}

TEST(SplitSelection, TrimsAndDropsBlankPieces) {
  struct row {
    std::string in;
    std::vector<std::string> want;
  };
  // Trimming covers more than ASCII blanks: the no-break space (C2 A0), the em space (E2 80 83)
  // and the control character 1F go as well. Blanks inside a piece stay, as in "in side", and a
  // trailing comma adds no empty piece.
  const row rows[] = {
      {"a.mp4, ,b.mp4", {"a.mp4", "b.mp4"}},
      {"", {}},
      {", ,\t,\n", {}},
      {" one , two ", {"one", "two"}},
      {"\xc2\xa0nbsp\xe2\x80\x83,\x1f"
       "sep",
       {"nbsp", "sep"}},
      {"in side,", {"in side"}},
  };
  for (const row& r : rows) EXPECT_EQ(split_selection(r.in), r.want) << r.in;
}

TEST(SelectVideos, LogsTheArgumentVectorAsQuotedLiterals) {
  struct row {
    std::string arg, shown;
  };
  const row rows[] = {
      {"plain", "'plain'"},
      {"it's", "\"it's\""},
      {"say \"hi\"", "'say \"hi\"'"},
      {"both ' and \"", "'both \\' and \"'"},
      {"C:\\clips\\a.mp4", "'C:\\\\clips\\\\a.mp4'"},
      {"tab\tlf\ncr\r", "'tab\\tlf\\ncr\\r'"},
      {"\x01\x7f", "'\\x01\\x7f'"},
      {"nbsp\xc2\xa0", "'nbsp\\xa0'"},
      {"zwsp\xe2\x80\x8b", "'zwsp\\u200b'"},
      {"caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac",
       "'caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac'"},
      {"tag\xf3\xa0\x80\x81", "'tag\\U000e0001'"},
      {"", "''"},
  };
  for (const row& r : rows) {
    log_capture cap;
    select_videos(settings_for(platform::other), {"brisquel", r.arg});
    lines got = cap.messages();
    // The arguments are the second message, after the start line; the ASSERT keeps got[1] from
    // reading past the end.
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(got[1], "Arguments received: ['brisquel', " + r.shown + "]")
        << r.arg;
  }
}

// Explorer passes each dragged item as an argument of its own, and a shell
// does the same with `brisquel a.mp4 b.mp4`: the arguments read as one
// selection joined with commas, and the header still shows them all.
TEST(SelectVideos, EveryArgumentsPiecesInOrderAreTheSelection) {
  temp_dir dir;
  for (const char* name : {"a.mp4", "b.mp4", "c.mp4", "d/d.mp4"})
    touch(dir.path() / name);
  const std::string a = u(dir.path() / "a.mp4"), b = u(dir.path() / "b.mp4"),
                    c = u(dir.path() / "c.mp4"), d = u(dir.path() / "d");
  struct row {
    std::vector<std::string> args;
    std::string joined;
  };
  // In the third row the arguments "a, c", " ", "d" and "b," split into a, c, a blank, d, a
  // file-less end and b: the blanks drop out, leaving a, c, d, b. In the last two rows an empty
  // first argument still counts as a selection.
  const row rows[] = {
      {{a, b}, a + "," + b},
      {{b, a}, b + "," + a},
      {{a + ", " + c, " ", d, b + ","}, a + "," + c + ",," + d + "," + b},
      {{"", d}, "," + d},
      {{"", " , "}, ","},
  };
  for (const row& r : rows) {
    argument_list several = {"prog"};
    several.insert(several.end(), r.args.begin(), r.args.end());
    log_capture many_cap;
    const paths many = select_videos(settings_for(platform::other), several);
    // Both captures stay alive until they are compared, which works only if the second call's
    // messages do not also land in many_cap.
    log_capture one_cap;
    const paths one =
        select_videos(settings_for(platform::other), {"prog", r.joined});
    EXPECT_EQ(many, one) << r.joined;
    // The headers must differ, as they show the arguments and their number, so only the lines
    // after them are compared.
    EXPECT_EQ(after_header(many_cap), after_header(one_cap)) << r.joined;
    const lines all = many_cap.messages();
    ASSERT_GE(all.size(), 4u);
    std::string shown = "Arguments received: ['prog'";
    for (const std::string& arg : r.args) shown += ", " + quoted_literal(arg);
    EXPECT_EQ(all[1], shown + "]");
    // The program name counts too: the row with a and b gives 3.
    EXPECT_EQ(all[2], "Number of arguments: " + std::to_string(several.size()));
  }
  log_capture cap;
  EXPECT_EQ(
      names(select_videos(settings_for(platform::other), {"prog", b, a, c})),
      (std::vector<std::string>{"a.mp4", "b.mp4", "c.mp4"}));
  // names() sorts, so it is the log that proves the order given, b before a, was kept.
  EXPECT_EQ(after_header(cap),
            (lines{"Added file: " + b, "Added file: " + a, "Added file: " + c,
                   "Processing 3 selected video(s)"}));
}

// `brisquel.exe "D:\cam1\"` arrives as `D:\cam1"` by the C runtime's
// rules. No Windows path holds a '"', so there the quote goes before the
// piece is looked up; elsewhere a '"' is part of a name like any other.
TEST(SelectVideos, OnWindowsAPiecesTrailingQuoteIsDropped) {
  temp_dir dir;
  touch(dir.path() / "cam1" / "a.mp4");
  touch(dir.path() / "b.mp4");
  const std::string cam1 = u(dir.path() / "cam1");
  const std::string b = u(dir.path() / "b.mp4");
  struct row {
    std::string arg;
    std::size_t windows_count;
  };
  // Blanks and quotes can alternate at the end: cam1 followed by a blank, a quote and a blank
  // still finds the folder. In the fifth row each of the two pieces loses its own quote, and the
  // file plus the folder's one video make 2. A piece that is only a quote becomes blank and
  // selects nothing.
  const row rows[] = {
      {cam1 + "\"", 1},
      {cam1 + "/\"", 1},
      {cam1 + "\"\"", 1},
      {cam1 + " \" ", 1},
      {b + "\"," + cam1 + "\"", 2},
      {"\"", 0},
      {"\"," + b, 1},
  };
  for (const row& r : rows) {
    {
      log_capture cap;
      EXPECT_EQ(
          select_videos(settings_for(platform::windows), {"b", r.arg}).size(),
          r.windows_count)
          << r.arg;
      EXPECT_EQ(after_header(cap).back(), "Processing " +
                                              std::to_string(r.windows_count) +
                                              " selected video(s)");
    }
    log_capture cap;
    // Here the quote stays in the name, so nothing is found, except in the last row, where b
    // stands as a piece of its own without a quote.
    EXPECT_EQ(select_videos(settings_for(platform::other), {"b", r.arg}).size(),
              r.arg == "\"," + b ? 1u : 0u)
        << r.arg;
  }
  log_capture cap;
  select_videos(settings_for(platform::windows), {"b", cam1 + "\""});
  EXPECT_EQ(after_header(cap)[0],
            "Found 1 video(s) in folder: " +
                normalized_path_text(cam1, platform::windows));
}

// `"D:\"` arrives as `D:"`; without its quote "D:" would name the drive's
// current folder, not its root.
TEST(SelectVideos, OnWindowsAQuotedDriveKeepsItsRoot) {
  struct row {
    const char* piece;
    const char* windows;
  };
  // The root is added only where a quote was dropped after a drive letter: D:" becomes D:\, but a
  // plain D: stays as it is. "1:" does not begin with a letter, so it loses just the quote.
  const row rows[] = {
      {R"(D:")", R"(D:\)"},
      {R"(d: ")", R"(d:\)"},
      {R"(D:\cam1")", R"(D:\cam1)"},
      {"D:", "D:"},
      {R"(1:")", "1:"},
      {R"(\\srv\share")", R"(\\srv\share)"},
  };
  for (const row& r : rows) {
    EXPECT_EQ(lookup_form(r.piece, platform::windows), r.windows) << r.piece;
    EXPECT_EQ(lookup_form(r.piece, platform::other), r.piece) << r.piece;
  }
}

// One folder with every kind of name a scan or a selection has to judge.
struct mixed_folder {
  temp_dir dir;
  // Built from dir, so it must be declared after it.
  fs::path root = dir.path() / "clips";
  mixed_folder() {
    for (const char* name :
         {"a.mp4", "B.MP4", "c.Mp4", "door_overlay.mp4", "X_Overlay.MP4",
          "._clip.mp4", ".mp4", ".hidden.mp4", "notes.txt", "clip.mp4.txt",
          "sub.mp4/inner.mp4", "with_overlay/a_overlay.mp4", ".cache/deep.mp4"})
      touch(root / name);
  }
};

TEST(SelectVideos, ScanTakesTheExtensionInAnyCaseOnEveryPlatform) {
  mixed_folder f;
  // Eight of the thirteen files remain: the .txt names and the three overlay names are left out,
  // whatever their case. Hidden files and the hidden .cache folder are searched, and sub.mp4 is
  // entered as a folder, not listed as a video.
  std::vector<std::string> want = {".hidden.mp4", ".mp4",     "._clip.mp4",
                                   "B.MP4",       "a.mp4",    "c.Mp4",
                                   "deep.mp4",    "inner.mp4"};
  std::sort(want.begin(), want.end());
  for (platform plat : {platform::other, platform::macos, platform::windows}) {
    log_capture cap;
    paths got = select_videos(settings_for(plat), {"b", u(f.root)});
    EXPECT_EQ(names(got), want) << to_string(plat);
    for (const fs::path& p : got) EXPECT_TRUE(fs::is_regular_file(p)) << p;
  }
}

TEST(SelectVideos, NamedFileNeedsAnMp4ExtensionInAnyCase) {
  mixed_folder f;
  struct row {
    const char* name;
    bool taken;
  };
  // Unlike a scan, a file named by itself is refused when its whole name is ".mp4". The overlay
  // names are refused in both cases.
  const row rows[] = {
      {"a.mp4", true},
      {"B.MP4", true},
      {"c.Mp4", true},
      {".hidden.mp4", true},
      {"._clip.mp4", true},
      {".mp4", false},
      {"door_overlay.mp4", false},
      {"X_Overlay.MP4", false},
      {"notes.txt", false},
      {"clip.mp4.txt", false},
      {"missing.mp4", false},
  };
  for (platform plat : {platform::other, platform::macos, platform::windows}) {
    for (const row& r : rows) {
      log_capture cap;
      fs::path p = f.root / r.name;
      paths got = select_videos(settings_for(plat), {"b", u(p)});
      paths want;
      // The path is canonical here, but the log line below shows the typed path normalised for the
      // platform. A refused or missing file leaves only the line with the count 0.
      if (r.taken) want.push_back(fs::canonical(p));
      EXPECT_EQ(got, want) << to_string(plat) << " " << r.name;
      lines want_log;
      if (r.taken)
        want_log.push_back("Added file: " + normalized_path_text(u(p), plat));
      want_log.push_back("Processing " + std::to_string(want.size()) +
                         " selected video(s)");
      EXPECT_EQ(after_header(cap), want_log) << r.name;
    }
  }
}

TEST(SelectVideos, OwnFilesComeBeforeThoseOfSubfolders) {
  temp_dir dir;
  for (const char* name : {"a/deep/x/1.mp4", "a/2.mp4", "a/3.mp4", "b/4.mp4",
                           "top1.mp4", "top2.mp4", "m/5.mp4"})
    touch(dir.path() / name);
  log_capture cap;
  paths got =
      select_videos(settings_for(platform::other), {"b", u(dir.path())});
  ASSERT_EQ(got.size(), 7u);
  // Gives a file's place in the result, or 7 when it is missing. With a/2.mp4 and a/3.mp4 at
  // places 2 and 3, a/deep/x/1.mp4 must be at 4, and 4 - 2 = 2 leaves no room for a file of b/ or
  // m/ in between. The order among sibling files or folders is left open.
  auto pos = [&](const char* name) {
    return std::find(got.begin(), got.end(), dir.path() / name) - got.begin();
  };
  EXPECT_LT(std::max(pos("top1.mp4"), pos("top2.mp4")), 2);
  // Within a/, its own files before those of a/deep/.
  EXPECT_LT(std::max(pos("a/2.mp4"), pos("a/3.mp4")), pos("a/deep/x/1.mp4"));
  // A subfolder is walked whole before the next one.
  EXPECT_EQ(pos("a/deep/x/1.mp4") - std::min(pos("a/2.mp4"), pos("a/3.mp4")),
            2);
}

TEST(SelectVideos, FolderLinesShowCountFirstTwoPathsAndNormalizedFolder) {
  temp_dir dir;
  fs::path clips = dir.path() / "clips";
  for (const char* name : {"1.mp4", "2.mp4", "3.mp4"}) touch(clips / name);
  for (platform plat : {platform::other, platform::windows}) {
    log_capture cap;
    // The doubled slash and the "." survive in the returned paths but not in the "Found" line,
    // which shows the normalised folder. The blanks around the piece are trimmed.
    std::string piece = u(clips) + "//./";
    paths got = select_videos(settings_for(plat), {"b", " " + piece + " "});
    ASSERT_EQ(got.size(), 3u);
    // Each path is the folder as typed joined with the name below it.
    for (const fs::path& p : got)
      EXPECT_EQ(p, path_from_utf8(piece) / p.filename());
    // Three videos are found but just the first two get a path line. Those lines are built from
    // got because the listing order can vary.
    lines want = {
        "Found 3 video(s) in folder: " + normalized_path_text(piece, plat),
        "  Video path: " + u(got[0]) + " (parent: " + u(got[0].parent_path()) +
            ")",
        "  Video path: " + u(got[1]) + " (parent: " + u(got[1].parent_path()) +
            ")",
        "Processing 3 selected video(s)"};
    EXPECT_EQ(after_header(cap), want) << to_string(plat);
  }
}

TEST(SelectVideos, AFolderAndAFileInItListTheFileTwice) {
  temp_dir dir;
  fs::path clip = dir.path() / "clips" / "a.mp4";
  touch(clip);
  log_capture cap;
  paths got = select_videos(settings_for(platform::other),
                            {"b", u(clip.parent_path()) + "," + u(clip)});
  // Nothing merges duplicates: the scan gives the path as typed and the named file its canonical
  // form, and the final count is 2.
  EXPECT_EQ(got, (paths{clip, fs::canonical(clip)}));
  EXPECT_EQ(
      after_header(cap),
      (lines{"Found 1 video(s) in folder: " + u(clip.parent_path()),
             "  Video path: " + u(clip) + " (parent: " + u(clip.parent_path()) +
                 ")",
             "Added file: " + u(clip), "Processing 2 selected video(s)"}));
}

TEST(SelectVideos, RelativePiecesScanRelativeAndNamedFilesResolve) {
  temp_dir dir;
  touch(dir.path() / "clips" / "a.mp4");
  // The current folder belongs to the whole process, so it is put back straight after the call,
  // before the checks and before temp_dir goes.
  fs::path saved = fs::current_path();
  fs::current_path(dir.path());
  log_capture cap;
  paths got = select_videos(settings_for(platform::windows),
                            {"b", "clips/,clips/./a.mp4"});
  fs::current_path(saved);
  EXPECT_EQ(got, (paths{fs::path("clips/a.mp4"),
                        fs::canonical(dir.path() / "clips" / "a.mp4")}));
  // The normalised texts use the Windows form, so clips/./a.mp4 is logged as clips\a.mp4, while
  // the "Video path" line prints the returned path with its slash.
  EXPECT_EQ(
      after_header(cap),
      (lines{"Found 1 video(s) in folder: clips",
             "  Video path: clips/a.mp4 (parent: clips)",
             "Added file: clips\\a.mp4", "Processing 2 selected video(s)"}));
}

TEST(SelectVideos, BlankOrMissingSelectionsSelectNothing) {
  temp_dir dir;
  touch(dir.path() / "notes.txt");
  touch(dir.path() / "driver" / "default.mp4");  // not searched
  settings s =
      settings_for(platform::other, run_mode::source, dir.path() / "driver");
  // An argument that is blank or names nothing usable is still a selection, so default.mp4 in the
  // program folder must not turn up.
  for (std::string arg :
       {std::string(""), std::string(" , ,\t"),
        u(dir.path() / "notes.txt") + "," + u(dir.path() / "missing.mp4")}) {
    log_capture cap;
    EXPECT_TRUE(select_videos(s, {"b", arg}).empty()) << arg;
    EXPECT_EQ(after_header(cap), lines{"Processing 0 selected video(s)"});
  }
}

TEST(SelectVideos, WithoutArgumentsSearchesTheDefaultFolder) {
  temp_dir dir;
  fs::path program = dir.path() / "project" / "driver";
  touch(program / "sub" / "one.mp4");
  touch(program / "sub" / "deeper" / "two.mp4");
  touch(dir.path() / "cwd" / "three.mp4");

  {
    log_capture cap;
    // In source mode the program's folder is searched with its subfolders, whatever the current
    // folder is, so three.mp4 is not found. This search ends with a "Found" line and no
    // "Processing" line.
    paths got = select_videos(
        settings_for(platform::other, run_mode::source, program), {"b"});
    EXPECT_EQ(names(got), (std::vector<std::string>{"one.mp4", "two.mp4"}));
    lines all = cap.messages();
    EXPECT_EQ(all,
              (lines{"=== Brisquel Started ===", "Arguments received: ['b']",
                     "Number of arguments: 1", "Folder: " + u(program),
                     "Found 2 video(s) in folder"}));
  }
  {
    fs::path saved = fs::current_path();
    fs::current_path(dir.path() / "cwd");
    log_capture cap;
    // In packaged mode the current folder is searched instead, and the program folder's two videos
    // are ignored.
    paths got = select_videos(
        settings_for(platform::other, run_mode::packaged, program), {"b"});
    fs::current_path(saved);
    EXPECT_EQ(got,
              paths{fs::current_path().empty()
                        ? fs::path()
                        : fs::canonical(dir.path() / "cwd") / "three.mp4"});
    ASSERT_GE(cap.messages().size(), 4u);
    EXPECT_EQ(cap.messages()[3],
              "Folder: " + u(fs::canonical(dir.path() / "cwd")));
  }
}

// A double-click in Explorer starts the program in its own folder, without
// a selection; finding nothing there, it says how to select.
TEST(SelectVideos, OnWindowsAnEmptySearchWithoutArgumentsSaysHowToSelect) {
  temp_dir dir;
  touch(dir.path() / "notes.txt");
  const std::string hint =
      "To select videos, drag a folder or videos onto brisquel.exe";
  struct row {
    platform plat;
    lines want;
  };
  // The hint appears only on Windows, and only when the default search comes up empty.
  const row rows[] = {
      {platform::windows, {"Found 0 video(s) in folder", hint}},
      {platform::macos, {"Found 0 video(s) in folder"}},
      {platform::other, {"Found 0 video(s) in folder"}},
  };
  for (const row& r : rows) {
    log_capture cap;
    EXPECT_TRUE(
        select_videos(settings_for(r.plat, run_mode::source, dir.path()), {"b"})
            .empty());
    EXPECT_EQ(after_header(cap), r.want) << to_string(r.plat);
  }
  // One video is enough to silence the hint; the overall line then stands alone.
  touch(dir.path() / "a.mp4");
  log_capture cap;
  select_videos(settings_for(platform::windows, run_mode::source, dir.path()),
                {"b"});
  EXPECT_EQ(after_header(cap), lines{"Found 1 video(s) in folder"});
  log_capture selected;
  // A selection that finds nothing gets the "Processing" line and no hint, even on Windows.
  select_videos(settings_for(platform::windows), {"b", u(dir.path() / "x")});
  EXPECT_EQ(after_header(selected), lines{"Processing 0 selected video(s)"});
}

TEST(DefaultFolderRefusal, HomeAndRootButNotTheFoldersBelowThem) {
  temp_dir dir;
  const fs::path home = dir.path() / "home";
  fs::create_directories(home / "clips");
  const std::string home_line =
      "Started in the home folder: drag a folder onto Brisquel, or start it "
      "inside the folder to search it";
  const std::string root_line =
      "Started in the root folder: drag a folder onto Brisquel, or start it "
      "inside the folder to search it";
  // Taken from the current path so that it is a real root on the system running the test, with a
  // drive letter where there is one.
  const fs::path root = fs::current_path().root_path();
  struct row {
    fs::path folder, home;
    std::optional<std::string> want;
  };
  // The folders are not compared as plain text: home/clips/.. still counts as home. When home is
  // itself the root, the home message wins. An empty home turns off the home check but not the
  // root check, and the folder above home is allowed.
  const row rows[] = {
      {home, home, home_line},
      {home / "clips" / "..", home, home_line},
      {home / "clips", home, std::nullopt},
      {dir.path(), home, std::nullopt},
      {root, home, root_line},
      {root, root, home_line},
      {root / "." / "", {}, root_line},
      {home, {}, std::nullopt},
  };
  for (const row& r : rows)
    EXPECT_EQ(default_folder_refusal(r.folder, r.home), r.want)
        << u(r.folder) << " with home " << u(r.home);
}

// A double-click starts the packaged program in the home folder: nothing
// there is searched, on any platform, while a folder below home still is.
TEST(SelectVideos, PackagedRunInTheHomeFolderSearchesNothing) {
  temp_dir dir;
  // Canonical, so that the expected paths match even when the temporary folder is reached through
  // a link.
  const fs::path home = fs::canonical(dir.path());
  // Both files lie below home, so any search started there would find them and fail the first
  // check.
  touch(home / "Library" / "old.mp4");
  touch(home / "clips" / "new.mp4");
  for (platform plat : {platform::windows, platform::macos, platform::other}) {
    SCOPED_TRACE(to_string(plat));
    settings s = settings_for(plat, run_mode::packaged);
    s.home_dir = home;
    {
      testing::working_folder in(home);
      log_capture cap;
      EXPECT_TRUE(select_videos(s, {"brisquel"}).empty());
      // The refusal is the whole log after the header: no "Found" line follows, and on Windows the
      // usual hint about dragging is not added.
      EXPECT_EQ(after_header(cap),
                (lines{"Started in the home folder: drag a folder onto "
                       "Brisquel, or start it inside the folder to search "
                       "it"}));
    }
    {
      // One level down the same settings search as usual, so the refusal covers the home folder
      // itself and not what lies below it.
      testing::working_folder in(home / "clips");
      log_capture cap;
      EXPECT_EQ(select_videos(s, {"brisquel"}),
                paths{home / "clips" / "new.mp4"});
      EXPECT_EQ(after_header(cap), (lines{"Found 1 video(s) in folder"}));
    }
  }
}

}  // namespace
}  // namespace brisquel
