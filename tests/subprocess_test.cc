#include "process/subprocess.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#endif
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/test_support.h"

namespace brisquel {
namespace {

using namespace std::chrono_literals;

const std::string helper = CHILD_HELPER_PATH;

#ifdef _WIN32
// Ends the process alone, as Task Manager's End task does.
void end_alone(long pid) {
  HANDLE p = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
  if (p == nullptr) return;
  TerminateProcess(p, 1);
  CloseHandle(p);
}

bool has_ended(long pid) {
  HANDLE p = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (p == nullptr) return true;
  const bool ended = WaitForSingleObject(p, 0) == WAIT_OBJECT_0;
  CloseHandle(p);
  return ended;
}
#else
// Ends the process alone, as SIGKILL does.
void end_alone(long pid) { ::kill(static_cast<pid_t>(pid), SIGKILL); }

// Gone, or a zombie that its new parent has not reaped yet.
bool has_ended(long pid) {
  const std::string stat = testing::read_file(std::filesystem::path("/proc") /
                                              std::to_string(pid) / "stat");
  const std::size_t close = stat.rfind(')');
  return close == std::string::npos || stat.find(" Z ", close) == close + 1;
}
#endif

bool ends_within(long pid, std::chrono::seconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!has_ended(pid)) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// The first line the child writes, its newline dropped.
std::string first_line(child_process& child) {
  std::string line;
  std::uint8_t byte = 0;
  while (child.read_some(child_stream::out, {&byte, 1}) == 1 && byte != '\n')
    line += static_cast<char>(byte);
  return line;
}

std::string collect(child_process& child, child_stream which) {
  std::string text;
  std::uint8_t buffer[4096];
  while (std::size_t n = child.read_some(which, buffer)) {
    text.append(reinterpret_cast<const char*>(buffer), n);
  }
  return text;
}

// Byte i of each stream the helper spews is i % 251, so a lost, doubled or
// reordered piece shows as a wrong byte.
std::size_t first_wrong_byte(const std::string& bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (static_cast<unsigned char>(bytes[i]) != i % 251) return i;
  }
  return bytes.size();
}

TEST(SpawnChild, DrainsBothOutputsAtOnceWithoutStalling) {
  // Several MiB on each output, interleaved: a reader that waited for one
  // output to end before reading the other would leave the child blocked
  // on a full pipe.
  auto child = spawn_child({{helper, "spew", "4096", "3072"}});
  std::string out;
  std::string err;
  auto end = child->drain(std::nullopt, [&](child_stream s, auto data) {
    (s == child_stream::out ? out : err)
        .append(reinterpret_cast<const char*>(data.data()), data.size());
  });
  EXPECT_EQ(end, drain_end::all_closed);
  EXPECT_EQ(out.size(), 4096u * 1024);
  EXPECT_EQ(err.size(), 3072u * 1024);
  EXPECT_EQ(first_wrong_byte(out), out.size());
  EXPECT_EQ(first_wrong_byte(err), err.size());
  EXPECT_EQ(child->wait_until(std::nullopt), 0);
}

TEST(SpawnChild, AnOutputPipeAskedBigOrRefusedCarriesEveryByte) {
  // 1 MiB is what the extraction asks for, read in 1 MiB pieces as it reads;
  // no system grants 3 GiB, so that pipe keeps its default size.
  for (std::size_t pipe_bytes : {std::size_t{1} << 20, std::size_t{3} << 30}) {
    SCOPED_TRACE(pipe_bytes);
    auto child = spawn_child({{helper, "spew", "4096", "0"},
                              child_output::pipe,
                              child_output::null_device,
                              pipe_bytes});
    std::vector<std::uint8_t> buffer(std::size_t{1} << 20);
    std::string out;
    while (std::size_t n = child->read_some(child_stream::out, buffer)) {
      out.append(reinterpret_cast<const char*>(buffer.data()), n);
    }
    EXPECT_EQ(out.size(), 4096u * 1024);
    EXPECT_EQ(first_wrong_byte(out), out.size());
    EXPECT_EQ(child->wait_until(std::nullopt), 0);
  }
}

TEST(SpawnChild, NullDeviceOutputsReachNothing) {
  auto child = spawn_child({{helper, "spew", "64", "32"},
                            child_output::null_device,
                            child_output::pipe});
  std::size_t out_bytes = 0;
  std::size_t err_bytes = 0;
  child->drain(std::nullopt, [&](child_stream s, auto data) {
    (s == child_stream::out ? out_bytes : err_bytes) += data.size();
  });
  EXPECT_EQ(out_bytes, 0u);
  EXPECT_EQ(err_bytes, 32u * 1024);
  EXPECT_EQ(child->wait_until(std::nullopt), 0);

  auto silent = spawn_child({{helper, "spew", "64", "64"},
                             child_output::null_device,
                             child_output::null_device});
  EXPECT_EQ(silent->drain(std::nullopt, [](auto, auto) { FAIL(); }),
            drain_end::all_closed);
  EXPECT_EQ(silent->wait_until(std::nullopt), 0);
}

TEST(SpawnChild, StandardInputIsTheNullDevice) {
  auto child = spawn_child(
      {{helper, "stdin"}, child_output::pipe, child_output::null_device});
  EXPECT_EQ(collect(*child, child_stream::out), "0");
  EXPECT_EQ(child->wait_until(std::nullopt), 0);
}

TEST(SpawnChild, ArgumentsArriveUnchanged) {
  const command args = {helper,     "args",   "two words",  "",
                        "quote\"d", "back\\", "caf\xC3\xA9"};
  auto child =
      spawn_child({args, child_output::pipe, child_output::null_device});
  std::string expected;
  for (std::size_t i = 2; i < args.size(); ++i) {
    expected += args[i];
    expected += '\0';
  }
  EXPECT_EQ(collect(*child, child_stream::out), expected);
  EXPECT_EQ(child->wait_until(std::nullopt), 0);
}

TEST(SpawnChild, ReportsTheExitCode) {
  auto child = spawn_child({{helper, "exit", "3"},
                            child_output::null_device,
                            child_output::null_device});
  EXPECT_EQ(child->wait_until(std::nullopt), 3);
  // A reaped child answers again with the same status.
  EXPECT_EQ(child->wait_until(std::chrono::steady_clock::now()), 3);
}

TEST(SpawnChild, DeadlineEndsTheReadsOfAHangingChildWhichCanThenBeKilled) {
  auto started = std::chrono::steady_clock::now();
  auto child = spawn_child({{helper, "sleep", "30000"}});
  auto end = child->drain(started + 300ms, [](auto, auto) {});
  EXPECT_EQ(end, drain_end::deadline_passed);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
  EXPECT_EQ(child->wait_until(std::chrono::steady_clock::now() + 50ms),
            std::nullopt);
  child->kill();
  auto status = child->wait_until(std::nullopt);
  ASSERT_TRUE(status.has_value());
  EXPECT_NE(*status, 0);
  // After the kill the pipes reach their end at once: the child wrote
  // nothing, and "awake" never comes.
  std::string out;
  EXPECT_EQ(
      child->drain(std::nullopt,
                   [&](auto, auto data) { out.append(data.size(), 'x'); }),
      drain_end::all_closed);
  EXPECT_EQ(out, "");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

TEST(SpawnChild, DestroyingARunningChildDoesNotWaitForIt) {
  auto started = std::chrono::steady_clock::now();
  { auto child = spawn_child({{helper, "sleep", "30000"}}); }
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

TEST(SpawnChild, AMissingProgramFailsWithAReason) {
  testing::temp_dir dir;
  try {
    spawn_child({{(dir.path() / "no-such-program").string(), "-version"}});
    FAIL() << "a missing program started";
  } catch (const child_error& e) {
    EXPECT_STRNE(e.what(), "");
  }
}

// What a child starts in turn, as a wrapper script starts FFmpeg, ends with
// it: when the child is killed, and when the program that started it dies
// outright, without a chance to clean up.
TEST(SpawnChild, WhatTheChildStartedEndsWithIt) {
  enum class ending { child_killed, parent_died };
  for (ending how : {ending::child_killed, ending::parent_died}) {
    const bool parent_dies = how == ending::parent_died;
    SCOPED_TRACE(parent_dies ? "parent died" : "child killed");
    spawn_request request;
    request.args = parent_dies ? command{CHILD_HOLDER_PATH, helper}
                               : command{helper, "grandchild", "60000"};
    request.err = child_output::null_device;
    std::unique_ptr<child_process> child = spawn_child(request);
    std::istringstream line(first_line(*child));
    long holder = 0, grandchild = 0;
    if (parent_dies) line >> holder;
    line >> grandchild;
    ASSERT_GT(grandchild, 0) << line.str();
    ASSERT_FALSE(has_ended(grandchild));
    if (parent_dies) {
      end_alone(holder);
    } else {
      child->kill();
    }
    EXPECT_TRUE(ends_within(grandchild, 10s));
    child->kill();
    child->wait_until(std::nullopt);
    end_alone(grandchild);
  }
}

}  // namespace
}  // namespace brisquel
