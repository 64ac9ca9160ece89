// Stands in for FFmpeg in the fault tests, for what the real one cannot be
// made to do on demand. It reads what to do from the file beside it named
// like itself plus ".faults", one "step=behaviour" line per step:
//
//   real=PATH          the real FFmpeg, run for every step set to "real"
//   probe=BEHAVIOUR    a codec probe (the extraction's arguments, standard
//                      error a pipe)
//   extract=BEHAVIOUR  the stream extraction (standard error the null
//                      device)
//   encode=BEHAVIOUR   the encode (its arguments hold "-vf")
//   listing=BEHAVIOUR  the report's listing of the video and its copy (two
//                      inputs)
//   only=TEXT          the faults apply only to calls with an argument
//                      that holds TEXT; the others run the real FFmpeg
//
// Behaviours: real (the default), hang (wait until killed), garbage
// (256 KiB of noise on standard output, exit 0), nothing (exit 0 without
// output), silent-fail (exit 1 without output), crash (write 4 KiB of
// noise, then die of SIGSEGV), killed (encode: write the start of the
// output file, then die of SIGKILL), vanish (delete this program, then run
// the real FFmpeg for the step), busy (use two seconds of processor time,
// which a stopped process does not use, then run the real FFmpeg for the
// step). A death by signal leaves no core file, so that any core is the
// caller's. Each call appends its arguments, one per
// line, and an empty line to the file named like itself plus ".calls".

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

std::map<std::string, std::string> read_faults(const std::string& self) {
  std::map<std::string, std::string> faults;
  std::ifstream in(self + ".faults");
  std::string line;
  while (std::getline(in, line)) {
    auto eq = line.find('=');
    if (eq != std::string::npos)
      faults[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return faults;
}

void write_noise(std::FILE* to, std::size_t bytes) {
  unsigned state = 12345;
  std::vector<unsigned char> buf(bytes);
  for (auto& b : buf) {
    state = state * 1103515245u + 12345u;
    b = static_cast<unsigned char>(state >> 16);
  }
  std::fwrite(buf.data(), 1, buf.size(), to);
  std::fflush(to);
}

[[noreturn]] void die_of(int sig) {
  const rlimit none{0, 0};
  ::setrlimit(RLIMIT_CORE, &none);
  ::signal(sig, SIG_DFL);
  ::raise(sig);
  ::_exit(127);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string self = argv[0];
  std::vector<std::string> args(argv + 1, argv + argc);
  {
    std::ofstream calls(self + ".calls", std::ios::app);
    for (const std::string& a : args) calls << a << '\n';
    calls << '\n';
  }

  struct stat err_stat {};
  std::string step =
      ::fstat(STDERR_FILENO, &err_stat) == 0 && S_ISFIFO(err_stat.st_mode)
          ? "probe"
          : "extract";
  int inputs = 0;
  for (const std::string& a : args) {
    if (a == "-vf") step = "encode";
    if (a == "-i") ++inputs;
  }
  if (inputs == 2) step = "listing";
  std::map<std::string, std::string> faults = read_faults(self);
  bool applies = true;
  if (faults.count("only")) {
    applies = false;
    for (const std::string& a : args)
      if (a.find(faults["only"]) != std::string::npos) applies = true;
  }
  const std::string behaviour =
      applies && faults.count(step) ? faults[step] : std::string("real");

  if (behaviour == "hang") {
    for (;;) ::pause();
  }
  if (behaviour == "garbage") {
    write_noise(stdout, 256 * 1024);
    return 0;
  }
  if (behaviour == "nothing") return 0;
  if (behaviour == "silent-fail") return 1;
  if (behaviour == "crash") {
    write_noise(stdout, 4096);
    die_of(SIGSEGV);
  }
  if (behaviour == "killed" && !args.empty()) {
    std::string out = args.back();
    if (out.rfind("file:", 0) == 0) out = out.substr(5);
    if (std::FILE* f = std::fopen(out.c_str(), "wb")) {
      write_noise(f, 64 * 1024);
      std::fclose(f);
    }
    die_of(SIGKILL);
  }
  if (behaviour == "vanish") std::remove(self.c_str());
  if (behaviour == "busy") {
    timespec used{};
    do {
      ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used);
    } while (used.tv_sec < 2);
  }

  const std::string real = faults["real"];
  std::vector<char*> real_argv{const_cast<char*>(real.c_str())};
  for (std::string& a : args) real_argv.push_back(a.data());
  real_argv.push_back(nullptr);
  ::execv(real.c_str(), real_argv.data());
  std::perror("stand_in_ffmpeg: exec");
  return 126;
}
