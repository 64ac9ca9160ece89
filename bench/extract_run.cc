// Runs one extraction over a video and reports what its read loop did and
// this process's peak memory, for bench/extraction.sh.
//
//   extract_run FFMPEG VIDEO h264|hevc

#include <sys/resource.h>

#include <cstdio>
#include <string>

#include "base/log.h"
#include "metadata/extract.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: extract_run FFMPEG VIDEO h264|hevc\n");
    return 2;
  }
  std::string codec = argv[3];
  brisquel::codec_choice choice{codec + "_mp4toannexb", codec};
  brisquel::log_target quiet;
  quiet.log_file = "/dev/null";
  brisquel::set_log_target(quiet);

  brisquel::extraction_counts counts;
  // As the job runs it: the packets' times listed too.
  brisquel::record_timeline timeline;
  auto record =
      brisquel::extract_sei_info(argv[1], argv[2], choice, &counts, &timeline);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf(
      "record=%s chunks=%llu stream_bytes=%llu scanned_bytes=%llu "
      "scanned_per_stream_byte=%.4f peak_rss_kib=%ld\n",
      record ? record->camera_name.c_str() : "(none)",
      static_cast<unsigned long long>(counts.chunk_count),
      static_cast<unsigned long long>(counts.stream_bytes),
      static_cast<unsigned long long>(counts.scanned_bytes),
      counts.stream_bytes
          ? static_cast<double>(counts.scanned_bytes) / counts.stream_bytes
          : 0.0,
      usage.ru_maxrss);
  return 0;
}
