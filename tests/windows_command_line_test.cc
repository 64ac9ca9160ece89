#include "process/windows_command_line.h"

#include <gtest/gtest.h>

#include <string>

namespace brisquel {
namespace {

struct quoting_case {
  std::string arg;
  std::string quoted;
};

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
  EXPECT_EQ(windows_command_line({"C:\\x\\", ""}), "\"C:\\x\\\" \"\"");
  EXPECT_THROW(windows_command_line({}), child_error);
  EXPECT_THROW(windows_command_line({"a\"b.exe"}), child_error);
}

TEST(RefuseWindowsProgram, RefusesBatchFilesInAnySpelling) {
  for (const char* path : {"run.bat", "C:\\x\\RUN.CMD", "tool.Bat", "tool.bat.",
                           "tool.cmd . ", "\\\\srv\\s\\a.cMd"}) {
    auto reason = refuse_windows_program(path);
    ASSERT_TRUE(reason.has_value()) << path;
    EXPECT_NE(reason->find(path), std::string::npos) << *reason;
  }
  for (const char* path : {"ffmpeg.exe", "C:\\bat\\ffmpeg.exe", "x.batch",
                           "cmd", ".bat.exe", "C:\\dir.cmd\\tool.exe"}) {
    EXPECT_EQ(refuse_windows_program(path), std::nullopt) << path;
  }
}

}  // namespace
}  // namespace brisquel
