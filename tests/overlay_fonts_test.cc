// The choice of the camera name's font, made over Debian's own font files
// standing in for the stock fonts of Windows and macOS.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/text.h"
#include "overlay/fonts.h"
#include "tests/fixtures.h"
#include "tests/test_support.h"

namespace brisquel {
namespace {

using testing::dejavu;

// Each of these fonts covers different scripts, and the tests below depend on the gaps: the two
// Latin fonts and Loma lack the Japanese name's characters, and WenQuanYi Zen Hei lacks the Thai
// ones.
const std::string liberation =
    "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf";
const std::string zenhei = "/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc";
const std::string loma = "/usr/share/fonts/truetype/tlwg/Loma.ttf";

// Mixes kanji, katakana, spaces and a digit, so a font must cover both the Japanese and the ASCII
// characters to have nothing missing.
const std::string japanese = "東京 カメラ 1";
const std::string thai = "กล้องประตู";

const std::string colour_emoji =
    "/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf";

// Two results must stay distinct: an empty string means the font draws the whole text, while no
// value means the font is unusable. An unusable font gives no value even for an empty text, as the
// second emoji row shows, so the font is tried at its size before any character is looked up.
TEST(MissingGlyphs, ReadFromTheFontsCharacterMap) {
  struct row {
    std::string font;
    std::string text;
    // Nothing: the font cannot draw the caption at all.
    std::optional<std::string> missing;
  };
  testing::temp_dir dir;
  const std::string not_a_font = (dir.path() / "fake.ttf").string();
  // A file that exists and can be read but holds no font data, unlike the missing path and the
  // folder in the last two rows.
  testing::write_file(not_a_font, std::string(4096, 'x'));
  for (const row& r : std::vector<row>{
           {dejavu, "Κάμερα Камера Café", ""},
           {dejavu, "Gate 東口", "東口"},
           {zenhei, japanese + " 北京 서울", ""},
           {zenhei, "Gate " + thai, thai},
           {loma, thai + " 1", ""},
           // Its one bitmap strike is 109 pixels: FreeType refuses 48.
           {colour_emoji, "📷 1", std::nullopt},
           {colour_emoji, "", std::nullopt},
           {not_a_font, "ab", std::nullopt},
           {(dir.path() / "none.ttf").string(), "ab", std::nullopt},
           {dir.path().string(), "ab", std::nullopt},
       }) {
    const std::u32string text = decode_utf8(r.text);
    std::optional<std::u32string> got = missing_glyphs(r.font, text);
    // Stops the test on a mismatch, since the code after it reads both values.
    ASSERT_EQ(got.has_value(), r.missing.has_value())
        << r.font << ": " << r.text;
    if (!got) continue;
    // Rebuilds the expected result in the order of the caption, with each character once, because
    // that is the form missing_glyphs returns. For "Gate 東口" with DejaVu the loop passes over the
    // Latin letters and the space and keeps 東 and 口.
    std::u32string want;
    for (char32_t c : text)
      if (decode_utf8(*r.missing).find(c) != std::u32string::npos &&
          want.find(c) == std::u32string::npos)
        want += c;
    // Comparing the descriptions rather than the raw strings makes a failure print readable
    // characters with their code points.
    EXPECT_EQ(describe_characters(*got), describe_characters(want))
        << r.font << ": " << r.text;
  }
}

// Code points are padded to four hex digits, as in U+0061, and grow to five when needed, as in
// U+13000. The order of the input is kept and an empty input gives an empty text.
TEST(DescribeCharacters, EachWithItsCodePoint) {
  EXPECT_EQ(describe_characters(U"東a\U00013000"),
            "東 (U+6771), a (U+0061), 𓀀 (U+13000)");
  EXPECT_EQ(describe_characters(U""), "");
}

// The platform's candidates, of which those in `files` exist, each read from
// the Debian font it maps to.
std::optional<name_font> choose_among(
    platform plat, const std::string& name,
    const std::map<std::string, std::string>& files) {
  // The map plays both roles of the file system: its keys are the paths that exist, its values the
  // real fonts read in their place. Calling at() throws for a path that is not a key, so the
  // choice must ask for a font's glyphs only after finding that the font exists.
  return choose_name_font(
      name, name_font_candidates(plat, name),
      [&](const std::string& p) { return files.count(p) > 0; },
      [&](const std::string& p, std::u32string_view chars) {
        return missing_glyphs(files.at(p), chars);
      });
}

// Candidates are tried in order and the first one that covers the whole name wins; the general
// fonts come before those for other scripts. If none covers it, the font lacking the fewest
// characters is taken, together with the list of what it lacks. There is no choice only when no
// usable candidate exists, so a font with gaps is still preferred to none.
TEST(ChooseNameFont, FirstFontsThenTheStockFontsOfOtherScripts) {
  const std::string arial = "C:/Windows/Fonts/arial.ttf";
  const std::string calibri = "C:/Windows/Fonts/calibri.ttf";
  const std::string yahei = "C:/Windows/Fonts/msyh.ttc";
  const std::string ms_gothic = "C:/Windows/Fonts/msgothic.ttc";
  const std::string leelawadee = "C:/Windows/Fonts/LeelawUI.ttf";
  const std::string tahoma = "C:/Windows/Fonts/tahoma.ttf";
  const std::string symbol = "C:/Windows/Fonts/seguisym.ttf";
  const std::string mac_arial = "/System/Library/Fonts/Supplemental/Arial.ttf";
  const std::string pingfang = "/System/Library/Fonts/PingFang.ttc";
  const std::string hiragino =
      "/System/Library/Fonts/ヒラギノ角ゴシック W3.ttc";
  const std::string thonburi = "/System/Library/Fonts/Thonburi.ttc";
  struct row {
    platform plat;
    std::string name;
    std::map<std::string, std::string> files;
    std::optional<std::string> chosen;
    std::string missing;
  };
  // Two rows show the fallback. For "Lobby 𓀀" both fonts lack one character, so the earlier Arial
  // wins the tie. For "Gate 東口 กล้อง" the font behind YaHei lacks the five Thai characters and the
  // one behind Leelawadee lacks only 東口, so Leelawadee wins although it comes later.
  const std::vector<row> rows = {
      {platform::windows,
       "Κάμερα Камера",
       {{arial, dejavu}, {yahei, zenhei}},
       arial,
       ""},
      // A font that cannot be drawn at the caption's size is no candidate,
      // even when it has the name's characters.
      {platform::windows,
       "📷 1",
       {{arial, dejavu}, {symbol, colour_emoji}},
       arial,
       "📷"},
      {platform::windows, "📷", {{symbol, colour_emoji}}, std::nullopt, ""},
      // A later first font that covers the name comes before the others.
      {platform::windows,
       "Камера",
       {{arial, loma}, {calibri, dejavu}, {yahei, zenhei}},
       calibri,
       ""},
      {platform::windows,
       japanese,
       {{arial, dejavu}, {yahei, zenhei}},
       yahei,
       ""},
      {platform::windows,
       japanese,
       {{arial, dejavu}, {ms_gothic, zenhei}, {symbol, dejavu}},
       ms_gothic,
       ""},
      {platform::windows,
       thai,
       {{arial, dejavu}, {yahei, zenhei}, {leelawadee, loma}, {tahoma, loma}},
       leelawadee,
       ""},
      {platform::windows,
       thai,
       {{calibri, liberation}, {tahoma, loma}},
       tahoma,
       ""},
      // Nothing covers it all: the font that lacks the fewest, the first of
      // equals.
      {platform::windows,
       "Lobby 𓀀",
       {{arial, dejavu}, {yahei, zenhei}},
       arial,
       "𓀀"},
      {platform::windows,
       "Gate 東口 กล้อง",
       {{arial, dejavu}, {yahei, zenhei}, {leelawadee, loma}},
       leelawadee,
       "東口"},
      {platform::windows, japanese, {{mac_arial, zenhei}}, std::nullopt, ""},
      {platform::macos,
       "Κάμερα",
       {{mac_arial, dejavu}, {pingfang, zenhei}},
       mac_arial,
       ""},
      {platform::macos,
       japanese,
       {{mac_arial, dejavu}, {pingfang, zenhei}},
       pingfang,
       ""},
      {platform::macos,
       japanese,
       {{mac_arial, dejavu}, {hiragino, zenhei}},
       hiragino,
       ""},
      {platform::macos,
       thai,
       {{mac_arial, dejavu}, {pingfang, zenhei}, {thonburi, loma}},
       thonburi,
       ""},
  };
  for (const row& r : rows) {
    std::optional<name_font> got = choose_among(r.plat, r.name, r.files);
    // A row without a chosen font ends at the check below; its missing text is not compared.
    ASSERT_EQ(got.has_value(), r.chosen.has_value()) << r.name;
    if (!got) continue;
    EXPECT_EQ(got->path, *r.chosen) << to_string(r.plat) << ": " << r.name;
    // The missing characters are held as UTF-32 and are converted back so they can be compared
    // with the row's UTF-8 text.
    EXPECT_EQ(encode_utf8(got->missing), r.missing) << r.name;
  }
}

// No character can be missing from an empty name, so the first candidate that exists covers it.
// Arial is absent here, which leaves Calibri.
TEST(ChooseNameFont, AnEmptyNameTakesTheFirstFont) {
  std::optional<name_font> got =
      choose_among(platform::windows, "",
                   {{"C:/Windows/Fonts/calibri.ttf", dejavu},
                    {"C:/Windows/Fonts/msyh.ttc", zenhei}});
  ASSERT_TRUE(got);
  EXPECT_EQ(got->path, "C:/Windows/Fonts/calibri.ttf");
  EXPECT_TRUE(got->missing.empty());
}

}  // namespace
}  // namespace brisquel
