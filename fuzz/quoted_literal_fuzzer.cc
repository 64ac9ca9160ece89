// The argument rendering of the "Arguments received:" line over arbitrary
// bytes. A reader of the rendering (quotes, backslash escapes, \x \u \U, and
// \udcXX for a byte that is not UTF-8) must get back the input's bytes
// exactly; the rendering itself must be UTF-8 of printable characters, in
// the quotes that the text calls for, with no bare closing quote inside.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/text.h"
#include "fuzz/fuzz_support.h"

namespace {

using brisquel::fuzz::check;
using brisquel::fuzz::hex;

std::optional<unsigned long> hex_value(std::string_view s, std::size_t pos,
                                       std::size_t digits) {
  if (pos + digits > s.size()) return std::nullopt;
  unsigned long v = 0;
  for (std::size_t i = pos; i < pos + digits; ++i) {
    char c = s[i];
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else
      return std::nullopt;  // the rendering writes lowercase digits only
    v = v * 16 + static_cast<unsigned long>(d);
  }
  return v;
}

// Reads a rendered literal back to bytes; nothing when it is malformed.
std::optional<std::string> read_literal(std::string_view r) {
  if (r.size() < 2) return std::nullopt;
  char quote = r.front();
  if ((quote != '\'' && quote != '"') || r.back() != quote) return std::nullopt;
  std::string_view body = r.substr(1, r.size() - 2);
  std::string out;
  for (std::size_t i = 0; i < body.size();) {
    char c = body[i];
    if (c == quote) return std::nullopt;  // a bare quote would end it early
    if (c != '\\') {
      out += c;
      ++i;
      continue;
    }
    if (i + 1 >= body.size()) return std::nullopt;
    char e = body[i + 1];
    std::size_t digits = 0;
    switch (e) {
      case '\\':
      case '\'':
      case '"':
        out += e;
        i += 2;
        continue;
      case 't':
        out += '\t';
        i += 2;
        continue;
      case 'n':
        out += '\n';
        i += 2;
        continue;
      case 'r':
        out += '\r';
        i += 2;
        continue;
      case 'x':
        digits = 2;
        break;
      case 'u':
        digits = 4;
        break;
      case 'U':
        digits = 8;
        break;
      default:
        return std::nullopt;
    }
    std::optional<unsigned long> v = hex_value(body, i + 2, digits);
    if (!v) return std::nullopt;
    if (*v >= 0xDC80 && *v <= 0xDCFF) {
      out += static_cast<char>(*v - 0xDC00);  // a byte that was not UTF-8
    } else {
      if (*v > 0x10FFFF || (*v >= 0xD800 && *v <= 0xDFFF)) return std::nullopt;
      out +=
          brisquel::encode_utf8(std::u32string(1, static_cast<char32_t>(*v)));
    }
    i += 2 + digits;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  brisquel::fuzz::quiet_log();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string rendered = brisquel::quoted_literal(input);

  check(brisquel::fuzz::is_utf8(rendered), "rendering is UTF-8", hex(rendered));
  check(brisquel::fuzz::all_printable(rendered), "rendering is printable",
        hex(rendered));

  bool single = input.find('\'') != std::string_view::npos;
  bool dbl = input.find('"') != std::string_view::npos;
  check(rendered.front() == (single && !dbl ? '"' : '\''),
        "quotes chosen by the text", rendered);

  std::optional<std::string> back = read_literal(rendered);
  check(back.has_value(), "rendering reads back", rendered);
  check(*back == input, "rendering reads back to the input bytes",
        hex(input) + " -> " + rendered);
  return 0;
}
