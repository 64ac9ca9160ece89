#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "base/log.h"
#include "base/system.h"
#include "tests/test_support.h"

namespace brisquel {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::temp_dir;
using testing::write_file;

// Logs one line with LOG_FILE unwritable, so it heads for `fallback`.
void log_towards(const fs::path& fallback, const fs::path& dir) {
  log_target t;
  t.log_file = dir / "missing" / "overlay_log.txt";
  t.fallback_file = fallback;
  log_target saved = current_log_target();
  set_log_target(t);
  log("secret line");
  set_log_target(saved);
}

TEST(FallbackLog, CreatesAFileOnlyItsOwnerCanRead) {
  temp_dir dir;
  fs::path fallback = dir.path() / "overlay_debug.txt";
  log_towards(fallback, dir.path());
  struct stat st {};
  ASSERT_EQ(::stat(fallback.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_uid, ::geteuid());
  EXPECT_NE(read_file(fallback).find("secret line"), std::string::npos);
}

TEST(FallbackLog, RefusesALinkPlantedAtItsName) {
  temp_dir dir;
  fs::path target = dir.path() / "victim.txt";
  write_file(target, "untouched\n");
  fs::path fallback = dir.path() / "overlay_debug.txt";

  fs::create_symlink(target, fallback);
  log_towards(fallback, dir.path());
  EXPECT_EQ(read_file(target), "untouched\n");

  // A link to a file not yet there must not create it either.
  fs::remove(fallback);
  fs::create_symlink(dir.path() / "new.txt", fallback);
  log_towards(fallback, dir.path());
  EXPECT_FALSE(fs::exists(dir.path() / "new.txt"));

  fs::remove(fallback);
  fs::create_hard_link(target, fallback);
  log_towards(fallback, dir.path());
  EXPECT_EQ(read_file(target), "untouched\n");
}

TEST(FallbackLog, RefusesAFifoWithoutWaiting) {
  temp_dir dir;
  fs::path fallback = dir.path() / "overlay_debug.txt";
  ASSERT_EQ(::mkfifo(fallback.c_str(), 0600), 0);
  log_towards(fallback, dir.path());  // returns instead of blocking
  EXPECT_TRUE(fs::is_fifo(fallback));
}

TEST(FallbackLog, RefusesAFileOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
  temp_dir dir;
  fs::path fallback = dir.path() / "overlay_debug.txt";
  write_file(fallback, "theirs\n");
  ASSERT_EQ(::chown(fallback.c_str(), 65534, 65534), 0);
  log_towards(fallback, dir.path());
  EXPECT_EQ(read_file(fallback), "theirs\n");
}

// The real console asks the user's locale whether it can show non-ASCII.
TEST(SystemConsole, RefusesNonAsciiUnlessTheLocaleIsUtf8) {
  const char* saved = ::getenv("LC_ALL");
  std::string saved_value = saved ? saved : "";
  struct row {
    const char* locale;
    bool takes_non_ascii;
  };
  // A name this system has no locale for still counts by its codeset, as
  // C.UTF-8 does on macOS.
  for (row r : {row{"C", false}, row{"C.UTF-8", true},
                row{"xx_NOWHERE.UTF-8", true}, row{"xx_NOWHERE", false}}) {
    ::setenv("LC_ALL", r.locale, 1);
    std::unique_ptr<console> con = open_system_console(platform::other);
    ASSERT_NE(con, nullptr);
    EXPECT_TRUE(con->write(""));
    EXPECT_EQ(con->write("caf\xc3\xa9\n"), r.takes_non_ascii) << r.locale;
  }
  if (saved)
    ::setenv("LC_ALL", saved_value.c_str(), 1);
  else
    ::unsetenv("LC_ALL");
}

// An Enter pressed while the batch ran must not end the pause that follows.
TEST(SystemConsole, DiscardTypedInputDropsWhatWasTypedBefore) {
  int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  const int saved_stdin = ::dup(STDIN_FILENO);
  ASSERT_EQ(::dup2(terminal, STDIN_FILENO), STDIN_FILENO);

  ASSERT_EQ(::write(master, "early\n", 6), 6);
  // The line reaches the terminal's input queue.
  pollfd ready{STDIN_FILENO, POLLIN, 0};
  ASSERT_EQ(::poll(&ready, 1, 5000), 1);
  sys::discard_typed_input();
  ASSERT_EQ(::write(master, "later\n", 6), 6);
  char buf[64] = {};
  const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf - 1);

  ::dup2(saved_stdin, STDIN_FILENO);
  ::close(saved_stdin);
  ::close(terminal);
  ::close(master);
  EXPECT_EQ(std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0),
            "later\n");
}

}  // namespace
}  // namespace brisquel
