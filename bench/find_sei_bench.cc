// find_sei over 1.1 MB of real H.264 and HEVC stream bytes without a camera
// record, beside glibc memmem searching the same buffer for one of the two
// patterns. The streams are made with FFmpeg when the benchmark starts.

#include <benchmark/benchmark.h>
#include <string.h>

#include <cstdio>
#include <cstdlib>
#include <map>

#include "metadata/sei.h"
#include "tests/test_support.h"
#include "tools/test_video.h"

namespace {

using brisquel::test_video::bytes;
using brisquel::test_video::video_codec;

constexpr std::size_t buffer_bytes = 1100000;

// Copied-out streams of the test pattern at 640x360, repeated where needed
// to fill the buffer.
const bytes& stream(video_codec codec) {
  static std::map<video_codec, bytes> made;
  auto found = made.find(codec);
  if (found != made.end()) return found->second;
  brisquel::testing::temp_dir dir;
  namespace tv = brisquel::test_video;
  tv::video_options o;
  o.ffmpeg = tv::configured_ffmpeg();
  o.output = dir.path() / "bench.mp4";
  o.codec = codec;
  o.width = 640;
  o.height = 360;
  o.duration_s = 20;
  o.placement = tv::record_placement::none;
  tv::make_video(o);
  bytes s = tv::copy_out_stream(o.ffmpeg, o.output, codec);
  if (s.empty()) {
    std::fprintf(stderr, "no stream from FFmpeg\n");
    std::exit(1);
  }
  bytes buffer;
  while (buffer.size() < buffer_bytes) {
    buffer.insert(buffer.end(), s.begin(),
                  s.begin() + static_cast<std::ptrdiff_t>(std::min(
                                  s.size(), buffer_bytes - buffer.size())));
  }
  return made[codec] = std::move(buffer);
}

void find_sei(benchmark::State& state, video_codec codec) {
  const bytes& data = stream(codec);
  for (auto _ : state) {
    auto r = brisquel::find_sei(data);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(data.size()));
}

// Every occurrence of one pattern, each search restarting one byte after
// the last find, as find_sei's restart does.
void memmem_one_pattern(benchmark::State& state, video_codec codec) {
  const bytes& data = stream(codec);
  static constexpr unsigned char h264_pattern[] = {0, 0, 0, 1, 0x06, 0x05};
  static constexpr unsigned char hevc_pattern[] = {0,    0,    0,   1,
                                                   0x4E, 0x01, 0x05};
  const unsigned char* pattern =
      codec == video_codec::h264 ? h264_pattern : hevc_pattern;
  const std::size_t pattern_size =
      codec == video_codec::h264 ? sizeof h264_pattern : sizeof hevc_pattern;
  for (auto _ : state) {
    std::size_t from = 0;
    std::size_t hits = 0;
    while (const void* p = memmem(data.data() + from, data.size() - from,
                                  pattern, pattern_size)) {
      ++hits;
      from = static_cast<std::size_t>(static_cast<const std::uint8_t*>(p) -
                                      data.data()) +
             1;
    }
    benchmark::DoNotOptimize(hits);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(data.size()));
}

BENCHMARK_CAPTURE(find_sei, h264, video_codec::h264);
BENCHMARK_CAPTURE(memmem_one_pattern, h264, video_codec::h264);
BENCHMARK_CAPTURE(find_sei, hevc, video_codec::hevc);
BENCHMARK_CAPTURE(memmem_one_pattern, hevc, video_codec::hevc);

}  // namespace

BENCHMARK_MAIN();
