/*
 * Checks how path text is tidied under each platform's separator rules, and that UTF-8 names
 * survive the way into a path and back.
 */
#include "base/paths.h"

#include <gtest/gtest.h>

namespace brisquel {
namespace {

TEST(NormalizedPathText, FollowsThePlatformsSeparators) {
  struct row {
    platform plat;
    const char* in;
    const char* want;
  };
  // "C:\a\\b\.\c\..\" becomes "C:\a\b": the doubled separator and the "." go, ".." takes "c" with
  // it, and the closing separator is cut. A ".." with nothing to take stays in a relative path but
  // vanishes at the root. Two leading slashes are kept, while three shrink to one.
  const row rows[] = {
      {platform::other, "videos/", "videos"},
      {platform::other, "/a//b/./c/", "/a/b/c"},
      {platform::other, "a/../b", "b"},
      {platform::other, "../x/..", ".."},
      {platform::other, "/../x", "/x"},
      {platform::other, "./", "."},
      {platform::other, "/", "/"},
      {platform::other, "//srv/x", "//srv/x"},
      {platform::other, "///srv", "/srv"},
      {platform::other, "a\\b", "a\\b"},  // a plain character there
      {platform::macos, "Movies/clips/", "Movies/clips"},
      {platform::windows, "C:/Users/Ann/", "C:\\Users\\Ann"},
      {platform::windows, "C:\\a\\\\b\\.\\c\\..\\", "C:\\a\\b"},
      {platform::windows, "C:\\", "C:\\"},
      {platform::windows, "C:", "C:"},
      {platform::windows, "C:x/y", "C:x\\y"},
      {platform::windows, "\\\\server\\share\\x\\", "\\\\server\\share\\x"},
      {platform::windows, "//server/share/", "\\\\server\\share\\"},
      {platform::windows, "/tmp/clips/", "\\tmp\\clips"},
      {platform::windows, "\\..\\x", "\\x"},
      {platform::windows, "clips\\caf\xc3\xa9", "clips\\caf\xc3\xa9"},
  };
  for (const row& r : rows)
    EXPECT_EQ(normalized_path_text(r.in, r.plat), r.want)
        << to_string(r.plat) << " " << r.in;
}

TEST(PathUtf8, RoundTripsNonAsciiNames) {
  const std::string name = "caf\xc3\xa9/\xe6\x97\xa5\xe6\x9c\xac.mp4";
  EXPECT_EQ(path_to_utf8(path_from_utf8(name)), name);
  // Taking the last part must cut at the slash and leave the multi-byte characters whole.
  EXPECT_EQ(path_to_utf8(path_from_utf8(name).filename()),
            "\xe6\x97\xa5\xe6\x9c\xac.mp4");
}

}  // namespace
}  // namespace brisquel
