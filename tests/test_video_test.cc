/*
 * Makes clips with the configured FFmpeg, copies the video stream back out and searches it for the
 * camera record. The expected bytes come from sei_nal with the same codec and payload, so the
 * number and offsets of the matches show where the record went.
 */
#include "tools/test_video.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "tests/test_support.h"

namespace brisquel::test_video {
namespace {

struct placement_case {
  video_codec codec;
  record_placement placement;
  std::size_t copies;
};

class MakeVideo : public ::testing::TestWithParam<placement_case> {};

// The record must come back from FFmpeg's copy as a whole SEI NAL unit
// behind a four-byte start code, once per chosen access unit.
TEST_P(MakeVideo, RecordComesBackBehindAFourByteStartCode) {
  const auto& c = GetParam();
  testing::temp_dir dir;
  video_options o;
  o.ffmpeg = configured_ffmpeg();
  o.output = dir.path() / "clip.mp4";
  o.codec = c.codec;
  o.placement = c.placement;
  o.payload = camera_record({.name_bytes = "Gate 4"});
  o.audio = audio_track::silent;
  make_video(o);
  auto stream = copy_out_stream(o.ffmpeg, o.output, c.codec);
  auto nal = sei_nal(c.codec, o.payload);
  auto found = find_all(stream, nal);
  EXPECT_EQ(found.size(), c.copies);
  if (c.placement == record_placement::first) {
    // Offset 0 means that the record comes before everything else in the stream. The assertion
    // keeps an empty result from being indexed.
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(found[0], 0u);
  }
}

// Placement all expects 25 copies, one for each access unit of the clip made here.
INSTANTIATE_TEST_SUITE_P(
    Placements, MakeVideo,
    ::testing::Values(
        placement_case{video_codec::h264, record_placement::first, 1},
        placement_case{video_codec::h264, record_placement::last, 1},
        placement_case{video_codec::h264, record_placement::all, 25},
        placement_case{video_codec::h264, record_placement::none, 0},
        placement_case{video_codec::hevc, record_placement::first, 1},
        placement_case{video_codec::hevc, record_placement::last, 1},
        placement_case{video_codec::hevc, record_placement::all, 25},
        placement_case{video_codec::hevc, record_placement::none, 0}));

// Grain is for content that is slow to encode again: its stream must be
// much bigger than the plain pattern's and still carry the record.
TEST(MakeVideoGrain, GivesABiggerStreamThatStillCarriesTheRecord) {
  for (video_codec codec : {video_codec::h264, video_codec::hevc}) {
    SCOPED_TRACE(codec == video_codec::h264 ? "h264" : "hevc");
    testing::temp_dir dir;
    video_options o;
    o.ffmpeg = configured_ffmpeg();
    o.codec = codec;
    o.payload = camera_record({});
    o.output = dir.path() / "plain.mp4";
    make_video(o);
    const std::size_t plain_bytes =
        copy_out_stream(o.ffmpeg, o.output, codec).size();
    // Only the grain and the file name change after the plain clip is measured, so the two sizes
    // can be compared.
    o.grain = 12;
    o.output = dir.path() / "grain.mp4";
    make_video(o);
    auto stream = copy_out_stream(o.ffmpeg, o.output, codec);
    // The bound is one fifth more: a plain stream of 10000 bytes needs a grain stream above 12000.
    EXPECT_GT(stream.size(), plain_bytes * 6 / 5);
    auto found = find_all(stream, sei_nal(codec, o.payload));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0], 0u);
  }
}

TEST(MakeVideoPayload, APayloadThatWouldSplitItsNalUnitIsRefused) {
  testing::temp_dir dir;
  video_options o;
  o.ffmpeg = configured_ffmpeg();
  o.output = dir.path() / "clip.mp4";
  // Stored low byte first, this value is 00 00 00 01, the bytes of a start code, at which a reader
  // would begin a new NAL unit.
  o.payload = camera_record({.timestamp = 0x01000000});
  EXPECT_THROW(make_video(o), std::runtime_error);
}

}  // namespace
}  // namespace brisquel::test_video
