/*
 * Calls run_program inside the test process with each help or version flag and checks for status
 * 0, the expected start of standard output and an untouched working folder.
 */
#include "driver/program.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/test_support.h"

namespace brisquel {
namespace {

namespace fs = std::filesystem;

TEST(RunProgram, HelpAndVersionPrintWithoutTouchingTheLog) {
  struct row {
    const char* arg;
    std::string starts_with;
  };
  const row rows[] = {
      {"--help", "Usage: brisquel [SELECTION...]\n"},
      {"-h", "Usage: brisquel [SELECTION...]\n"},
      {"--version", std::string("brisquel ") + BRISQUEL_TEST_VERSION + "\n"},
  };
  testing::temp_dir dir;
  fs::path saved = fs::current_path();
  // The working folder is process-wide: a file created by any row would land here, and the old
  // folder must be restored before dir goes out of scope.
  fs::current_path(dir.path());
  for (const row& r : rows) {
    ::testing::internal::CaptureStdout();
    int status = run_program({"brisquel", r.arg, "ignored"}, {});
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, 0) << r.arg;
    EXPECT_EQ(out.substr(0, r.starts_with.size()), r.starts_with) << r.arg;
  }
  fs::current_path(saved);
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

}  // namespace
}  // namespace brisquel
