// The selection's splitting and trimming over arbitrary bytes. Each piece
// must be non-empty, hold no comma and neither begin nor end with white
// space; and the pieces must be exactly the comma-separated fields that
// hold anything but white space, in order, each with only white space
// trimmed from its ends.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "driver/selection.h"
#include "base/text.h"
#include "fuzz/fuzz_support.h"

namespace {

using brisquel::fuzz::check;
using brisquel::fuzz::hex;

bool white(const brisquel::fuzz::utf8_unit& u) {
  return u.valid && brisquel::is_white_space(u.code_point);
}

// The field without its white space at both ends. Bytes that are not UTF-8
// are not white space.
std::string_view trimmed(std::string_view field) {
  auto units = brisquel::fuzz::utf8_units(field);
  std::size_t first = 0, last = units.size();
  while (first < last && white(units[first])) ++first;
  while (last > first && white(units[last - 1])) --last;
  if (first == last) return {};
  std::size_t begin = units[first].offset;
  std::size_t end = units[last - 1].offset + units[last - 1].length;
  return field.substr(begin, end - begin);
}

bool starts_or_ends_with_white_space(std::string_view piece) {
  auto units = brisquel::fuzz::utf8_units(piece);
  return !units.empty() && (white(units.front()) || white(units.back()));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  brisquel::fuzz::quiet_log();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> pieces = brisquel::split_selection(input);

  // Each check over all pieces at once: the detail is formed per check.
  const auto bad_piece =
      std::find_if(pieces.begin(), pieces.end(), [](const std::string& p) {
        return p.empty() || p.find(',') != std::string::npos ||
               starts_or_ends_with_white_space(p);
      });
  check(bad_piece == pieces.end(),
        "no piece is empty, holds a comma, or begins or ends with white space",
        bad_piece == pieces.end() ? "" : hex(*bad_piece));

  std::vector<std::string_view> expected;
  for (std::size_t begin = 0;;) {
    std::size_t comma = input.find(',', begin);
    std::string_view field = input.substr(
        begin, comma == std::string_view::npos ? comma : comma - begin);
    std::string_view t = trimmed(field);
    if (!t.empty()) expected.push_back(t);
    if (comma == std::string_view::npos) break;
    begin = comma + 1;
  }
  check(pieces.size() == expected.size(), "one piece per non-blank field",
        hex(input));
  check(std::equal(pieces.begin(), pieces.end(), expected.begin()),
        "each piece is its field trimmed", hex(input));
  return 0;
}
