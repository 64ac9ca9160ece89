/*
 * Converts text between UTF-8 and code points, classifies characters through utf8proc's property
 * table, and builds trimming, cleaning and quoting on top of both. The functions that read UTF-8
 * share one decoder, which reports a byte length even for ill-formed input, so each caller decides
 * whether to drop, keep or escape those bytes. Nothing is remembered between calls. The line-end
 * and locale helpers work on plain bytes and need no decoding.
 */
#include "base/text.h"

#include <utf8proc.h>

#include <cstdint>
#include <vector>

namespace brisquel {
namespace {

// One step of UTF-8 decoding: a code point, or an ill-formed sequence whose
// `length` bytes are its maximal subpart (the bytes that could still have
// begun a well-formed sequence), at least one.
struct decoded {
  char32_t code_point = 0;
  std::size_t length = 1;
  bool valid = false;
};

// `pos` must lie below s.size(), because the first byte is read without a check. Callers advance
// by the returned length, which is never 0, so their loops end. ED A0 80 shows the
// resynchronising: ED lowers hi to 0x9F, A0 fails with length 1, and then A0 and 80 each fail as
// lead bytes.
decoded decode_one(std::string_view s, std::size_t pos) {
  auto byte = [&](std::size_t i) -> unsigned {
    // Where char is signed, a byte from 0x80 up would otherwise widen to a huge value and miss
    // every range below.
    return static_cast<unsigned char>(s[pos + i]);
  };
  unsigned b0 = byte(0);
  if (b0 < 0x80) return {b0, 1, true};

  std::size_t need;
  unsigned lo = 0x80, hi = 0xBF;  // range of the second byte
  char32_t cp;
  // C0 and C1 could begin only overlong forms of ASCII, so they end in the last branch with stray
  // continuation bytes and F5 to FF.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;  // no overlong forms
    if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return {0, 1, false};
  }

  std::size_t i = 1;
  for (; i <= need; ++i) {
    // A sequence cut off by the end of the text has i bytes accepted so far, and those become its
    // length.
    if (pos + i >= s.size()) return {0, i, false};
    unsigned b = byte(i);
    unsigned first = i == 1 ? lo : 0x80, last = i == 1 ? hi : 0xBF;
    if (b < first || b > last) return {0, i, false};
    // Each continuation byte adds six bits: C3 A9 starts with cp = 3 and gives (3 << 6) | 0x29 =
    // 0xE9.
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, i, true};
}

// Callers rule out values above 0x10FFFF first, so the cast to a signed type cannot turn negative.
const utf8proc_property_t* properties(char32_t c) {
  return utf8proc_get_property(static_cast<utf8proc_int32_t>(c));
}

// Writes the highest digit first and pads with zeros; bits above `digits` * 4 are lost, so the
// caller picks a width that holds the value.
void append_hex(std::string& out, char32_t value, int digits) {
  static const char hex[] = "0123456789abcdef";
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
    out += hex[(value >> shift) & 0xF];
}

}  // namespace

std::u32string decode_utf8(std::string_view bytes) {
  std::u32string out;
  // A code point takes at least one byte, so this is enough room for any input.
  out.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) {
    decoded d = decode_one(bytes, pos);
    if (d.valid) out += d.code_point;
    pos += d.length;
  }
  return out;
}

std::string encode_utf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      // U+20AC, for example, splits into 2, 2 and 0x2C, giving E2 82 AC.
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

bool is_white_space(char32_t c) {
  if (c > 0x10FFFF) return false;
  const utf8proc_property_t* p = properties(c);
  return p->category == UTF8PROC_CATEGORY_ZS ||
         p->bidi_class == UTF8PROC_BIDI_CLASS_WS ||
         p->bidi_class == UTF8PROC_BIDI_CLASS_B ||
         p->bidi_class == UTF8PROC_BIDI_CLASS_S;
}

int display_width(char32_t c) {
  // Whatever is_printable rejects takes no column, and utf8proc is not asked about it.
  if (c > 0x10FFFF || !is_printable(c)) return 0;
  return utf8proc_charwidth(static_cast<utf8proc_int32_t>(c));
}

bool is_printable(char32_t c) {
  // U+0020 has category Zs, which the switch refuses, so it must be accepted before that.
  if (c == U' ') return true;
  if (c > 0x10FFFF) return false;
  switch (properties(c)->category) {
    case UTF8PROC_CATEGORY_CC:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_CS:
    case UTF8PROC_CATEGORY_CO:
    case UTF8PROC_CATEGORY_CN:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
    case UTF8PROC_CATEGORY_ZS:
      return false;
    default:
      return true;
  }
}

std::vector<std::size_t> character_ends(std::u32string_view text) {
  std::vector<std::size_t> ends;
  // Carried from pair to pair, since some breaks depend on more than two neighbours: four regional
  // indicators in a row form two flags and give the ends 2 and 4.
  utf8proc_int32_t state = 0;
  for (std::size_t i = 1; i < text.size(); ++i)
    if (utf8proc_grapheme_break_stateful(
            static_cast<utf8proc_int32_t>(text[i - 1]),
            static_cast<utf8proc_int32_t>(text[i]), &state))
      ends.push_back(i);
  // The loop finds only inner breaks, so the final end is added here; an empty text yields no ends
  // at all.
  if (!text.empty()) ends.push_back(text.size());
  return ends;
}

std::string trim_white_space(std::string_view utf8) {
  // Trims by code point but keeps every byte in between as it stands, so a
  // path holding bytes that are not UTF-8 survives the trim unchanged.
  std::size_t begin = utf8.size(), end = 0;
  for (std::size_t pos = 0; pos < utf8.size();) {
    decoded d = decode_one(utf8, pos);
    // An ill-formed sequence counts as content, so it stops the trimming just as a letter does.
    if (!d.valid || !is_white_space(d.code_point)) {
      // begin == utf8.size() means that no content has been seen yet; pos stays below that size,
      // so the two cannot be confused. " a b " ends with begin 1 and end 4.
      if (begin == utf8.size()) begin = pos;
      end = pos + d.length;
    }
    pos += d.length;
  }
  // Empty or all-blank text leaves begin at the size and end at 0.
  if (begin >= end) return {};
  return std::string(utf8.substr(begin, end - begin));
}

// Trimming runs before the filter, so a space behind a control character stays: U+0001, space, "a"
// gives " a". An inner tab is removed without a replacement, making "a", tab, "b" into "ab".
std::string clean_camera_name(std::string_view bytes) {
  std::u32string text = decode_utf8(bytes);
  std::size_t begin = 0, end = text.size();
  while (begin < end && is_white_space(text[begin])) ++begin;
  while (end > begin && is_white_space(text[end - 1])) --end;
  std::u32string kept;
  for (std::size_t i = begin; i < end; ++i)
    if (is_printable(text[i])) kept += text[i];
  return encode_utf8(kept);
}

std::string quoted_literal(std::string_view utf8) {
  bool has_single = utf8.find('\'') != std::string_view::npos;
  bool has_double = utf8.find('"') != std::string_view::npos;
  // Double quotes are chosen only when the text holds none, so in that case no quote inside needs
  // a backslash.
  char quote = has_single && !has_double ? '"' : '\'';

  std::string out(1, quote);
  for (std::size_t pos = 0; pos < utf8.size();) {
    decoded d = decode_one(utf8, pos);
    if (!d.valid) {
      // Bytes that are not UTF-8 (possible in a POSIX argument) are shown
      // one by one as the low surrogates U+DC80..U+DCFF that stand for
      // undecodable bytes, which no well-formed text can contain.
      for (std::size_t i = 0; i < d.length; ++i) {
        out += "\\udc";
        append_hex(out, static_cast<unsigned char>(utf8[pos + i]), 2);
      }
      pos += d.length;
      continue;
    }
    char32_t c = d.code_point;
    if (c == static_cast<char32_t>(quote) || c == U'\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == U'\t') {
      out += "\\t";
    } else if (c == U'\n') {
      out += "\\n";
    } else if (c == U'\r') {
      out += "\\r";
    } else if (!is_printable(c)) {
      if (c < 0x100) {
        out += "\\x";
        append_hex(out, c, 2);
      } else if (c < 0x10000) {
        out += "\\u";
        append_hex(out, c, 4);
      } else {
        out += "\\U";
        append_hex(out, c, 8);
      }
    } else {
      out.append(utf8.substr(pos, d.length));
    }
    pos += d.length;
  }
  out += quote;
  return out;
}

std::string with_crlf_line_ends(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

bool locale_variables_name_utf8(std::string_view lc_all,
                                std::string_view lc_ctype,
                                std::string_view lang) {
  std::string_view name = !lc_all.empty()     ? lc_all
                          : !lc_ctype.empty() ? lc_ctype
                                              : lang;
  // The modifier goes first, so that a dot after "@" is not taken for the start of the codeset.
  // "de_DE.UTF-8@euro" shrinks to "de_DE.UTF-8", then to "UTF-8", and matches once lowered.
  name = name.substr(0, name.find('@'));
  if (std::size_t dot = name.find('.'); dot != std::string_view::npos)
    name.remove_prefix(dot + 1);
  std::string codeset(name);
  // Lowered by ASCII range because tolower would depend on the current locale.
  for (char& c : codeset)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return codeset == "utf-8" || codeset == "utf8";
}

}  // namespace brisquel
