// The camera name cleaning over arbitrary bytes. The result must be UTF-8
// of printable characters only, made of the input's own well-formed
// characters in their order, and trimmed: white space can stand at an end
// only as an ordinary space whose outer neighbour in the input was a
// character removed after the trimming (a control character, say).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "fuzz/fuzz_support.h"

namespace {

using brisquel::fuzz::check;
using brisquel::fuzz::hex;
using brisquel::fuzz::utf8_unit;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  brisquel::fuzz::quiet_log();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string name = brisquel::clean_camera_name(input);

  check(brisquel::fuzz::is_utf8(name), "output is UTF-8", hex(name));
  std::vector<utf8_unit> out = brisquel::fuzz::utf8_chars(name);
  check(brisquel::fuzz::all_printable(name), "output is printable", hex(name));

  // The input's characters once trimmed, and those of them that stay.
  std::vector<utf8_unit> in = brisquel::fuzz::utf8_chars(input);
  std::size_t begin = 0, end = in.size();
  while (begin < end && brisquel::is_white_space(in[begin].code_point)) ++begin;
  while (end > begin && brisquel::is_white_space(in[end - 1].code_point)) --end;
  std::u32string expected;
  for (std::size_t i = begin; i < end; ++i)
    if (brisquel::is_printable(in[i].code_point)) expected += in[i].code_point;
  std::u32string got;
  for (const utf8_unit& c : out) got += c.code_point;
  check(got == expected,
        "output is the trimmed input's printable characters in order",
        hex(input) + " -> " + hex(name));

  if (!out.empty()) {
    if (brisquel::is_white_space(out.front().code_point))
      check(out.front().code_point == U' ' &&
                !brisquel::is_printable(in[begin].code_point),
            "a leading space only after a removed character", hex(input));
    if (brisquel::is_white_space(out.back().code_point))
      check(out.back().code_point == U' ' &&
                !brisquel::is_printable(in[end - 1].code_point),
            "a trailing space only before a removed character", hex(input));
  }
  return 0;
}
