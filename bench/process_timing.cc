// process_timing: the time of whole per-file jobs on one video beside the
// time of the bare encode each contains, so the cost of the probes, the
// extraction and the job's own work shows as the difference.
//
//   process_timing FFMPEG VIDEO [ROUNDS]

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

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
  fs::remove(t.log_file);
  set_log_target(t);

  double process_total = 0, encode_total = 0, probe_total = 0;
  for (int round = 1; round <= rounds; ++round) {
    fs::remove(output);
    auto start = std::chrono::steady_clock::now();
    std::optional<outcome> result = process(s, video, nullptr);
    const double process_s = seconds_since(start);
    if (result != outcome::success) {
      std::fprintf(stderr, "process failed; see %s\n", t.log_file.c_str());
      return 1;
    }

    const command cmd =
        encode_command(s, video, last_filter(t.log_file), bare_output);
    start = std::chrono::steady_clock::now();
    encode_result encoded = run_encode(cmd);
    const double encode_s = seconds_since(start);
    fs::remove(bare_output);
    if (encoded.failure || encoded.exit_status != 0) {
      std::fprintf(stderr, "bare encode failed\n");
      return 1;
    }
    start = std::chrono::steady_clock::now();
    const codec_choice codec = probe_codec(s.FFMPEG_PATH, video);
    const double probe_s = seconds_since(start);
    extract_sei_info(s.FFMPEG_PATH, video, codec);
    const double metadata_s = seconds_since(start);
    std::printf(
        "round %d: process %.2f s, bare encode %.2f s, rest %.2f s "
        "(probes and extraction alone %.2f s, probes %.3f s)\n",
        round, process_s, encode_s, process_s - encode_s, metadata_s, probe_s);
    process_total += process_s;
    encode_total += encode_s;
    probe_total += probe_s;
  }
  std::printf(
      "mean: process %.2f s, bare encode %.2f s, rest %.2f s (%.1f%%), "
      "probes %.3f s\n",
      process_total / rounds, encode_total / rounds,
      (process_total - encode_total) / rounds,
      100.0 * (process_total - encode_total) / encode_total,
      probe_total / rounds);
  fs::remove(output);
  return 0;
}
