#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "base/paths.h"
#include "base/startup.h"
#include "base/system.h"
#include "tests/test_support.h"

namespace brisquel {
namespace {

namespace fs = std::filesystem;
using testing::temp_dir;

// Sets an environment variable for the object's life.
class scoped_env {
 public:
  scoped_env(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) saved_ = old;
    ::setenv(name, value, 1);
  }
  ~scoped_env() {
    if (saved_)
      ::setenv(name_, saved_->c_str(), 1);
    else
      ::unsetenv(name_);
  }
  scoped_env(const scoped_env&) = delete;
  scoped_env& operator=(const scoped_env&) = delete;

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

TEST(HomeDir, AnEmptyHomeCountsAsUnset) {
  const passwd* account = ::getpwuid(::getuid());
  ASSERT_NE(account, nullptr);
  ASSERT_NE(std::string(account->pw_dir), "");
  {
    scoped_env home("HOME", "");
    EXPECT_EQ(sys::home_dir(), fs::path(account->pw_dir));
    // So the macOS log lies in the account's home, not in a relative
    // Library/Logs below the working folder.
    EXPECT_EQ(read_startup_inputs().home_dir, fs::path(account->pw_dir));
  }
  scoped_env home("HOME", "/some/home");
  EXPECT_EQ(sys::home_dir(), fs::path("/some/home"));
}

// Homebrew links bin/brisquel to the program inside its Cellar and puts
// ffmpeg beside the link, not beside the program.
TEST(ResolveFolderOf, KeepsTheFolderOfALinkToTheProgram) {
  temp_dir dir;
  const fs::path top = fs::canonical(dir.path());
  const fs::path cellar = top / "Cellar" / "brisquel" / "0.1" / "bin";
  fs::create_directories(cellar);
  fs::create_directories(top / "real-bin");
  testing::write_file(cellar / "brisquel", "");
  fs::create_directory_symlink(top / "real-bin", top / "bin");
  fs::create_symlink("../Cellar/brisquel/0.1/bin/brisquel",
                     top / "real-bin" / "brisquel");

  EXPECT_EQ(resolve_folder_of(top / "bin" / "brisquel"), top / "real-bin");
  EXPECT_EQ(resolve_folder_of(top / "bin" / "." / "brisquel"),
            top / "real-bin");
  EXPECT_EQ(resolve_folder_of(cellar / "brisquel"), cellar);
  {
    testing::working_folder in(top);
    EXPECT_EQ(resolve_folder_of("bin/brisquel"), top / "real-bin");
  }
  EXPECT_EQ(resolve_folder_of(top / "gone" / ".." / "bin" / "brisquel"),
            top / "bin");

  // What start-up then makes of it on a Mac, packaged.
  testing::write_file(top / "real-bin" / "ffmpeg", "#!/bin/sh\n");
  fs::permissions(top / "real-bin" / "ffmpeg", fs::perms::owner_all);
  startup_inputs in;
  in.plat = platform::macos;
  in.mode = run_mode::packaged;
  in.executable_dir = resolve_folder_of(top / "bin" / "brisquel");
  in.home_dir = top / "home";
  in.system_root = top / "root";
  EXPECT_EQ(settle_startup(in).FFMPEG_PATH, top / "real-bin" / "ffmpeg");
}

}  // namespace
}  // namespace brisquel
