// The Windows font choice over the system's own font folder. Under Wine,
// scripts/test-windows.sh puts a CJK font there as MS Gothic.

#include <gtest/gtest.h>

#include <optional>

#include "overlay/fonts.h"

namespace brisquel {
namespace {

TEST(WindowsNameFont, AJapaneseNameGetsTheCjkFontOfTheFontFolder) {
  const std::string ms_gothic = "C:/Windows/Fonts/msgothic.ttc";
  ASSERT_TRUE(entry_exists(ms_gothic)) << "no CJK font at " << ms_gothic;
  const std::string name = "東京 カメラ 1";
  std::optional<name_font> chosen =
      choose_name_font(name, name_font_candidates(platform::windows, name));
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->path, ms_gothic);
  EXPECT_EQ(describe_characters(chosen->missing), "");
}

}  // namespace
}  // namespace brisquel
