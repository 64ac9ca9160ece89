/*
 * Checks on a real file system how select_videos treats symbolic links and folders it may not
 * read. The link tests build a fresh linked_tree, pass a selection after the program name and
 * compare the paths returned. The permission test may have to select in a forked child, so the
 * paths and the log go through files in a shared folder, which the parent reads once the child has
 * ended.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/paths.h"
#include "driver/selection.h"
#include "tests/test_support.h"

namespace brisquel {
namespace {

namespace fs = std::filesystem;
using testing::after_header;
using testing::log_capture;
using testing::read_file;
using testing::temp_dir;
using testing::touch;
using testing::write_file;
using paths = std::vector<fs::path>;
using lines = std::vector<std::string>;

settings other_settings() {
  settings s;
  s.program_dir = "/nonexistent/driver";
  return s;
}

paths sorted(paths ps) {
  std::sort(ps.begin(), ps.end());
  return ps;
}

// clips/ holds a real video, a link to a video elsewhere, a broken link and
// a link to a folder full of videos.
struct linked_tree {
  // Members are initialised in declaration order, so dir has to come before the two paths built
  // from it.
  temp_dir dir;
  fs::path clips = dir.path() / "clips";
  fs::path elsewhere = dir.path() / "elsewhere";
  linked_tree() {
    touch(clips / "real.mp4");
    touch(elsewhere / "target.mp4");
    touch(elsewhere / "more" / "inside.mp4");
    fs::create_symlink(elsewhere / "target.mp4", clips / "link.mp4");
    fs::create_symlink(dir.path() / "gone.mp4", clips / "broken.mp4");
    fs::create_symlink(elsewhere / "more", clips / "folder_link");
    // A link named .txt to an .mp4 file shows whether the link's name or its target decides.
    fs::create_symlink(elsewhere / "target.mp4", clips / "link_to.txt");
  }
};

TEST(SelectVideosLinks, ScanTakesLinksToFilesOnly) {
  linked_tree t;
  log_capture cap;
  // broken.mp4 has the extension but no file behind it, and link_to.txt leads to a video under the
  // wrong extension, so two of the five entries remain.
  paths got = select_videos(other_settings(), {"b", t.clips.string()});
  // Listed under the link's own name; the folder link is not entered.
  EXPECT_EQ(sorted(got), sorted({t.clips / "real.mp4", t.clips / "link.mp4"}));
}

TEST(SelectVideosLinks, SelectedFolderThatIsALinkIsSearched) {
  linked_tree t;
  log_capture cap;
  paths got = select_videos(other_settings(),
                            {"b", (t.clips / "folder_link").string()});
  EXPECT_EQ(got, paths{t.clips / "folder_link" / "inside.mp4"});
}

TEST(SelectVideosLinks, NamedLinkIsListedUnderItsTarget) {
  linked_tree t;
  struct row {
    const char* name;
    paths want;
  };
  const row rows[] = {
      {"link.mp4", {fs::canonical(t.elsewhere / "target.mp4")}},
      {"broken.mp4", {}},
      {"link_to.txt", {}},  // judged by the name given
  };
  for (const row& r : rows) {
    log_capture cap;
    std::string piece = (t.clips / r.name).string();
    EXPECT_EQ(select_videos(other_settings(), {"b", piece}), r.want) << r.name;
    lines want_log;
    // The log shows the link as typed, while the returned path is its resolved target; a refused
    // name gets no line of its own.
    if (!r.want.empty()) want_log.push_back("Added file: " + piece);
    want_log.push_back("Processing " + std::to_string(r.want.size()) +
                       " selected video(s)");
    EXPECT_EQ(after_header(cap), want_log) << r.name;
  }
}

TEST(SelectVideosLinks, ResolvesLinkedFoldersInANamedPath) {
  linked_tree t;
  log_capture cap;
  paths got =
      select_videos(other_settings(),
                    {"b", (t.clips / "folder_link" / "inside.mp4").string()});
  EXPECT_EQ(got, paths{fs::canonical(t.elsewhere / "more" / "inside.mp4")});
}

// Runs fn as an unprivileged user when this process is root (for whom no
// folder is unreadable), in a child so that the test process keeps its
// rights; fn's results come back in files under a folder both can write.
void run_unprivileged(const std::function<void()>& fn) {
  if (::geteuid() != 0) {
    fn();
    return;
  }
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The group goes first: once setuid has given up root, setgid would be refused. The child then
    // leaves by _exit and never returns into the test, whose destructors so run only in the
    // parent.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    fn();
    ::_exit(0);
  }
  int status = 0;
  // A failed ASSERT only returns from this helper, so the caller still goes on to restore the
  // locked folder's permissions.
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
}

TEST(SelectVideosPermissions, UnreadableFoldersArePassedOver) {
  temp_dir dir;
  fs::path clips = dir.path() / "clips";
  touch(clips / "top.mp4");
  touch(clips / "a_locked" / "hidden.mp4");
  touch(clips / "m_open" / "seen.mp4");
  touch(clips / "z_open" / "seen_too.mp4");
  fs::permissions(clips / "a_locked", fs::perms::none);
  fs::path shared = dir.path() / "shared";
  fs::create_directory(shared);
  fs::permissions(shared, fs::perms::all);

  // Checks inside the lambda would be recorded only in the child, so it writes its results out and
  // leaves the judging to the code below.
  run_unprivileged([&] {
    log_target t;
    t.log_file = shared / "overlay_log.txt";
    t.fallback_file = shared / "overlay_debug.txt";
    set_log_target(t);
    paths got = select_videos(
        other_settings(),
        {"b", clips.string() + "," + (clips / "a_locked").string()});
    std::string out;
    for (const fs::path& p : got) out += p.string() + "\n";
    write_file(shared / "videos.txt", out);
  });
  // Without this a test process that is not root could not list the folder, and so could not
  // delete what is in it.
  fs::permissions(clips / "a_locked", fs::perms::owner_all);

  std::string videos = read_file(shared / "videos.txt");
  EXPECT_NE(videos.find("top.mp4"), std::string::npos) << videos;
  EXPECT_NE(videos.find("seen.mp4"), std::string::npos) << videos;
  EXPECT_NE(videos.find("seen_too.mp4"), std::string::npos) << videos;
  EXPECT_EQ(videos.find("hidden.mp4"), std::string::npos) << videos;
  std::string log = read_file(shared / "overlay_log.txt");
  // The closing newline keeps this from matching a longer path such as that of clips/a_locked.
  EXPECT_NE(log.find("] Found 3 video(s) in folder: " + clips.string() + "\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("] Found 0 video(s) in folder: " +
                     (clips / "a_locked").string() + "\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("] Processing 3 selected video(s)\n"), std::string::npos)
      << log;
}

}  // namespace
}  // namespace brisquel
