#include <windows.h>
// After windows.h:
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "process/subprocess.h"
#include "tests/test_support.h"

namespace brisquel {
namespace {

using namespace std::chrono_literals;

const std::string helper = CHILD_HELPER_PATH;

std::string collect_out(child_process& child) {
  std::string text;
  std::uint8_t buffer[4096];
  while (std::size_t n = child.read_some(child_stream::out, buffer)) {
    text.append(reinterpret_cast<const char*>(buffer), n);
  }
  return text;
}

// The helper child parses its command line with the C runtime's own rules
// and echoes each argument back, so what it prints is what a Windows
// program such as FFmpeg would see.
TEST(SpawnChildWin32, ArgumentsRoundTripByteForByte) {
  std::string long_arg;
  for (int i = 0; i < 5000; ++i) long_arg += static_cast<char>('a' + i % 26);
  long_arg[1000] = ' ';
  long_arg[2000] = '"';
  long_arg.back() = '\\';
  const command args = {
      helper,
      "args",
      "plain",
      "",
      "two words",
      " leading and trailing ",
      "tab\tand\nline",
      "\"",
      "say \"hi\"",
      "a\\\"b",
      "a\\\\\\\"b",
      "C:\\dir\\file",
      "C:\\my dir\\",
      "trailing\\\\",
      "\\\\server\\share\\x y\\",
      "",
      "%PATH%",
      "100% & | < > ^",
      "\xC3\x9C"
      "berwachung \xE6\x9D\xB1\xE4\xBA\xAC",
      "Kamera 1.MP4",
      "\xF0\x9F\x8E\xA5",
      long_arg,
      "",
  };
  auto child =
      spawn_child({args, child_output::pipe, child_output::null_device});
  std::string expected;
  for (std::size_t i = 2; i < args.size(); ++i) {
    expected += args[i];
    expected += '\0';
  }
  EXPECT_EQ(collect_out(*child), expected);
  EXPECT_EQ(child->wait_until(std::nullopt), 0);
}

TEST(SpawnChildWin32, TheChildsWindowIsHiddenAndItsHandlesAreOurs) {
  auto child = spawn_child(
      {{helper, "startup"}, child_output::pipe, child_output::null_device});
  char expected[32];
  std::snprintf(
      expected, sizeof expected, "%lx %x",
      static_cast<unsigned long>(STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES),
      static_cast<unsigned>(SW_HIDE));
  EXPECT_EQ(collect_out(*child), expected);
  EXPECT_EQ(child->wait_until(std::nullopt), 0);
}

TEST(SpawnChildWin32, TheChildWritesIntoAPipeOfTheSizeAskedFor) {
  auto seen = [](std::size_t asked_bytes) {
    auto child = spawn_child({{helper, "pipe-size", "0"},
                              child_output::pipe,
                              child_output::null_device,
                              asked_bytes});
    std::string text = collect_out(*child);
    EXPECT_EQ(child->wait_until(std::nullopt), 0);
    return text.substr(0, text.find('\n'));
  };
  EXPECT_EQ(seen(0), "65536");
  EXPECT_EQ(seen(1048576), "1048576");
  // Too big for a DWORD: the default stays.
  EXPECT_EQ(seen(std::size_t{5} << 30), "65536");
}

// A bare name is found along PATH, ".exe" added, only when the request asks
// for the search; the program's own folder is not searched.
TEST(SpawnChildWin32, ABareNameIsSearchedForAlongPathOnlyWhenAsked) {
  std::wstring saved(32767, L'\0');
  saved.resize(::GetEnvironmentVariableW(L"PATH", saved.data(),
                                         static_cast<DWORD>(saved.size())));
  const std::filesystem::path helper_path(helper);
  const std::wstring folder = helper_path.parent_path().wstring();
  spawn_request request{{helper_path.stem().string(), "exit", "5"},
                        child_output::null_device,
                        child_output::null_device};
  request.lookup = program_lookup::search_path;
  auto status_with_path = [&](const std::wstring& path) -> std::string {
    ::SetEnvironmentVariableW(L"PATH", path.c_str());
    std::string seen;
    try {
      seen = std::to_string(
          spawn_child(request)->wait_until(std::nullopt).value_or(-1));
    } catch (const child_error&) {
      seen = "not found";
    }
    ::SetEnvironmentVariableW(L"PATH", saved.c_str());
    return seen;
  };
  EXPECT_EQ(status_with_path(L"C:\\nonexistent;" + folder), "5");
  EXPECT_EQ(status_with_path(L"C:\\nonexistent"), "not found");
  request.lookup = program_lookup::as_given;
  EXPECT_EQ(status_with_path(folder), "not found");
}

// An inherited output is this program's own: here a file put in its place.
TEST(SpawnChildWin32, AnInheritedOutputIsThisProgramsOwn) {
  testing::temp_dir dir;
  const std::filesystem::path file = dir.path() / "out.txt";
  HANDLE h =
      ::CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  HANDLE own = ::GetStdHandle(STD_OUTPUT_HANDLE);
  ::SetStdHandle(STD_OUTPUT_HANDLE, h);
  std::optional<int> status;
  try {
    status = spawn_child({{helper, "args", "to", "the file"},
                          child_output::inherit,
                          child_output::null_device})
                 ->wait_until(std::nullopt);
  } catch (const child_error&) {
  }
  ::SetStdHandle(STD_OUTPUT_HANDLE, own);
  ::CloseHandle(h);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(testing::read_file(file), std::string("to\0the file\0", 12));
}

// Destroying the handle of a detached child leaves it running.
TEST(SpawnChildWin32, ADetachedChildOutlivesItsHandle) {
  testing::temp_dir dir;
  const std::filesystem::path file = dir.path() / "done.txt";
  HANDLE h =
      ::CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  HANDLE own = ::GetStdHandle(STD_OUTPUT_HANDLE);
  ::SetStdHandle(STD_OUTPUT_HANDLE, h);
  spawn_request request{{helper, "sleep", "300"},
                        child_output::inherit,
                        child_output::null_device};
  request.lifetime = child_lifetime::detached;
  try {
    spawn_child(request);
  } catch (const child_error&) {
  }
  ::SetStdHandle(STD_OUTPUT_HANDLE, own);
  ::CloseHandle(h);
  std::string text;
  for (int i = 0; i < 1000 && text.empty(); ++i) {
    std::this_thread::sleep_for(10ms);
    text = testing::read_file(file);
  }
  EXPECT_EQ(text, "awake");
}

TEST(SpawnChildWin32, RefusesBatchFilesBeforeStartingAnything) {
  testing::temp_dir dir;
  auto script = dir.path() / "evil.CMD";
  testing::write_file(script, "@echo started\r\n");
  try {
    spawn_child({{script.string(), "&calc"}});
    FAIL() << "a batch file started";
  } catch (const child_error& e) {
    EXPECT_NE(std::string(e.what()).find("batch file"), std::string::npos)
        << e.what();
  }
}

TEST(SpawnChildWin32, AMissingProgramGivesTheSystemsReason) {
  testing::temp_dir dir;
  try {
    spawn_child({{(dir.path() / "ffmpeg.exe").string()}});
    FAIL() << "a missing program started";
  } catch (const child_error& e) {
    // The system's own wording for a missing file (Windows and Wine word it
    // differently), without its closing full stop and line break.
    char* text = nullptr;
    DWORD size = ::FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER |
                                      FORMAT_MESSAGE_FROM_SYSTEM |
                                      FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, ERROR_FILE_NOT_FOUND, 0,
                                  reinterpret_cast<char*>(&text), 0, nullptr);
    ASSERT_GT(size, 0u);
    std::string expected(text, size);
    ::LocalFree(text);
    while (!expected.empty() && std::strchr("\r\n .", expected.back())) {
      expected.pop_back();
    }
    EXPECT_EQ(e.what(), expected);
  }
}

TEST(SpawnChildWin32, DeadlineEndsTheReadsOfAChildThatNeverStopsWriting) {
  // About 4 GiB on each output: far more than can arrive before the limit.
  auto child = spawn_child({{helper, "spew", "4000000", "4000000"}});
  // Once the child is writing (its start under Wine takes a while), the
  // deadline must end the reads although data keeps coming.
  std::uint8_t first[1];
  ASSERT_EQ(child->read_some(child_stream::out, first), 1u);
  auto started = std::chrono::steady_clock::now();
  auto end = child->drain(started + 500ms, [](auto, auto) {});
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(end, drain_end::deadline_passed);
  EXPECT_GE(took, 500ms);
  EXPECT_LT(took, 3s);
  child->kill();
  EXPECT_TRUE(child->wait_until(std::chrono::steady_clock::now() + 10s));
}

TEST(SpawnChildWin32, KillEndsAChildStillWriting) {
  // The child blocks on a full pipe that nobody reads; the kill must still
  // end it and the reads must then end at once.
  auto started = std::chrono::steady_clock::now();
  auto child = spawn_child({{helper, "spew", "65536", "65536"}});
  std::this_thread::sleep_for(50ms);
  child->kill();
  auto status = child->wait_until(started + 10s);
  ASSERT_TRUE(status.has_value());
  EXPECT_NE(*status, 0);
  std::size_t bytes = 0;
  EXPECT_EQ(child->drain(started + 10s,
                         [&](auto, auto data) { bytes += data.size(); }),
            drain_end::all_closed);
  EXPECT_LT(bytes, 2u * 65536 * 1024);
}

}  // namespace
}  // namespace brisquel
