/*
 * Checks how a command becomes a Windows command line and which commands are refused before a
 * start. Arguments are quoted so that the C runtime splits them back unchanged, while the program
 * name follows simpler rules of its own. Batch files are refused by name, and commands over the
 * limit of their platform are reported with the measured length.
 */
#include "process/windows_command_line.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "process/command_limits.h"

namespace brisquel {
namespace {

struct quoting_case {
  std::string arg;
  std::string quoted;
};

// Two backslashes before an embedded quote become 2 * 2 + 1 = 5: four that read back as two, and
// one that escapes the quote. Percent signs stay as they are.
TEST(QuoteWindowsArgument, FollowsTheRuntimesParsingRules) {
  const quoting_case cases[] = {
      {"plain", "plain"},
      {"", "\"\""},
      {"two words", "\"two words\""},
      {"tab\there", "\"tab\there\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"\"", "\"\\\"\""},
      // Backslashes are literal unless a quote follows them.
      {"C:\\dir\\file", "C:\\dir\\file"},
      {"C:\\my dir\\file", "\"C:\\my dir\\file\""},
      // Before an embedded quote: doubled, plus one for the quote.
      {"a\\\"b", "\"a\\\\\\\"b\""},
      {"a\\\\\"b", "\"a\\\\\\\\\\\"b\""},
      // Before the closing quote: doubled.
      {"my dir\\", "\"my dir\\\\\""},
      {"end\\\\ ", "\"end\\\\ \""},
      {"x \\\\", "\"x \\\\\\\\\""},
      {"100%", "100%"},
      {"%PATH%", "%PATH%"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quote_windows_argument(c.arg), c.quoted) << c.arg;
  }
}

TEST(WindowsCommandLine, QuotesTheProgramWithoutEscapes) {
  EXPECT_EQ(windows_command_line({"C:\\tools\\ffmpeg.exe", "-i", "a b.mp4"}),
            "\"C:\\tools\\ffmpeg.exe\" -i \"a b.mp4\"");
  // The backslash before the closing quote is not doubled here, unlike in an argument, because the
  // runtime reads the program name up to the next quote without escapes. A quote inside the name
  // therefore cannot be written and throws, as does an empty command.
  EXPECT_EQ(windows_command_line({"C:\\x\\", ""}), "\"C:\\x\\\" \"\"");
  EXPECT_THROW(windows_command_line({}), child_error);
  EXPECT_THROW(windows_command_line({"a\"b.exe"}), child_error);
}

TEST(RefuseWindowsProgram, RefusesBatchFilesInAnySpelling) {
  // Windows drops dots and blanks at the end of a file name, so "tool.bat." opens tool.bat.
  for (const char* path : {"run.bat", "C:\\x\\RUN.CMD", "tool.Bat", "tool.bat.",
                           "tool.cmd . ", "\\\\srv\\s\\a.cMd"}) {
    auto reason = refuse_windows_program(path);
    ASSERT_TRUE(reason.has_value()) << path;
    EXPECT_NE(reason->find(path), std::string::npos) << *reason;
  }
  // The ending of the last path component decides: a folder called dir.cmd, or .bat in the middle
  // of a name, is no reason to refuse.
  for (const char* path : {"ffmpeg.exe", "C:\\bat\\ffmpeg.exe", "x.batch",
                           "cmd", ".bat.exe", "C:\\dir.cmd\\tool.exe"}) {
    EXPECT_EQ(refuse_windows_program(path), std::nullopt) << path;
  }
}

TEST(CommandTooLong, EachSystemsLimit) {
  struct row {
    platform plat;
    command args;
    std::optional<std::string> why;
  };
  // These 13 characters, two quotes and a blank use 16 of the 32766, leaving 32750 for the
  // argument.
  const std::string program = "C:\\ffmpeg.exe";
  // The program in quotes and a blank take 17 characters.
  const std::size_t windows_room = 32766 - program.size() - 3;
  // Each limit is tried at its edge. With the trailing blank the argument fills the room exactly,
  // and its two quotes bring the line to 32766 + 2 = 32768. The macOS total is 11 * (100000 + 9) =
  // 1100099. Arguments are numbered from 0, the program, so "argument 2" is the third item.
  const std::vector<row> rows = {
      {platform::other, {"ffmpeg", std::string(131071, 'a')}, std::nullopt},
      {platform::other,
       {"ffmpeg", "-vf", std::string(131072, 'a')},
       "argument 2 is 131072 bytes long, and Linux takes at most 131071 "
       "bytes in one argument"},
      // Bytes, not characters: 43,691 three-byte characters.
      {platform::other,
       {"ffmpeg",
        [] {
          std::string s;
          for (int i = 0; i < 43691; ++i) s += "東";
          return s;
        }()},
       "argument 1 is 131073 bytes long, and Linux takes at most 131071 "
       "bytes in one argument"},
      // Many arguments that are each short enough pass on Linux.
      {platform::other, command(40, std::string(100000, 'a')), std::nullopt},
      {platform::windows,
       {program, std::string(windows_room, 'a')},
       std::nullopt},
      {platform::windows,
       {program, std::string(windows_room + 1, 'a')},
       "its command line is 32767 characters long, and Windows takes at most "
       "32766"},
      // A character beyond the Basic Multilingual Plane takes two units.
      {platform::windows,
       {program, std::string(windows_room - 1, 'a') + "𓀀"},
       "its command line is 32767 characters long, and Windows takes at most "
       "32766"},
      // Quoting counts: a blank makes the argument quoted.
      {platform::windows,
       {program, std::string(windows_room - 1, 'a') + " "},
       "its command line is 32768 characters long, and Windows takes at most "
       "32766"},
      {platform::macos, {"ffmpeg", std::string(200000, 'a')}, std::nullopt},
      {platform::macos, command(11, std::string(100000, 'a')),
       "its arguments are 1100099 bytes long, and macOS takes at most "
       "1048576"},
  };
  for (const row& r : rows) {
    EXPECT_EQ(command_too_long(r.args, r.plat), r.why)
        << to_string(r.plat) << ", " << r.args.size() << " arguments";
  }
}

}  // namespace
}  // namespace brisquel
