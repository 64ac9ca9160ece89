// A small child program for the child-process tests: it shows the behaviours
// the real FFmpeg cannot be made to show on demand (a hang, heavy output on
// both streams at once, a given exit code).
//
//   child_helper spew OUT_KIB ERR_KIB  interleaves OUT_KIB KiB on standard
//                                      output with ERR_KIB KiB on standard
//                                      error, in 1 KiB pieces; byte i of each
//                                      stream is i % 251
//   child_helper sleep MS              sleeps, then writes "awake" on stdout
//   child_helper spew-sleep OUT_KIB MS writes OUT_KIB KiB on standard output,
//                                      then sleeps
//   child_helper exit CODE             exits with CODE
//   child_helper stdin                 reads standard input to its end and
//                                      writes the number of bytes read
//   child_helper args ARG...           writes each argument followed by a
//                                      zero byte on standard output
//   child_helper stderr HEX            writes the bytes HEX on standard error
//   child_helper pipe-size OUT_KIB     writes the buffer size of the pipe
//                                      on its standard output in decimal and
//                                      a newline, then spews OUT_KIB KiB
//                                      there; "none" for the size where the
//                                      system cannot tell
//   child_helper grandchild MS         starts "child_helper sleep MS" as a
//                                      child of its own, as a wrapper
//                                      script that does not exec starts
//                                      FFmpeg, writes that child's process
//                                      id and a newline, and waits for it
//   child_helper startup               (Windows) writes the start-up
//                                      information's dwFlags and wShowWindow
//                                      as "FLAGS SHOW" in hexadecimal

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

void write_piece(std::FILE* f, std::size_t& index, std::size_t size) {
  std::vector<unsigned char> piece(size);
  for (auto& b : piece) b = static_cast<unsigned char>(index++ % 251);
  std::fwrite(piece.data(), 1, piece.size(), f);
}

int spew(long out_kib, long err_kib) {
  std::size_t out_index = 0;
  std::size_t err_index = 0;
  while (out_kib > 0 || err_kib > 0) {
    if (out_kib > 0) {
      write_piece(stdout, out_index, 1024);
      std::fflush(stdout);
      --out_kib;
    }
    if (err_kib > 0) {
      write_piece(stderr, err_index, 1024);
      std::fflush(stderr);
      --err_kib;
    }
  }
  return 0;
}

std::string stdout_pipe_size() {
#ifdef _WIN32
  DWORD in_bytes = 0;
  if (GetNamedPipeInfo(GetStdHandle(STD_OUTPUT_HANDLE), nullptr, nullptr,
                       &in_bytes, nullptr)) {
    return std::to_string(in_bytes);
  }
#elif defined(F_GETPIPE_SZ)
  int bytes = fcntl(STDOUT_FILENO, F_GETPIPE_SZ);
  if (bytes > 0) return std::to_string(bytes);
#endif
  return "none";
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

#ifdef _WIN32
int run_grandchild(const char* ms) {
  wchar_t self[MAX_PATH];
  if (GetModuleFileNameW(nullptr, self, MAX_PATH) == 0) return 3;
  std::wstring line = L"\"" + std::wstring(self) + L"\" sleep ";
  for (const char* c = ms; *c != '\0'; ++c) line += static_cast<wchar_t>(*c);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(self, line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      nullptr, &startup, &info))
    return 3;
  std::printf("%lu\n", static_cast<unsigned long>(info.dwProcessId));
  std::fflush(stdout);
  WaitForSingleObject(info.hProcess, INFINITE);
  return 0;
}
#else
int run_grandchild(const char* self, const char* ms) {
  const pid_t pid = fork();
  if (pid == 0) {
    execl(self, self, "sleep", ms, static_cast<char*>(nullptr));
    _exit(3);
  }
  if (pid < 0) return 3;
  std::printf("%ld\n", static_cast<long>(pid));
  std::fflush(stdout);
  int status = 0;
  waitpid(pid, &status, 0);
  return 0;
}
#endif

}  // namespace

int helper_main(int argc, char** argv) {
#ifdef _WIN32
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#endif
  if (argc < 2) return 2;
  std::string mode = argv[1];
  if (mode == "spew" && argc == 4) {
    return spew(std::atol(argv[2]), std::atol(argv[3]));
  }
  if (mode == "sleep" && argc == 3) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(argv[2])));
    std::fputs("awake", stdout);
    return 0;
  }
  if (mode == "spew-sleep" && argc == 4) {
    spew(std::atol(argv[2]), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(argv[3])));
    return 0;
  }
  if (mode == "pipe-size" && argc == 3) {
    std::printf("%s\n", stdout_pipe_size().c_str());
    std::fflush(stdout);
    return spew(std::atol(argv[2]), 0);
  }
  if (mode == "exit" && argc == 3) return std::atoi(argv[2]);
  if (mode == "grandchild" && argc == 3) {
#ifdef _WIN32
    return run_grandchild(argv[2]);
#else
    return run_grandchild(argv[0], argv[2]);
#endif
  }
  if (mode == "stdin") {
    std::size_t total = 0;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0) total += n;
    std::printf("%zu", total);
    return 0;
  }
  if (mode == "args") {
    for (int i = 2; i < argc; ++i) {
      std::fwrite(argv[i], 1, std::strlen(argv[i]) + 1, stdout);
    }
    return 0;
  }
#ifdef _WIN32
  if (mode == "startup") {
    STARTUPINFOW info{};
    info.cb = sizeof info;
    GetStartupInfoW(&info);
    std::printf("%lx %x", static_cast<unsigned long>(info.dwFlags),
                static_cast<unsigned>(info.wShowWindow));
    return 0;
  }
#endif
  if (mode == "stderr" && argc == 3) {
    std::string hex = argv[2];
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
      int hi = hex_value(hex[i]);
      int lo = hex_value(hex[i + 1]);
      if (hi < 0 || lo < 0) return 2;
      std::fputc(hi * 16 + lo, stderr);
    }
    return 0;
  }
  return 2;
}

#ifdef _WIN32
// The narrow argv of a Windows program is in the ANSI code page, which loses
// non-ASCII characters: read the arguments wide and pass them on as UTF-8.
int wmain(int argc, wchar_t** wargv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) {
    int size = WideCharToMultiByte(CP_UTF8, 0, wargv[i], -1, nullptr, 0,
                                   nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wargv[i], -1, utf8.data(), size, nullptr,
                        nullptr);
    utf8.resize(std::strlen(utf8.c_str()));
    args.push_back(std::move(utf8));
  }
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return helper_main(argc, argv.data());
}
#else
int main(int argc, char** argv) { return helper_main(argc, argv); }
#endif
