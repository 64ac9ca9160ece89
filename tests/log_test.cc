/*
 * Drives the log through files and a console kept in memory, then compares the text that arrived.
 * The log target is shared state: most tests let a log_capture stand in for it and read the result
 * back from there, and use_console then swaps the console alone, so the capture has to come first.
 * The tests of an unwritable log install a target of their own and put the saved one back. Held
 * lines are checked for when they reach the file as well as for their order.
 */
#include "base/log.h"

#include <gtest/gtest.h>

#include <ctime>
#include <regex>
#include <string>

#include "base/paths.h"
#include "tests/test_support.h"

namespace brisquel {
namespace {

using testing::log_capture;
using testing::read_file;
using testing::temp_dir;

// A console that records what it is given; with ascii_only it refuses, as a
// console in a narrow encoding does, any text that is not plain ASCII.
class fake_console : public console {
 public:
  explicit fake_console(bool ascii_only, int lines_to_read = 0)
      : ascii_only_(ascii_only), lines_(lines_to_read) {}
  bool write(std::string_view utf8) override {
    // The whole text is checked before any of it is kept, so a refused write leaves nothing in
    // shown. The cast matters where char is signed: there a byte such as 0xc3 is negative and
    // would pass as ASCII.
    if (ascii_only_)
      for (char c : utf8)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    shown += utf8;
    return true;
  }
  bool read_line() override {
    // Counted before the end-of-input check, so reads gives the attempts, not the lines obtained.
    ++reads;
    if (lines_ == 0) return false;
    --lines_;
    return true;
  }
  std::string shown;
  int reads = 0;

 private:
  bool ascii_only_;
  int lines_;
};

// Keeps the files and platform of the current target. The target holds a bare pointer, so the
// console must outlive whatever is logged to it.
void use_console(console* con) {
  log_target t = current_log_target();
  t.con = con;
  set_log_target(t);
}

// One stamp with its trailing space is 22 characters: 19 for the date and time, two brackets and
// the space. The tests cut texts at 22 for that reason.
const std::regex stamped_line(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] )");

TEST(LogStamp, ZeroPadsEveryField) {
  struct row {
    int year, mon, mday, hour, min, sec;
    const char* want;
  };
  const row rows[] = {
      {2026, 1, 2, 3, 4, 5, "[2026-01-02 03:04:05] "},
      {1999, 12, 31, 23, 59, 59, "[1999-12-31 23:59:59] "},
      {2024, 2, 29, 0, 0, 0, "[2024-02-29 00:00:00] "},
  };
  for (const row& r : rows) {
    std::tm t{};
    // std::tm counts years from 1900 and months from 0, so January 2026 is stored as 126 and 0.
    t.tm_year = r.year - 1900;
    t.tm_mon = r.mon - 1;
    t.tm_mday = r.mday;
    t.tm_hour = r.hour;
    t.tm_min = r.min;
    t.tm_sec = r.sec;
    EXPECT_EQ(log_stamp(t), r.want);
  }
}

TEST(Log, StampsOnlyTheFirstLineOfAMessageWithTheLocalTimeNow) {
  log_capture cap;
  std::time_t before = std::time(nullptr);
  log("first\nsecond");
  std::time_t after = std::time(nullptr);

  std::string text = cap.text();
  // One stamp and 13 characters of text make 35; a stamp on the second line as well would make 57.
  // Stopping here also keeps substr(22) from throwing on a short text.
  ASSERT_EQ(text.size(), 22 + std::string("first\nsecond\n").size()) << text;
  EXPECT_TRUE(std::regex_match(text.substr(0, 22), stamped_line)) << text;
  EXPECT_EQ(text.substr(22), "first\nsecond\n");

  // The stamp is local time, taken between the two readings.
  bool matches = false;
  // The second may turn over while the message is logged, so each second from before to after is
  // tried and one match is enough.
  for (std::time_t t = before; t <= after; ++t) {
    matches = matches || text.substr(0, 22) == log_stamp(*std::localtime(&t));
  }
  EXPECT_TRUE(matches) << text;
}

TEST(Log, AppendsLineAfterLineToAnExistingFile) {
  log_capture cap;
  testing::write_file(cap.file(), "earlier\n");
  log("one");
  log("two");
  EXPECT_EQ(cap.messages(),
            (std::vector<std::string>{"earlier", "one", "two"}));
}

TEST(Log, WritesLineFeedsAsCrLfOnWindowsOnly) {
  struct row {
    platform plat;
    const char* want;
  };
  // Every LF gains a CR on Windows, even one that already follows a CR, which is how b ends in two
  // CRs there. The last line end is the log's own.
  const row rows[] = {
      {platform::windows, "a\r\nb\r\r\nc\r\n"},
      {platform::macos, "a\nb\r\nc\n"},
      {platform::other, "a\nb\r\nc\n"},
  };
  for (const row& r : rows) {
    log_capture cap(r.plat);
    log("a\nb\r\nc");
    EXPECT_EQ(cap.text().substr(22), r.want) << to_string(r.plat);
  }
}

TEST(Log, EchoesToTheConsoleAndFallsBackToAsciiWhereItCannot) {
  // The twelve bytes outside ASCII form four characters of 2, 3, 3 and 4 bytes, hence four
  // question marks in the fallback text.
  const std::string msg =
      "Kamera \xc3\x9cnal \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x8e\xa5!";
  for (bool ascii_only : {false, true}) {
    log_capture cap;
    fake_console con(ascii_only);
    use_console(&con);
    log(msg);
    std::string want = ascii_only ? "Kamera ?nal ?? ?!" : msg;
    ASSERT_GE(con.shown.size(), 22u);
    EXPECT_EQ(con.shown.substr(22), want + "\n");
    // File and console must carry the same stamp, even if the second changes between the two
    // writes.
    EXPECT_EQ(con.shown.substr(0, 22), cap.text().substr(0, 22));
    // The file keeps the UTF-8 either way.
    EXPECT_EQ(cap.messages(), std::vector<std::string>{msg});
  }
}

TEST(AsciiCopy, OneQuestionMarkPerCharacter) {
  struct row {
    std::string in, want;
  };
  // The literal before b is split because a hex escape takes every hex digit that follows: \xac
  // and b would otherwise be read as one escape.
  const row rows[] = {
      {"plain\ttext\n", "plain\ttext\n"},
      {"\xc3\xa9\xc3\xa9", "??"},
      {"a\xe2\x82\xac"
       "b",
       "a?b"},
      {"\xf0\x9f\x98\x80", "?"},
      {"x\xff"
       "y",
       "x?y"},  // a stray byte
      {"x\xe2\x82"
       "y",
       "x??y"},  // a cut-off sequence, byte by byte
  };
  for (const row& r : rows) EXPECT_EQ(ascii_copy(r.in), r.want) << r.in;
}

TEST(Log, UnwritableLogGoesToTheFallbackAfterAnErrorLine) {
  for (platform plat : {platform::other, platform::windows}) {
    temp_dir dir;
    log_target t;
    t.plat = plat;
    // The folder "missing" is never created, so opening the log file fails.
    t.log_file = dir.path() / "missing" / "overlay_log.txt";
    t.fallback_file = dir.path() / "overlay_debug.txt";
    log_target saved = current_log_target();
    set_log_target(t);
    log("one\ntwo");
    // Restored before the checks, since a failing ASSERT returns at once and would leave the
    // target pointing into a deleted folder.
    set_log_target(saved);

    std::string eol = plat == platform::windows ? "\r\n" : "\n";
    std::string text = read_file(t.fallback_file);
    // The reason is the system's own wording.
    std::string head =
        "[LOG ERROR] Could not write to " + path_to_utf8(t.log_file) + ": ";
    std::size_t end = text.find(eol);
    ASSERT_NE(end, std::string::npos) << text;
    EXPECT_EQ(text.substr(0, head.size()), head);
    EXPECT_GT(end, head.size()) << "no reason given: " << text;
    // The first LF in the text must be the one that ends the error line, so on Windows the
    // system's wording may not bring in a bare LF of its own.
    EXPECT_EQ(text.find('\n'), end + eol.size() - 1) << text;
    std::string rest = text.substr(end + eol.size());
    EXPECT_TRUE(std::regex_match(rest.substr(0, 22), stamped_line)) << rest;
    EXPECT_EQ(rest.substr(22), "one" + eol + "two" + eol);
    EXPECT_FALSE(std::filesystem::exists(t.log_file));
  }
}

TEST(Log, LineIsDroppedWhenTheFallbackCannotBeWrittenEither) {
  temp_dir dir;
  log_target t;
  t.log_file = dir.path() / "missing" / "overlay_log.txt";
  t.fallback_file = dir.path() / "also-missing" / "overlay_debug.txt";
  fake_console con(false);
  t.con = &con;
  log_target saved = current_log_target();
  set_log_target(t);
  log("lost");
  set_log_target(saved);
  // The message follows the first stamp directly, so no error line was shown on the console ahead
  // of it.
  EXPECT_EQ(con.shown.substr(22), "lost\n");
  // Neither of the two absent parent folders may be created by the attempt.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(UserPause, LogsPromptsAndReadsOneLine) {
  log_capture cap;
  fake_console con(false, 5);
  use_console(&con);
  user_pause("No videos", "No .mp4 files to process");
  EXPECT_EQ(cap.messages(),
            std::vector<std::string>{"No videos: No .mp4 files to process"});
  // The prompt follows the message after an empty line and goes to the console only; the log file
  // holds just the message.
  EXPECT_EQ(con.shown.substr(22),
            "No videos: No .mp4 files to process\n\nPress Enter to close...");
  EXPECT_EQ(con.reads, 1);
}

TEST(UserPause, EndOfInputEndsTheWait) {
  log_capture cap;
  fake_console con(false, 0);
  use_console(&con);
  user_pause("T", "m");
  // A single failed read ends the pause; trying again at end of input would never finish.
  EXPECT_EQ(con.reads, 1);
  EXPECT_EQ(cap.messages(), std::vector<std::string>{"T: m"});
}

TEST(UserPause, WithoutAConsoleOnlyLogs) {
  log_capture cap;
  user_pause("No videos", "No .mp4 files to process");
  EXPECT_EQ(cap.messages(),
            std::vector<std::string>{"No videos: No .mp4 files to process"});
}

// Two jobs side by side: each one's lines come out together when it is
// released, in the order logged, with the console seeing the same; lines
// outside any hold, and one that cannot wait, go out at once.
TEST(HeldLog, WritesEachJobsLinesTogetherWhenReleased) {
  log_capture cap;
  fake_console con(false);
  use_console(&con);
  // Declared after the console, so they are destroyed before it and could still write to it.
  held_log first, second;
  {
    const log_hold_scope in_first(&first);
    log("first 1");
    {
      // Scopes nest: this one diverts lines to second, and when it ends lines go to first again.
      const log_hold_scope in_second(&second);
      log("second 1");
      log_at_once("at once");
    }
    log("first 2");
  }
  log("between");
  {
    const log_hold_scope in_second(&second);
    log("second 2");
  }
  EXPECT_EQ(cap.messages(), (std::vector<std::string>{"at once", "between"}));
  // Released in the opposite order to the first lines logged, to show that the release decides the
  // order in the file.
  second.release();
  first.release();
  // A second release finds nothing left and must not write the lines again.
  first.release();
  const std::vector<std::string> want = {"at once",  "between", "second 1",
                                         "second 2", "first 1", "first 2"};
  EXPECT_EQ(cap.messages(), want);
  std::string shown_messages;
  for (const std::string& m : want) shown_messages += m + "\n";
  EXPECT_EQ(std::regex_replace(con.shown, stamped_line, ""), shown_messages);
}

// Nothing is lost: a hold that ends while it holds lines writes them, and
// lines after it go out at once again.
TEST(HeldLog, ReleasesWhatItHoldsWhenDestroyed) {
  log_capture cap;
  {
    held_log hold;
    // Destroyed before hold, as the later of the two, so logging no longer points at the hold when
    // that writes its lines.
    const log_hold_scope in_hold(&hold);
    log("held");
    EXPECT_TRUE(cap.messages().empty());
    EXPECT_FALSE(hold.empty());
  }
  log("after");
  EXPECT_EQ(cap.messages(), (std::vector<std::string>{"held", "after"}));
}

}  // namespace
}  // namespace brisquel
