// The camera name's font chosen for names of distinct characters, from a
// few thousand up to the size of a 538 KB name, over the fonts of this
// machine (the Linux candidates and fontconfig's offer). The time must grow
// with the name's length, not with its square.

#include <benchmark/benchmark.h>

#include <string>

#include "base/text.h"
#include "overlay/fonts.h"

namespace {

// `count` distinct characters of three bytes, then of four.
std::string distinct_name(std::size_t count) {
  std::u32string text;
  for (auto [first, last] : {std::pair<char32_t, char32_t>{0x800, 0xD7FF},
                             {0x10000, 0x3FFFF}})
    for (char32_t c = first; c <= last && text.size() < count; ++c)
      text += c;
  return brisquel::encode_utf8(text);
}

void BM_ChooseNameFont(benchmark::State& state) {
  const std::string name =
      distinct_name(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto chosen = brisquel::choose_name_font(
        name, brisquel::name_font_candidates(brisquel::platform::other, name));
    benchmark::DoNotOptimize(chosen);
  }
  state.counters["name_bytes"] = static_cast<double>(name.size());
  state.SetComplexityN(state.range(0));
}

// 147,000 characters make about 538 KB.
BENCHMARK(BM_ChooseNameFont)
    ->RangeMultiplier(4)
    ->Range(2300, 147000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

}  // namespace

BENCHMARK_MAIN();
