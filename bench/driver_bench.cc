// The run log opens and closes its file for every line, and a selection may
// walk a large tree of recordings: what each costs.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "base/log.h"
#include "driver/selection.h"
#include "tests/test_support.h"

namespace brisquel {
namespace {

namespace fs = std::filesystem;

void BM_LogLine(benchmark::State& state) {
  testing::log_capture cap;
  const std::string msg(static_cast<std::size_t>(state.range(0)), 'x');
  for (auto _ : state) log(msg);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogLine)->Arg(60)->Arg(4000);

// A tree of folders per camera and day, each with a few recordings, their
// outputs and a stray file.
void BM_SelectFolderTree(benchmark::State& state) {
  testing::temp_dir dir;
  const int days = static_cast<int>(state.range(0));
  int videos = 0;
  for (int cam = 0; cam < 4; ++cam) {
    for (int day = 0; day < days; ++day) {
      fs::path d = dir.path() / ("cam" + std::to_string(cam)) /
                   ("day" + std::to_string(day));
      fs::create_directories(d / "with_overlay");
      for (int i = 0; i < 5; ++i) {
        std::string stem = "clip" + std::to_string(i);
        testing::write_file(d / (stem + ".mp4"), "");
        testing::write_file(d / "with_overlay" / (stem + "_overlay.mp4"), "");
        ++videos;
      }
      testing::write_file(d / "index.txt", "");
    }
  }
  settings s;
  testing::log_capture cap;
  for (auto _ : state) {
    auto found = select_videos(s, {"brisquel", dir.path().string()});
    if (static_cast<int>(found.size()) != videos)
      state.SkipWithError("wrong count");
    benchmark::DoNotOptimize(found);
  }
  state.counters["videos"] = videos;
  state.SetItemsProcessed(state.iterations() * videos);
}
BENCHMARK(BM_SelectFolderTree)
    ->Arg(10)
    ->Arg(250)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace brisquel

BENCHMARK_MAIN();
