#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace brisquel {

/// Decodes UTF-8, dropping each ill-formed sequence by its maximal subpart
/// (E2 82 41 gives "A"). Surrogates, overlong forms and values above
/// U+10FFFF are ill-formed.
std::u32string decode_utf8(std::string_view bytes);

/// Encodes code points as UTF-8.
std::string encode_utf8(std::u32string_view text);

/// White space: general category Zs, or bidirectional class WS, B or S
/// (so tab, line breaks and the separators 0x1C to 0x1F count).
bool is_white_space(char32_t c);

/// The columns a terminal gives c: 0 for a combining mark or a control
/// character, 2 for a wide (East Asian) one, else 1.
int display_width(char32_t c);

/// Printable: not Cc, Cf, Cs, Co, Cn, Zl, Zp, and not Zs other than U+0020.
bool is_printable(char32_t c);

/// Where the text's user-perceived characters (grapheme clusters) end, as
/// counts of code points from its start: each place at which it can be cut
/// without splitting one, the whole text's length last.
std::vector<std::size_t> character_ends(std::u32string_view text);

/// UTF-8 text with white space trimmed from both ends.
std::string trim_white_space(std::string_view utf8);

/// The recorder's camera name bytes made fit to show: decoded (ill-formed
/// sequences dropped), trimmed, then every non-printable character removed.
std::string clean_camera_name(std::string_view bytes);

/// A text as a quoted literal: 'abc'; "it's" when it holds a single quote
/// and no double quote; 'a\'b"c' when it holds both. Backslashes are
/// doubled; tab, line feed and carriage return become \t \n \r; other
/// non-printable characters become \xhh, \uhhhh or \Uhhhhhhhh.
std::string quoted_literal(std::string_view utf8);

/// The text with CR LF line ends, as Windows' text mode writes it: a CR
/// goes before each LF; a CR already there stays as it is.
std::string with_crlf_line_ends(std::string_view text);

/// Whether the locale variables name a UTF-8 character set, for a system
/// that refuses the locale they name (macOS has no C.UTF-8). The first of
/// LC_ALL, LC_CTYPE and LANG that is set and not empty decides: its codeset
/// (between "." and "@", or the whole name when it has no ".") is UTF-8 or
/// utf8 in any case. Absent variables are passed as empty texts.
bool locale_variables_name_utf8(std::string_view lc_all,
                                std::string_view lc_ctype,
                                std::string_view lang);

}  // namespace brisquel
