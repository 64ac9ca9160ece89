/*
 * Checks what is read out of FFmpeg's standard error: each input's duration and sound streams, the
 * version banner and the number of frames encoded. The text is fixed, so FFmpeg itself is not run.
 * The same listing is read with LF and with CR LF line ends and must give the same facts.
 */
#include "ffmpeg/media_count.h"

#include <gtest/gtest.h>

#include <string>

namespace brisquel {
namespace {

// The parts of a listing run's standard error that matter, as FFmpeg 5.1
// writes them, with the lines around them that must not be taken for them.
constexpr std::string_view count_run_text =
    "ffmpeg version 5.1.9 Copyright (c) 2000-2026 the FFmpeg developers\n"
    "  built with gcc 12 (Debian 12.2.0-14+deb12u1)\n"
    "  configuration: --disable-everything --enable-gpl\n"
    "  libavutil      57. 28.100 / 57. 28.100\n"
    "Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'Gate: 2.mp4':\n"
    "  Metadata:\n"
    "    comment         : Duration: 00:09:99.00, Stream #0:7: Audio: x\n"
    "  Duration: 00:01:02.50, start: 0.000000, bitrate: 204 kb/s\n"
    "  Stream #0:0[0x1](und): Video: h264 (High) (avc1 / 0x31637661), "
    "yuv420p, 160x120, 25 fps\n"
    "  Stream #0:1[0x2](eng): Audio: pcm_alaw (alaw / 0x77616C61), 8000 Hz\n"
    "  Stream #0:2[0x3]: Audio: aac (LC) (mp4a / 0x6134706D), 48000 Hz\n"
    "Input #1, mov,mp4,m4a,3gp,3g2,mj2, from 'copy.mp4':\n"
    "  Duration: N/A, start: 0.000000, bitrate: N/A\n"
    "  Stream #1:0[0x1](und): Video: h264 (avc1 / 0x31637661), 160x120\n"
    "Output #0, mp4, to 'copy.mp4':\n"
    "  Stream #0:1: Audio: opus, 48000 Hz\n"
    "At least one output file must be specified\n";

// Puts a CR before every LF, so the text passed in must not have CR LF ends already.
std::string with_crlf(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

TEST(MediaCount, ReadsEachInputsDurationAndSoundWithEitherLineEnd) {
  for (const std::string& text :
       {std::string(count_run_text), with_crlf(count_run_text)}) {
    const std::vector<media_facts> facts = read_media_facts(text, 2);
    ASSERT_EQ(facts.size(), 2u);
    // 00:01:02.50 is 62.5 seconds, which a double holds exactly, so plain equality will do.
    EXPECT_EQ(facts[0].duration_s, 62.5);
    // Only streams 1 and 2 count. Stream #0:7 stands inside a metadata comment, and the opus
    // Stream #0:1 belongs to the output, though it is numbered like an input's.
    ASSERT_EQ(facts[0].sound.size(), 2u);
    EXPECT_EQ(facts[0].sound[0].index, 1);
    EXPECT_EQ(facts[0].sound[0].codec, "pcm_alaw");
    EXPECT_EQ(facts[0].sound[1].index, 2);
    EXPECT_EQ(facts[0].sound[1].codec, "aac");
    // N/A gives no duration at all, not zero.
    EXPECT_EQ(facts[1].duration_s, std::nullopt);
    EXPECT_TRUE(facts[1].sound.empty());

    const std::optional<ffmpeg_banner> banner = read_ffmpeg_banner(text);
    ASSERT_TRUE(banner);
    EXPECT_EQ(banner->version_line,
              "ffmpeg version 5.1.9 Copyright (c) 2000-2026 the FFmpeg "
              "developers");
    EXPECT_EQ(banner->configuration, "--disable-everything --enable-gpl");
  }
  // A run that never got to its inputs says nothing of them.
  const std::vector<media_facts> none =
      read_media_facts("tool: No such file or directory\n", 2);
  // There is an entry for each input asked for even when the text names none, which is what makes
  // none[0] valid.
  EXPECT_FALSE(none[0].duration_s);
  EXPECT_FALSE(read_ffmpeg_banner("tool: No such file or directory\n"));
}

// The encode's progress lines end in CR; the last one counts.
TEST(MediaCount, FramesEncodedAreTheLastProgressLines) {
  // Only a CR parts the two progress lines, so splitting at LF alone would run them together. The
  // later count, 250, wins over 1.
  EXPECT_EQ(frames_encoded("Press [q] to stop\nframe=    1 fps=0.0 q=0.0 "
                           "size=0kB\rframe=  250 fps=0.0 q=-1.0 "
                           "Lsize=58kB\r\nvideo:55kB audio:1kB\n"),
            250u);
  // No progress line means no count, which is kept apart from zero frames.
  EXPECT_EQ(frames_encoded("Invalid data found when processing input\n"),
            std::nullopt);
}

}  // namespace
}  // namespace brisquel
