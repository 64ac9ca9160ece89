/*
 * Gives fuzz targets a strict UTF-8 decoder, tests built on it, and a way to end the process with
 * a message. Text is cut in one place: decode_at judges a single sequence, utf8_units calls it
 * from one position after another, and the filtering and yes-or-no functions walk the resulting
 * units.
 */
#include "fuzz/fuzz_support.h"

#include <cstdio>
#include <cstdlib>

#include "base/log.h"
#include "base/text.h"

namespace brisquel::fuzz {
namespace {

bool continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Length and value of the well-formed sequence at `pos`, or 0: the table of
// well-formed byte sequences of the Unicode standard (no overlong forms, no
// surrogates, nothing above U+10FFFF).
std::size_t decode_at(std::string_view s, std::size_t pos, char32_t& cp) {
  // Yields -1 past the end, which no real byte equals, so a cut-off sequence fails the range tests
  // below. `pos` itself must lie inside `s`, since -1 as b0 would take the ASCII branch.
  auto at = [&](std::size_t i) -> int {
    return pos + i < s.size() ? static_cast<unsigned char>(s[pos + i]) : -1;
  };
  int b0 = at(0);
  if (b0 < 0x80) {
    cp = static_cast<char32_t>(b0);
    return 1;
  }
  int b1 = at(1);
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    if (b1 < 0 || !continuation(b1)) return 0;
    cp = static_cast<char32_t>(((b0 & 0x1F) << 6) | (b1 & 0x3F));
    return 2;
  }
  // Four lead bytes narrow the second byte's range. ED A0 80 would decode to the surrogate U+D800,
  // but A0 is above 0x9F, so it is refused.
  int lo = 0x80, hi = 0xBF;
  if (b0 == 0xE0) lo = 0xA0;
  if (b0 == 0xED) hi = 0x9F;
  if (b0 == 0xF0) lo = 0x90;
  if (b0 == 0xF4) hi = 0x8F;
  if (b1 < lo || b1 > hi) return 0;
  int b2 = at(2);
  if (b2 < 0 || !continuation(b2)) return 0;
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    cp = static_cast<char32_t>(((b0 & 0x0F) << 12) | ((b1 & 0x3F) << 6) |
                               (b2 & 0x3F));
    return 3;
  }
  int b3 = at(3);
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (b3 < 0 || !continuation(b3)) return 0;
    cp = static_cast<char32_t>(((b0 & 0x07) << 18) | ((b1 & 0x3F) << 12) |
                               ((b2 & 0x3F) << 6) | (b3 & 0x3F));
    return 4;
  }
  return 0;
}

}  // namespace

void check(bool ok, std::string_view what, std::string_view detail) {
  if (ok) return;
  std::fprintf(stderr, "check failed: %.*s\n", static_cast<int>(what.size()),
               what.data());
  if (!detail.empty())
    std::fprintf(stderr, "  %.*s\n", static_cast<int>(detail.size()),
                 detail.data());
  std::abort();
}

void quiet_log() {
  log_target target;
  target.log_file = "/dev/null";
  target.fallback_file = "/dev/null";
  set_log_target(target);
}

std::vector<utf8_unit> utf8_units(std::string_view bytes) {
  std::vector<utf8_unit> out;
  for (std::size_t pos = 0; pos < bytes.size();) {
    char32_t cp = 0;
    std::size_t n = decode_at(bytes, pos, cp);
    if (n == 0)
      out.push_back({false, 0, pos, 1});
    else
      out.push_back({true, cp, pos, n});
    // An ill-formed byte still advances by one, so the loop ends on any input and the units cover
    // the bytes without gaps.
    pos += n == 0 ? 1 : n;
  }
  return out;
}

std::vector<utf8_unit> utf8_chars(std::string_view bytes) {
  std::vector<utf8_unit> out;
  for (const utf8_unit& u : utf8_units(bytes))
    if (u.valid) out.push_back(u);
  return out;
}

bool is_utf8(std::string_view bytes) {
  for (const utf8_unit& u : utf8_units(bytes))
    if (!u.valid) return false;
  return true;
}

bool all_printable(std::string_view bytes) {
  for (const utf8_unit& u : utf8_chars(bytes))
    if (!is_printable(u.code_point)) return false;
  return true;
}

std::string hex(std::string_view bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  // Taking each byte as unsigned char keeps b >> 4 within 0 to 15; a negative char would index
  // before the table.
  for (unsigned char b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

}  // namespace brisquel::fuzz
