/*
 * Tables of inputs and expected results fix how text is decoded, classified, trimmed, quoted and
 * split. Ill-formed bytes meet three treatments that must stay distinct: decode_utf8 drops them,
 * trim_white_space keeps them and quoted_literal escapes them.
 */
#include "base/text.h"

#include <gtest/gtest.h>

namespace brisquel {
namespace {

struct bytes_case {
  std::string input;
  std::string expected;
};

// Only the broken part goes: in E2 82 41 the first two bytes are dropped and 41, which cannot
// continue the sequence, stays as A. No replacement character is put in.
TEST(DecodeUtf8, DropsEachIllFormedSequenceByItsMaximalSubpart) {
  // Some literals are split because a following a or b would be read as another digit of the hex
  // escape.
  const bytes_case cases[] = {
      {"Lobby", "Lobby"},
      {"\xE2\x82\x41", "A"},                       // broken 3-byte sequence
      {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},  // été
      {"\xC0\xAF", ""},                            // overlong '/'
      {"\xE0\x80\xAF", ""},                        // overlong, 3 bytes
      {"\xED\xA0\x80x", "x"},                      // surrogate U+D800
      {"\xF4\x90\x80\x80y", "y"},                  // above U+10FFFF
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},    // U+1F600
      {"\xF0\x9F\x98", ""},                        // cut at the end
      {"\xF0\x9F\x41", "A"},
      {"\x80\xBF"
       "ab\xFF",
       "ab"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(encode_utf8(decode_utf8(c.input)), c.expected) << c.input;
}

TEST(CharacterClasses, FollowUnicodeProperties) {
  // U+001C and U+001F count here although the Unicode White_Space property leaves them out.
  for (char32_t c : {U' ', U'\t', U'\n', U'\r', U'\x0b', U'\x0c', U'\x1c',
                     U'\x1f', U'\u0085', U'\u00a0', U'\u2028', U'\u3000'})
    EXPECT_TRUE(is_white_space(c)) << static_cast<unsigned>(c);
  for (char32_t c : {U'a', U'\x01', U'\u200b', U'\u00ad'})
    EXPECT_FALSE(is_white_space(c)) << static_cast<unsigned>(c);

  for (char32_t c : {U' ', U'a', U'~', U'\u00e9', U'\u6771', U'\U0001F600'})
    EXPECT_TRUE(is_printable(c)) << static_cast<unsigned>(c);
  // Control, format, private use, unassigned, line/paragraph separators and
  // every space separator but U+0020.
  for (char32_t c :
       {U'\x01', U'\t', U'\x7f', U'\u0085', U'\u200b', U'\u00ad', U'\ue000',
        U'\u0378', U'\u2028', U'\u2029', U'\u00a0', U'\u3000', U'\U000E0001'})
    EXPECT_FALSE(is_printable(c)) << static_cast<unsigned>(c);
}

// Trimming must come before removal. In 01 20 Lobby the control character shields the space from
// the trim, so the space survives; 1C is itself white space and goes together with the space after
// it.
TEST(CleanCameraName, TrimsThenRemovesWhatCannotBeShown) {
  const bytes_case cases[] = {
      {"\x09\x20Lobby\x01", "Lobby"},
      {"\x01\x20Lobby", " Lobby"},  // the control character goes after trimming
      {"\x1c Gate 2\x1f", "Gate 2"},
      {"Caf\xC3\xA9 \xE6\x9D\xB1", "Caf\xC3\xA9 \xE6\x9D\xB1"},
      {"A\xE2\x80\x8B"
       "B",
       "AB"},  // zero-width space (Cf)
      {"\xC2\xA0Hall\xC2\xA0", "Hall"},
      {"Hall\xC2\xA0"
       "2",
       "Hall2"},  // a no-break space inside is removed
      {"\xFF\xFE", ""},
      {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(clean_camera_name(c.input), c.expected) << c.input;
}

// Whole characters are trimmed: the two bytes C2 A0 and the three bytes E3 80 80 go as units.
TEST(TrimWhiteSpace, TrimsUnicodeSpaceAndKeepsOtherBytes) {
  const bytes_case cases[] = {
      {"  a.mp4 ", "a.mp4"},
      {"\xC2\xA0\tb.mp4\xE3\x80\x80", "b.mp4"},
      {" \xFF"
       "c d \xFE ",
       "\xFF"
       "c d \xFE"},
      {" \t ", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(trim_white_space(c.input), c.expected) << c.input;
}

TEST(QuotedLiteral, QuotesAndEscapesLikeTheLog) {
  const bytes_case cases[] = {
      {"Lobby", "'Lobby'"},
      {"", "''"},
      {"O'Hare", "\"O'Hare\""},
      {"say \"hi\"", "'say \"hi\"'"},
      {"it's \"x\"", "'it\\'s \"x\"'"},
      {"C:\\Videos\\a.mp4", "'C:\\\\Videos\\\\a.mp4'"},
      {"a\tb\nc\rd", "'a\\tb\\nc\\rd'"},
      {"\x01\x7f", "'\\x01\\x7f'"},
      {"\xC2\xA0", "'\\xa0'"},
      {"\xE2\x80\x8B", "'\\u200b'"},
      {"\xF3\xA0\x80\x81", "'\\U000e0001'"},
      {"\xC3\x9C"
       "berwachung \xE6\x9D\xB1\xE4\xBA\xAC",
       "'\xC3\x9C"
       "berwachung \xE6\x9D\xB1\xE4\xBA\xAC'"},
      {"a\xFF"
       "b",
       "'a\\udcffb'"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(quoted_literal(c.input), c.expected) << c.input;
}

// An LF that already has a CR before it gets a second one, so converting the same text twice
// changes it again.
TEST(CrlfLineEnds, ACrGoesBeforeEachLfAndOtherBytesStay) {
  EXPECT_EQ(with_crlf_line_ends(""), "");
  EXPECT_EQ(with_crlf_line_ends("one\ntwo\n"), "one\r\ntwo\r\n");
  EXPECT_EQ(with_crlf_line_ends("\n\n"), "\r\n\r\n");
  EXPECT_EQ(with_crlf_line_ends("already\r\nlone\rcaf\xC3\xA9"),
            "already\r\r\nlone\rcaf\xC3\xA9");
}

// An empty value counts as unset, and the first non-empty one decides even when it is not UTF-8: C
// in lc_all hides a UTF-8 lang. A modifier after @ is ignored, but the codeset must match in full,
// so UTF-8x fails.
TEST(LocaleVariablesNameUtf8, TheFirstSetVariableDecides) {
  struct row {
    const char *lc_all, *lc_ctype, *lang;
    bool want;
  };
  const row rows[] = {
      {"C.UTF-8", "", "", true},
      {"", "en_US.utf8", "", true},
      {"", "", "de_CH.UTF-8@euro", true},
      {"", "UTF-8", "", true},
      {"", "", "", false},
      {"C", "en_US.UTF-8", "en_US.UTF-8", false},
      {"", "en_US.ISO8859-1", "en_US.UTF-8", false},
      {"", "", "POSIX", false},
      {"", "", "en_US.UTF-16", false},
      {"", "", "C.UTF-8x", false},
  };
  for (const row& r : rows)
    EXPECT_EQ(locale_variables_name_utf8(r.lc_all, r.lc_ctype, r.lang), r.want)
        << r.lc_all << "|" << r.lc_ctype << "|" << r.lang;
}

}  // namespace
TEST(CharacterEnds, AUserPerceivedCharacterIsNeverSplit) {
  // Each end is the index just past a character, counted in code points: two flags take four code
  // points and end at 2 and 4.
  struct row {
    std::u32string text;
    std::vector<std::size_t> ends;
  };
  for (const row& r : {
           row{U"", {}},
           row{U"Gate", {1, 2, 3, 4}},
           // An accent after its letter, a flag of two regional indicators,
           // a Hangul syllable of three jamo, CR LF.
           row{U"e\u0301x", {2, 3}},
           row{U"\U0001F1E9\U0001F1EA\U0001F1EB\U0001F1F7", {2, 4}},
           row{U"\u1100\u1161\u11A8!", {3, 4}},
           row{U"a\r\nb", {1, 3, 4}},
       }) {
    EXPECT_EQ(character_ends(r.text), r.ends) << encode_utf8(r.text);
  }
}

}  // namespace brisquel
