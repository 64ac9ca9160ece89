#include <windows.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "base/interrupt.h"
#include "base/win32_text.h"
#include "process/subprocess.h"
#include "process/waiting.h"
#include "process/windows_command_line.h"

namespace brisquel {
namespace {

[[noreturn]] void fail(DWORD code) {
  throw child_error(windows_error_text(code));
}

[[noreturn]] void fail_last() { fail(::GetLastError()); }

void close_handle(HANDLE& h) {
  if (h != nullptr && h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
  h = nullptr;
}

// Closes the handles it holds when the child could not be started.
struct handle_set {
  std::vector<HANDLE*> held;
  ~handle_set() {
    for (HANDLE* h : held) close_handle(*h);
  }
};

SECURITY_ATTRIBUTES inheritable() {
  SECURITY_ATTRIBUTES sa{};
  sa.nLength = sizeof sa;
  sa.bInheritHandle = TRUE;
  return sa;
}

HANDLE open_null(DWORD access) {
  SECURITY_ATTRIBUTES sa = inheritable();
  HANDLE h = ::CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           &sa, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) fail_last();
  return h;
}

// A pipe whose read end (ours) is overlapped, so both of a child's outputs
// can be waited on at once, and not inheritable, so only the child holds the
// write end and its exit ends our reads. Anonymous pipes cannot be
// overlapped; a uniquely named pipe with a single instance serves instead.
struct pipe_pair {
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
};

constexpr DWORD pipe_buffer_bytes = 65536;
// The most one read brings, whatever buffer size the pipe was asked for.
constexpr DWORD max_read_bytes = 1048576;

// The buffer size a pipe is asked for: `wanted` bytes when given and
// representable, else the default.
DWORD buffer_bytes_for(std::size_t wanted) {
  if (wanted == 0 || wanted > MAXDWORD) return pipe_buffer_bytes;
  return static_cast<DWORD>(wanted);
}

// Creates the server end with a buffer of `buffer_bytes`; when the system
// refuses that size, with the default one, which costs speed only.
HANDLE create_read_end(const std::wstring& name, DWORD buffer_bytes) {
  auto create = [&](DWORD bytes) {
    return ::CreateNamedPipeW(name.c_str(),
                              PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED |
                                  FILE_FLAG_FIRST_PIPE_INSTANCE,
                              PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT |
                                  PIPE_REJECT_REMOTE_CLIENTS,
                              1, 0, bytes, 0, nullptr);
  };
  HANDLE h = create(buffer_bytes);
  if (h == INVALID_HANDLE_VALUE && buffer_bytes != pipe_buffer_bytes) {
    h = create(pipe_buffer_bytes);
  }
  return h;
}

pipe_pair make_pipe(DWORD buffer_bytes) {
  static std::atomic<unsigned> counter{0};
  std::wstring name = L"\\\\.\\pipe\\brisquel-" +
                      std::to_wstring(::GetCurrentProcessId()) + L"-" +
                      std::to_wstring(counter++);
  pipe_pair p;
  p.read_end = create_read_end(name, buffer_bytes);
  if (p.read_end == INVALID_HANDLE_VALUE) fail_last();
  // FILE_READ_ATTRIBUTES lets the child ask for the pipe's sizes.
  SECURITY_ATTRIBUTES sa = inheritable();
  p.write_end =
      ::CreateFileW(name.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES, 0, &sa,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (p.write_end == INVALID_HANDLE_VALUE) {
    DWORD err = ::GetLastError();
    ::CloseHandle(p.read_end);
    fail(err);
  }
  return p;
}

// This program's own output `which` (STD_OUTPUT_HANDLE, STD_ERROR_HANDLE) as
// an inheritable copy; the null device when it has none.
HANDLE inherited_output(DWORD which) {
  HANDLE own = ::GetStdHandle(which);
  if (own == nullptr || own == INVALID_HANDLE_VALUE)
    return open_null(GENERIC_WRITE);
  HANDLE copy = nullptr;
  if (!::DuplicateHandle(::GetCurrentProcess(), own, ::GetCurrentProcess(),
                         &copy, 0, TRUE, DUPLICATE_SAME_ACCESS))
    fail_last();
  return copy;
}

// The program a bare name stands for along PATH, ".exe" added when the name
// has no extension. Only PATH is searched: not the program's own folder, the
// working folder or the system's, where CreateProcessW would look first.
std::string searched_program(const std::string& name) {
  if (name.find_first_of("\\/:") != std::string::npos) return name;
  const std::wstring wide_name = wide_from_utf8(name);
  std::wstring path(::GetEnvironmentVariableW(L"PATH", nullptr, 0), L'\0');
  if (path.empty()) throw child_error(windows_error_text(ERROR_FILE_NOT_FOUND));
  path.resize(::GetEnvironmentVariableW(L"PATH", path.data(),
                                        static_cast<DWORD>(path.size())));
  std::wstring found(MAX_PATH, L'\0');
  for (;;) {
    DWORD n =
        ::SearchPathW(path.c_str(), wide_name.c_str(), L".exe",
                      static_cast<DWORD>(found.size()), found.data(), nullptr);
    if (n == 0) fail_last();
    if (n < found.size()) {
      found.resize(n);
      return utf8_from_wide(found);
    }
    found.resize(n);
  }
}

DWORD wait_ms(deadline until) {
  if (!until) return INFINITE;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(
      *until - std::chrono::steady_clock::now());
  if (left.count() <= 0) return 0;
  return static_cast<DWORD>(
      std::min<std::chrono::milliseconds::rep>(left.count(), INFINITE - 1));
}

// A wait's pause: up to `until`, and never longer than waiting_slice, so
// that the waiting tasks are served.
DWORD slice_ms(deadline until) {
  return std::min(wait_ms(until), static_cast<DWORD>(waiting_slice.count()));
}

// Our end of one of the child's outputs. At most one overlapped read is in
// flight; its buffer belongs to the system until the read completes, and
// what it brought is handed out from `data` before the next read starts.
class output_pipe {
 public:
  output_pipe() = default;
  output_pipe(const output_pipe&) = delete;
  output_pipe& operator=(const output_pipe&) = delete;
  ~output_pipe() { close(); }

  // Takes over `read_end` (setting it to null) once nothing can fail. Each
  // read brings at most `buffer_bytes`.
  void open(HANDLE& read_end, DWORD buffer_bytes) {
    buffer_.resize(buffer_bytes);
    event_ = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (event_ == nullptr) fail_last();
    handle_ = read_end;
    read_end = nullptr;
  }

  bool is_open() const { return handle_ != nullptr; }
  bool has_data() const { return offset_ < size_; }
  HANDLE event() const { return event_; }

  std::span<const std::uint8_t> data() const {
    return {buffer_.data() + offset_, size_ - offset_};
  }
  void consume(std::size_t n) { offset_ += n; }

  // Starts a read unless one is in flight or data is waiting; may close the
  // pipe when the child's end is gone. Returns whether a read is pending.
  bool start_read() {
    if (!is_open() || has_data()) return false;
    if (pending_) return true;
    overlapped_ = OVERLAPPED{};
    overlapped_.hEvent = event_;
    offset_ = size_ = 0;
    if (::ReadFile(handle_, buffer_.data(), static_cast<DWORD>(buffer_.size()),
                   nullptr, &overlapped_) ||
        ::GetLastError() == ERROR_IO_PENDING) {
      pending_ = true;
      return true;
    }
    finish_failed(::GetLastError());
    return false;
  }

  // Collects the read in flight once its event is set (or waits for it).
  void complete(bool block) {
    if (!pending_) return;
    DWORD n = 0;
    BOOL ok = ::GetOverlappedResult(handle_, &overlapped_, &n, block);
    if (!ok && ::GetLastError() == ERROR_IO_INCOMPLETE) return;
    pending_ = false;
    if (ok) {
      size_ = n;
    } else {
      finish_failed(::GetLastError());
    }
  }

  void close() {
    if (pending_) {
      ::CancelIoEx(handle_, &overlapped_);
      DWORD n = 0;
      ::GetOverlappedResult(handle_, &overlapped_, &n, TRUE);
      pending_ = false;
    }
    close_handle(handle_);
    close_handle(event_);
    offset_ = size_ = 0;
  }

 private:
  void finish_failed(DWORD err) {
    // A broken pipe is the end of the stream: every writer has closed it.
    if (err == ERROR_BROKEN_PIPE || err == ERROR_PIPE_NOT_CONNECTED) {
      close();
      return;
    }
    close();
    fail(err);
  }

  HANDLE handle_ = nullptr;
  HANDLE event_ = nullptr;
  OVERLAPPED overlapped_{};
  bool pending_ = false;
  std::vector<std::uint8_t> buffer_;
  std::size_t offset_ = 0;
  std::size_t size_ = 0;
};

// A job that ends every process in it once its last handle is closed: when
// the child object goes, and when this program ends in any way. Null when
// the system refuses one.
HANDLE make_job() {
  HANDLE job = ::CreateJobObjectW(nullptr, nullptr);
  if (job == nullptr) return nullptr;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!::SetInformationJobObject(job, JobObjectExtendedLimitInformation,
                                 &limits, sizeof limits)) {
    ::CloseHandle(job);
    return nullptr;
  }
  return job;
}

class win32_child final : public child_process {
 public:
  // Takes over the process, its job (null when it has none) and each read
  // end given (setting it to null).
  win32_child(HANDLE& process, HANDLE& job, HANDLE& out_read,
              DWORD out_read_bytes, HANDLE& err_read,
              const spawn_request& request)
      : lifetime_(request.lifetime),
        watches_interrupts_(request.on_interrupt ==
                            interrupt_rule::stop_child) {
    if (out_read) pipes_[0].open(out_read, out_read_bytes);
    if (err_read) pipes_[1].open(err_read, pipe_buffer_bytes);
    process_ = process;
    process = nullptr;
    job_ = job;
    job = nullptr;
  }

  // Closing the job ends whatever the child started that still runs.
  ~win32_child() override {
    pipes_[0].close();
    pipes_[1].close();
    if (!status_ && lifetime_ == child_lifetime::owned) {
      end_tree();
      ::WaitForSingleObject(process_, INFINITE);
    }
    // Closing the job would end a detached child that still runs: its job
    // stays open, and ends it with this program, as every child's does.
    if (lifetime_ == child_lifetime::owned || status_) close_handle(job_);
    close_handle(process_);
  }

  using child_process::drain;

  drain_end drain(deadline until, const output_handler& on_data,
                  std::optional<std::uint64_t> enough_out_bytes) override {
    std::uint64_t out_bytes = 0;
    for (;;) {
      // Both checked on every round, since a child that writes without
      // pause keeps an event set, and the wait below would then neither
      // time out nor report the interrupt's event.
      if (watches_interrupts_ && received_interrupt()) stop_after_interrupt();
      if (until && std::chrono::steady_clock::now() >= *until) {
        return drain_end::deadline_passed;
      }
      for (int i = 0; i < 2; ++i) {
        if (pipes_[i].has_data()) {
          auto piece = pipes_[i].data();
          pipes_[i].consume(piece.size());
          on_data(i == 0 ? child_stream::out : child_stream::err, piece);
          if (i == 0) out_bytes += piece.size();
        }
      }
      if (enough_out_bytes && out_bytes >= *enough_out_bytes)
        return drain_end::enough_output;
      std::array<HANDLE, 3> events{};
      DWORD count = 0;
      for (auto& p : pipes_) {
        if (p.start_read()) events[count++] = p.event();
      }
      if (count == 0) {
        if (pipes_[0].has_data() || pipes_[1].has_data()) continue;
        return drain_end::all_closed;
      }
      const DWORD pipes = count;
      if (HANDLE notice = notice_event()) events[count++] = notice;
      DWORD got = ::WaitForMultipleObjects(count, events.data(), FALSE,
                                           slice_ms(until));
      serve_waiting_tasks_when_due();
      if (got == WAIT_FAILED) fail_last();
      if (got == WAIT_OBJECT_0 + pipes) stop_after_interrupt();
      if (got == WAIT_TIMEOUT) continue;
      for (auto& p : pipes_) p.complete(false);
    }
  }

  std::size_t read_some(child_stream which,
                        std::span<std::uint8_t> buffer) override {
    output_pipe& p = pipes_[which == child_stream::out ? 0 : 1];
    if (buffer.empty()) return 0;
    while (!p.has_data()) {
      if (!p.start_read()) {
        if (!p.is_open()) return 0;
        continue;
      }
      std::array<HANDLE, 2> events{p.event(), notice_event()};
      const DWORD count = events[1] ? 2 : 1;
      DWORD got = ::WaitForMultipleObjects(count, events.data(), FALSE,
                                           slice_ms(std::nullopt));
      serve_waiting_tasks_when_due();
      if (got == WAIT_FAILED) fail_last();
      if (got == WAIT_OBJECT_0 + 1) stop_after_interrupt();
      if (got == WAIT_TIMEOUT) continue;
      p.complete(true);
    }
    auto piece = p.data();
    std::size_t n = std::min(piece.size(), buffer.size());
    std::memcpy(buffer.data(), piece.data(), n);
    p.consume(n);
    return n;
  }

  void kill() override {
    if (!status_) end_tree();
  }

  std::optional<std::string> end_signal() const override {
    return std::nullopt;
  }

  std::optional<int> wait_until(deadline until) override {
    if (status_) return status_;
    std::array<HANDLE, 2> handles{process_, notice_event()};
    const DWORD count = handles[1] ? 2 : 1;
    for (;;) {
      DWORD got = ::WaitForMultipleObjects(count, handles.data(), FALSE,
                                           slice_ms(until));
      if (got == WAIT_FAILED) fail_last();
      if (got == WAIT_OBJECT_0 + 1) stop_after_interrupt();
      if (got == WAIT_OBJECT_0) return record_exit();
      if (until && std::chrono::steady_clock::now() >= *until)
        return std::nullopt;
      serve_waiting_tasks_when_due();
    }
  }

 private:
  // None for a child that runs to its end after an interrupt.
  HANDLE notice_event() const {
    if (!watches_interrupts_) return nullptr;
    return reinterpret_cast<HANDLE>(interrupt_notice());
  }

  std::optional<int> record_exit() {
    DWORD code = 0;
    if (!::GetExitCodeProcess(process_, &code)) fail_last();
    status_ = static_cast<int>(code);
    return status_;
  }

  // The child shares the console and has had the Ctrl+C too: it is ended
  // outright only when it has not ended of its own in time. The pipes are
  // closed first so that it cannot block writing to them.
  [[noreturn]] void stop_after_interrupt() {
    if (!status_) {
      pipes_[0].close();
      pipes_[1].close();
      if (::WaitForSingleObject(process_, 2500) != WAIT_OBJECT_0) {
        end_tree();
        ::WaitForSingleObject(process_, INFINITE);
      }
      record_exit();
    }
    throw child_interrupted();
  }

  // The child and every process it started, a wrapper's FFmpeg included.
  void end_tree() {
    if (!job_ || !::TerminateJobObject(job_, 1))
      ::TerminateProcess(process_, 1);
  }

  child_lifetime lifetime_;
  bool watches_interrupts_;
  HANDLE process_ = nullptr;
  HANDLE job_ = nullptr;
  std::array<output_pipe, 2> pipes_;
  std::optional<int> status_;
};

}  // namespace

// A console program is not stopped by job control.
std::chrono::steady_clock::duration time_stopped() { return {}; }

std::unique_ptr<child_process> spawn_child(const spawn_request& request) {
  if (request.args.empty()) throw child_error("empty command");
  if (request.on_interrupt == interrupt_rule::stop_child &&
      received_interrupt())
    throw child_interrupted();
  const std::string program_path = request.lookup == program_lookup::search_path
                                       ? searched_program(request.args.front())
                                       : request.args.front();
  if (auto reason = refuse_windows_program(program_path)) {
    throw child_error(*reason);
  }
  std::wstring program = wide_from_utf8(program_path);
  std::wstring line = wide_from_utf8(windows_command_line(request.args));

  const DWORD out_buffer_bytes = buffer_bytes_for(request.out_pipe_bytes);
  pipe_pair out;
  pipe_pair err;
  HANDLE input = nullptr;
  handle_set on_failure{
      {&out.read_end, &out.write_end, &err.read_end, &err.write_end, &input}};

  input = open_null(GENERIC_READ);
  if (request.out == child_output::pipe) {
    out = make_pipe(out_buffer_bytes);
  } else if (request.out == child_output::inherit) {
    out.write_end = inherited_output(STD_OUTPUT_HANDLE);
  } else {
    out.write_end = open_null(GENERIC_WRITE);
  }
  if (request.err == child_output::pipe) {
    err = make_pipe(pipe_buffer_bytes);
  } else if (request.err == child_output::inherit) {
    err.write_end = inherited_output(STD_ERROR_HANDLE);
  } else {
    err.write_end = open_null(GENERIC_WRITE);
  }

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES;
  startup.wShowWindow = SW_HIDE;
  startup.hStdInput = input;
  startup.hStdOutput = out.write_end;
  startup.hStdError = err.write_end;

  // The program path goes in as the application name too, so the system
  // neither searches for it nor guesses where it ends in the command line.
  // Started suspended, so that it is in its job before it can start
  // anything of its own. A system that refuses the job (one that allows no
  // nested jobs) still runs the child, which can then only be ended alone.
  HANDLE job = make_job();
  on_failure.held.push_back(&job);
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                        CREATE_SUSPENDED, nullptr, nullptr, &startup, &info)) {
    fail_last();
  }
  if (job && !::AssignProcessToJobObject(job, info.hProcess)) close_handle(job);
  ::ResumeThread(info.hThread);
  ::CloseHandle(info.hThread);
  // Only the child may hold the write ends, so that its exit ends the reads.
  close_handle(out.write_end);
  close_handle(err.write_end);
  close_handle(input);
  try {
    return std::make_unique<win32_child>(
        info.hProcess, job, out.read_end,
        std::min(out_buffer_bytes, max_read_bytes), err.read_end, request);
  } catch (...) {
    if (info.hProcess) {
      if (!job || !::TerminateJobObject(job, 1))
        ::TerminateProcess(info.hProcess, 1);
      ::WaitForSingleObject(info.hProcess, INFINITE);
      ::CloseHandle(info.hProcess);
    }
    throw;
  }
}

}  // namespace brisquel
