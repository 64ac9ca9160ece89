#include "base/sha256.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "base/file_hash.h"
#include "tests/test_support.h"

namespace brisquel {
namespace {

std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// FIPS 180-2's examples and the empty message, each given whole and in
// pieces that cut across the library's 64-byte blocks.
TEST(Sha256, KnownDigestsWholeAndInPieces) {
  const struct {
    std::string message;
    std::string hex;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc",
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sha256_hex(c.message), c.hex) << c.message.size() << " bytes";
    sha256 pieces;
    std::string_view rest = c.message;
    for (std::size_t n = 1; !rest.empty(); n = n * 3 + 1) {
      const std::size_t take = std::min(n, rest.size());
      pieces.add(bytes_of(rest.substr(0, take)));
      rest.remove_prefix(take);
    }
    EXPECT_EQ(hex_of(pieces.finish()), c.hex) << c.message.size() << " bytes";
  }
}

std::string patterned(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i)
    s[i] = static_cast<char>((i * 7 + 3) % 251);
  return s;
}

// A file of several slices and a few bytes more, read a slice per step as
// the waits do, then the same file and an empty one read at once.
TEST(FileHash, SliceBySliceAndAtOnceGiveTheFilesDigest) {
  testing::temp_dir dir;
  const auto file = dir.path() / "recording.mp4";
  const std::size_t size = 3 * file_hash_slice_bytes + 17;
  testing::write_file(file, patterned(size));
  const std::string want =
      "afdfe58a4f061b29ea56d7a05b1efb099d4c6c67221aeeade076fd75150af87a";

  file_hash stepped(file);
  int steps = 0;
  while (!stepped.step(std::chrono::microseconds(0))) {
    ++steps;
    EXPECT_EQ(stepped.bytes_read(),
              std::min(steps * file_hash_slice_bytes, size));
    EXPECT_FALSE(stepped.hex());
  }
  EXPECT_EQ(steps, 4);
  EXPECT_EQ(stepped.hex(), want);
  EXPECT_EQ(stepped.error(), "");

  std::string error;
  EXPECT_EQ(sha256_of_file(file, error), want);
  testing::write_file(dir.path() / "empty.mp4", "");
  EXPECT_EQ(sha256_of_file(dir.path() / "empty.mp4", error), sha256_hex(""));
}

TEST(FileHash, AFileThatCannotBeOpenedEndsWithTheSystemsReason) {
  testing::temp_dir dir;
  file_hash h(dir.path() / "gone.mp4");
  EXPECT_TRUE(h.done());
  EXPECT_TRUE(h.step(std::chrono::milliseconds(5)));
  EXPECT_FALSE(h.hex());
  EXPECT_NE(h.error(), "");
}

}  // namespace
}  // namespace brisquel
