// process_timing: the time of whole per-file jobs on one video beside the
// time of each step they contain, run alone: the codec probes, the
// extraction and the bare encode; what is left is the job's own work.
//
//   process_timing FFMPEG VIDEO [ROUNDS]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/log.h"
#include "ffmpeg/ffmpeg_runs.h"
#include "metadata/extract.h"
#include "overlay/job.h"

namespace {

namespace fs = std::filesystem;
using namespace brisquel;

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
      .count();
}

// Sorts its own copy, so the caller's times keep their round order. Needs at least one value; an
// even count averages the middle two, so 1, 2, 4, 9 gives 3.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Keeps overwriting vf, so the latest matching line wins. The log grows over the rounds, which
// makes that the filter of the job that ran last; without a match the result is empty.
std::string last_filter(const fs::path& log_file) {
  std::ifstream in(log_file);
  std::string line, vf;
  const std::string key = "] Video filter: ";
  while (std::getline(in, line)) {
    std::size_t at = line.find(key);
    if (at != std::string::npos) vf = line.substr(at + key.size());
  }
  return vf;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: process_timing FFMPEG VIDEO [ROUNDS]\n");
    return 2;
  }
  settings s;
  s.plat = host_platform();
  s.FFMPEG_PATH = argv[1];
  const fs::path video = fs::absolute(argv[2]);
  const int rounds = argc > 3 ? std::stoi(argv[3]) : 3;
  const fs::path folder = video.parent_path() / "with_overlay";
  const fs::path output = folder / (video.stem().string() + "_overlay.mp4");
  const fs::path bare_output = folder / "bare_encode.mp4.part";

  log_target t;
  t.plat = s.plat;
  t.log_file = fs::temp_directory_path() / "process_timing_log.txt";
  // A log left by an earlier run could otherwise supply last_filter with a stale line.
  fs::remove(t.log_file);
  set_log_target(t);

  std::vector<double> process_s, probe_s, extraction_s, encode_s;
  for (int round = 1; round <= rounds; ++round) {
    // Each round starts without the previous round's output; removing a file that does not exist
    // is no error.
    fs::remove(output);
    auto start = std::chrono::steady_clock::now();
    std::optional<outcome> result = process(s, video, nullptr);
    process_s.push_back(seconds_since(start));
    // An empty optional also differs from success, so a job without an outcome stops the benchmark
    // too.
    if (result != outcome::success) {
      std::fprintf(stderr, "process failed; see %s\n", t.log_file.c_str());
      return 1;
    }

    start = std::chrono::steady_clock::now();
    const codec_choice codec = probe_codec(s.FFMPEG_PATH, video);
    probe_s.push_back(seconds_since(start));
    start = std::chrono::steady_clock::now();
    // Nothing reads the timeline afterwards; only the time of the call is kept.
    record_timeline timeline;
    extract_sei_info(s.FFMPEG_PATH, video, codec, nullptr, &timeline);
    extraction_s.push_back(seconds_since(start));

    // Depends on the job above having logged its filter in this round, so the bare encode draws
    // the same overlay. The command is built before the clock restarts, which keeps reading the
    // log out of the encode's time.
    const command cmd =
        encode_command(s, video, last_filter(t.log_file), bare_output);
    start = std::chrono::steady_clock::now();
    encode_result encoded = run_encode(cmd);
    encode_s.push_back(seconds_since(start));
    // Comes before the failure check, so a failed encode leaves no partial file behind.
    fs::remove(bare_output);
    if (encoded.failure || encoded.exit_status != 0) {
      std::fprintf(stderr, "bare encode failed\n");
      return 1;
    }
    std::printf(
        "round %d: process %.3f s; alone: probe %.3f s, extraction %.3f s, "
        "encode %.3f s\n",
        round, process_s.back(), probe_s.back(), extraction_s.back(),
        encode_s.back());
  }
  const double process_m = median(process_s), probe_m = median(probe_s),
               extraction_m = median(extraction_s), encode_m = median(encode_s);
  // The rest is a difference of medians, not a median of differences: 10 s for the job with 0.5,
  // 1.5 and 7 s for the steps leaves 1 s. Noise between rounds can push a small rest below zero.
  std::printf(
      "median of %d: process %.3f s; probe %.3f s, extraction %.3f s, "
      "encode %.3f s, the rest %.3f s\n",
      rounds, process_m, probe_m, extraction_m, encode_m,
      process_m - probe_m - extraction_m - encode_m);
  fs::remove(output);
  return 0;
}
