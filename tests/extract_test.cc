/*
 * Runs codec probing and record extraction against clips encoded by the real FFmpeg, then compares
 * the results and, in many tests, the exact log lines. A test describes a clip, the fixture
 * encodes it or hands back the one made earlier under that name, and the clip goes through
 * probe_codec, extract_sei_info or both. Clips are shared by the whole suite, so tests must leave
 * them unchanged. Log captures start after the clip exists wherever the full log is compared.
 */
#include "metadata/extract.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <tuple>

#include "overlay/caption.h"
#include "tests/test_support.h"
#include "tools/test_video.h"

namespace brisquel {

// Lets GoogleTest print a failed size comparison as 360x640 instead of raw bytes. It finds this
// function by argument-dependent lookup, which does not look into the unnamed namespace below, so
// the function has to stay outside it.
void PrintTo(const frame_size& f, std::ostream* out) {
  *out << f.width_px << "x" << f.height_px;
}

namespace {

using test_video::audio_track;
using test_video::record_placement;
using test_video::video_codec;
namespace fs = std::filesystem;

const fs::path ffmpeg = test_video::configured_ffmpeg();
const codec_choice h264{"h264_mp4toannexb", "h264"};
const codec_choice hevc{"hevc_mp4toannexb", "hevc"};

// The found line for a record with default fields. Its time is 100000000 seconds after 1970, which
// is 09:46:40 UTC on 3 March 1973, shown at GMT-5 as 04:46:40. Several tests match this line
// whole, so a changed default in record_fields breaks them together.
const std::string lobby_line =
    "  First SEI metadata found: {'camera_name': 'Lobby', 'date': "
    "'03-03-1973', 'time': '04:46:40', 'gmt_offset': -5}";

// What a test may vary about a clip. The defaults alone give a one-second H.264 clip with sound
// and a record at the first position, so a test names just the fields that matter to it, in the
// order declared here, as designated initializers require.
struct clip_request {
  video_codec codec = video_codec::h264;
  record_placement placement = record_placement::first;
  test_video::record_fields fields;
  double duration_s = 1.0;
  bool noise = false;
  std::string source = "testsrc2";
  std::string x265_params;
  audio_track audio = audio_track::sine;
  std::string creation_time;
};

// The test videos, each made once for the whole suite with the real FFmpeg.
class Extraction : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { dir_ = std::make_unique<testing::temp_dir>(); }
  // The paths go together with the directory they point into. When GoogleTest repeats the suite in
  // one process, the emptied map makes each clip be encoded again in the new directory instead of
  // returning a path from the previous round.
  static void TearDownTestSuite() {
    videos_.clear();
    dir_.reset();
  }

  // The name alone is the key: a second request under a known name returns the first clip and
  // ignores its settings. Tests that share a name, such as h264_long or h264_cut, must therefore
  // ask for the same settings, and a clip with new settings needs a new name.
  static fs::path video(const std::string& name, const clip_request& want) {
    auto found = videos_.find(name);
    if (found != videos_.end()) return found->second;
    test_video::video_options o;
    o.ffmpeg = ffmpeg;
    o.output = dir_->path() / (name + ".mp4");
    o.codec = want.codec;
    o.placement = want.placement;
    o.payload = test_video::camera_record(want.fields);
    o.duration_s = want.duration_s;
    o.noise = want.noise;
    o.source = want.source;
    o.x265_params = want.x265_params;
    o.audio = want.audio;
    o.creation_time = want.creation_time;
    test_video::make_video(o);
    // Stored only once make_video has returned, so a clip whose making throws is not remembered
    // and the next test that wants it tries again.
    videos_[name] = o.output;
    return o.output;
  }

  static fs::path h264_first() { return video("h264_first", {}); }
  static fs::path hevc_first() {
    return video("hevc_first", {.codec = video_codec::hevc});
  }

  // A pointer, because the directory has to be created and dropped with the suite rather than at
  // program start and exit.
  static std::unique_ptr<testing::temp_dir> dir_;
  static std::map<std::string, fs::path> videos_;
};

std::unique_ptr<testing::temp_dir> Extraction::dir_;
std::map<std::string, fs::path> Extraction::videos_;

// Gives the first bytes of the default record as the log prints them, two lower-case digits a
// byte: 0xe1 becomes "e1", from 14 for the high half and 1 for the low. The count must not exceed
// the record's length, as the index is not checked.
std::string record_hex(std::size_t bytes) {
  auto payload = test_video::camera_record({});
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < bytes; ++i) {
    out += digits[payload[i] >> 4];
    out += digits[payload[i] & 15];
  }
  return out;
}

std::size_t count_of(const std::vector<std::string>& lines,
                     const std::string& prefix) {
  // Searching backwards from position 0 can match only at the start of a line, so this counts
  // lines that begin with the prefix. A caller may pass a whole line as well.
  return static_cast<std::size_t>(
      std::count_if(lines.begin(), lines.end(),
                    [&](const auto& l) { return l.rfind(prefix, 0) == 0; }));
}

TEST_F(Extraction, ProbeDetectsH264) {
  // The clip is made before the capture starts, so anything logged while encoding it stays out of
  // the exact list compared below.
  auto v = h264_first();
  testing::log_capture capture;
  auto choice = probe_codec(ffmpeg, v);
  EXPECT_EQ(choice.bsf_filter, "h264_mp4toannexb");
  EXPECT_EQ(choice.format_type, "h264");
  EXPECT_EQ(capture.messages(),
            (std::vector<std::string>{"  Detected H.264 codec, using "
                                      "h264_mp4toannexb"}));
}

// H.264 is tried first, so HEVC is recognised only through the failure of that attempt, and the
// log must show both steps in this order.
TEST_F(Extraction, ProbeDetectsHevcAfterTheH264ProbeFails) {
  auto v = hevc_first();
  testing::log_capture capture;
  auto choice = probe_codec(ffmpeg, v);
  EXPECT_EQ(choice.bsf_filter, "hevc_mp4toannexb");
  EXPECT_EQ(choice.format_type, "hevc");
  EXPECT_EQ(capture.messages(),
            (std::vector<std::string>{
                "  H.264 extraction failed, trying HEVC...",
                "  Detected HEVC codec, using hevc_mp4toannexb"}));
}

TEST_F(Extraction, ProbeArgumentsCopyTheWholeStreamToStandardOutput) {
  // The choice supplies both the bitstream filter and the output format, and the two must name the
  // same codec. No argument limits the duration or frame count, so where a probe stops is up to
  // run_probe and not to the command.
  auto cmd = extraction_command("/opt/ff/ffmpeg", "/v/a b.mp4", hevc);
  EXPECT_EQ(cmd, (command{"/opt/ff/ffmpeg", "-i", "/v/a b.mp4", "-c:v", "copy",
                          "-bsf:v", "hevc_mp4toannexb", "-f", "hevc", "-"}));
  EXPECT_EQ(extraction_command("/opt/ff/ffmpeg", "/v/a b.mp4", h264),
            (command{"/opt/ff/ffmpeg", "-i", "/v/a b.mp4", "-c:v", "copy",
                     "-bsf:v", "h264_mp4toannexb", "-f", "h264", "-"}));
}

std::vector<std::string> audio_codecs(const input_report& input) {
  std::vector<std::string> codecs;
  for (const listed_stream& s : input.streams)
    if (s.kind == stream_kind::audio) codecs.push_back(s.codec);
  return codecs;
}

TEST_F(Extraction, AProbeStopsOnceEnoughHasCome) {
  // Ten seconds of noise: a stream of several MiB, of which a probe must
  // read only the start.
  auto v = video("h264_long", {.duration_s = 10, .noise = true});
  // The full copy gives the size to measure the probe against: the probe has to bring more than
  // 1000 bytes yet less than a tenth of the stream.
  auto whole = test_video::copy_out_stream(ffmpeg, v, video_codec::h264);
  auto r = run_probe(extraction_command(ffmpeg, v, h264), probe_limit, 1001);
  ASSERT_FALSE(r.failure);
  EXPECT_GT(r.stdout_bytes, 1000u);
  EXPECT_LT(r.stdout_bytes * 10, whole.size());
  // FFmpeg lists its input before it writes anything, so a stopped probe
  // still holds the listing.
  EXPECT_EQ(audio_codecs(read_input_report(r.error_text)),
            std::vector<std::string>{"aac"})
      << r.error_text;
}

TEST_F(Extraction, TheProbesReportTheSoundAndTheContainersCreationTime) {
  struct row {
    std::string name;
    clip_request want;
    std::vector<std::string> audio;
    std::optional<std::string> creation_time;
  };
  for (const row& r : {
           row{"aac_undated", {}, {"aac"}, std::nullopt},
           row{"alaw_dated",
               {.audio = audio_track::alaw,
               .creation_time = "2021-05-06T07:08:09Z"},
               {"pcm_alaw"},
               "2021-05-06T07:08:09.000000Z"},
           // The H.264 probe fails on HEVC, but has listed the input.
           row{"hevc_mulaw",
               {.codec = video_codec::hevc, .audio = audio_track::mulaw},
               {"pcm_mulaw"},
               std::nullopt},
           row{"silent_none", {.audio = audio_track::none}, {}, std::nullopt},
       }) {
    SCOPED_TRACE(r.name);
    const fs::path v = video(r.name, r.want);
    testing::log_capture quiet;
    input_report input;
    // A stale value that the probe must clear. In the rows without a creation time, the check for
    // nullopt would fail if probe_codec only wrote the fields it had found.
    input.creation_time = "left over";
    // The limit is spelled out just to reach the report parameter behind it.
    probe_codec(ffmpeg, v, probe_limit, &input);
    EXPECT_EQ(audio_codecs(input), r.audio);
    EXPECT_EQ(input.creation_time, r.creation_time);
  }
}

// The frame size a filter on the video gets, as FFmpeg's showinfo filter
// reports it: "... fmt:yuv420p sar:1/1 s:360x640 i:P ...".
frame_size filtered_frame(const fs::path& video) {
  const encode_result run =
      run_encode({ffmpeg.string(), "-nostdin", "-i", video.string(), "-vf",
                  "showinfo", "-frames:v", "1", "-f", "null", "-"});
  // The space before "s:" belongs to the search, and the scan below starts at that space. From "
  // s:360x640 i:P" it reads 360 and 640.
  const std::size_t at = run.error_text.find(" s:");
  frame_size size;
  // Without a showinfo line the size keeps its default value, and the caller's comparison with the
  // expected frame then reports the failure.
  if (at == std::string::npos) return size;
  std::sscanf(run.error_text.c_str() + at, " s:%dx%d", &size.width_px,
              &size.height_px);
  return size;
}

TEST_F(Extraction, TheProbesReportTheFramesAFilterGets) {
  struct row {
    std::string name;
    video_codec codec;
    int width, height;
    const char* rotate;  // the display matrix's turn, or none
    frame_size frames;
  };
  // A quarter turn swaps the sides, so 640x360 turned by 90 must be reported as 360x640, while a
  // half turn leaves 320x240 as it is. Each turned row is wider than high, so a missed swap cannot
  // go unnoticed.
  for (const row& r : {
           row{"h264_wide", video_codec::h264, 640, 360, nullptr, {640, 360}},
           row{"h264_turned", video_codec::h264, 640, 360, "90", {360, 640}},
           row{"hevc_turned", video_codec::hevc, 320, 240, "270", {240, 320}},
           row{"h264_upside_down",
               video_codec::h264,
               320,
               240,
               "180",
               {320, 240}},
       }) {
    SCOPED_TRACE(r.name);
    // Built directly rather than through video(), because a clip_request has no frame size.
    test_video::video_options o;
    o.ffmpeg = ffmpeg;
    o.output = dir_->path() / (r.name + ".mp4");
    o.codec = r.codec;
    o.width = r.width;
    o.height = r.height;
    o.duration_s = 0.2;
    test_video::make_video(o);
    fs::path v = o.output;
    if (r.rotate) {
      v = dir_->path() / (r.name + "_turned.mp4");
      // The turn is added in a second run that copies the streams. The coded pictures keep their
      // width and height, and the swap can come only from the rotation stored in the container.
      test_video::standard_output_of(
          {ffmpeg.string(), "-nostdin", "-v", "error", "-i", o.output.string(),
           "-c", "copy", "-metadata:s:v:0", std::string("rotate=") + r.rotate,
           v.string()});
    }
    testing::log_capture quiet;
    input_report input;
    probe_codec(ffmpeg, v, probe_limit, &input);
    EXPECT_EQ(input.video_frames, std::vector<frame_size>{r.frames});
    // The same expectation is checked against what a real filter receives, so the sizes in the
    // table are confirmed by FFmpeg and not just by the parser under test.
    EXPECT_EQ(filtered_frame(v), r.frames);
  }
}

// A flat first frame from an encoder that writes no informational SEI (x265
// with info=0) copies out as 1,000 bytes or fewer, though the whole stream
// of these four seconds is over 2,000.
TEST_F(Extraction, SmallFirstFramesAreDetectedAndTheirRecordRead) {
  struct small_frame {
    const char* name;
    video_codec codec;
    const char* source;
    codec_choice want;
    const char* detected_line;
  };
  const std::vector<small_frame> cases = {
      {"h264_black", video_codec::h264, "color=black", h264,
       "  Detected H.264 codec, using h264_mp4toannexb"},
      {"h264_grey", video_codec::h264, "color=gray", h264,
       "  Detected H.264 codec, using h264_mp4toannexb"},
      {"hevc_black", video_codec::hevc, "color=black", hevc,
       "  Detected HEVC codec, using hevc_mp4toannexb"},
      {"hevc_grey", video_codec::hevc, "color=gray", hevc,
       "  Detected HEVC codec, using hevc_mp4toannexb"},
  };
  for (const small_frame& c : cases) {
    SCOPED_TRACE(c.name);
    auto v = video(c.name, {.codec = c.codec,
                            .duration_s = 4,
                            .source = c.source,
                            .x265_params = "info=0"});
    testing::log_capture capture;
    const codec_choice choice = probe_codec(ffmpeg, v);
    EXPECT_EQ(choice.format_type, c.want.format_type);
    auto log = capture.messages();
    // Searched for anywhere in the log, since for HEVC the line about the failed H.264 attempt
    // comes first.
    EXPECT_NE(std::find(log.begin(), log.end(), c.detected_line), log.end());
    // Detection alone is not enough: the choice it returned is used for the extraction, so a wrong
    // filter or format would also show up as a missing camera name.
    const caption_values caption =
        make_caption_values(extract_sei_info(ffmpeg, v, choice));
    EXPECT_EQ(caption.camera_name, "Lobby");
    EXPECT_EQ(caption.date, "03-03-1973");
  }
}

TEST_F(Extraction, H264RecordWithEveryLogLine) {
  auto v = h264_first();
  testing::log_capture capture;
  auto r = extract_sei_info(ffmpeg, v, h264);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->camera_name, "Lobby");
  EXPECT_EQ(r->date, "03-03-1973");
  EXPECT_EQ(r->time, "04:46:40");
  EXPECT_EQ(r->gmt_offset, -5);
  // The whole log in order. The timestamp is stored low byte first: 00 e1 f5 05 reads as
  // 0x05f5e100, which is 100000000. The 32 bytes shown are the start of the default record, so the
  // hex comes from record_hex instead of being typed in.
  EXPECT_EQ(capture.messages(),
            (std::vector<std::string>{
                "  Found H.264 SEI at position 0",
                "  SEI #1: size=64, first 32 bytes: " + record_hex(32),
                "  Found pattern match in SEI #1",
                "  Timestamp bytes: 00e1f505",
                "  GMT offset: -5",
                "  Camera name: 'Lobby'",
                "  Timestamp value: 100000000",
                "  SUCCESS: 'Lobby', 03-03-1973, 04:46:40, GMT offset -5",
                lobby_line,
                "Processed 1 chunk(s) of video data",
            }));
}

TEST_F(Extraction, HevcRecord) {
  auto v = hevc_first();
  testing::log_capture capture;
  auto r = extract_sei_info(ffmpeg, v, hevc);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->camera_name, "Lobby");
  auto lines = capture.messages();
  ASSERT_FALSE(lines.empty());
  // Only the first and last lines and the found line are fixed for HEVC; the detailed lines
  // between them are pinned by the H.264 test above.
  EXPECT_EQ(lines.front(), "  Found HEVC SEI at position 0");
  EXPECT_EQ(count_of(lines, lobby_line), 1u);
  EXPECT_EQ(lines.back(), "Processed 1 chunk(s) of video data");
}

TEST_F(Extraction, RecordInTheLastAccessUnitOnly) {
  for (auto codec : {video_codec::h264, video_codec::hevc}) {
    bool is_h264 = codec == video_codec::h264;
    auto v = video(is_h264 ? "h264_last" : "hevc_last",
                   {.codec = codec,
                    .placement = record_placement::last,
                    .fields = {.name_bytes = "Back door"}});
    auto stream = test_video::copy_out_stream(ffmpeg, v, codec);
    auto record = test_video::camera_record({.name_bytes = "Back door"});
    // Proves the clip before using it: the record must occur once, and in the second half of the
    // stream. Otherwise a reader that stops early could still pass.
    auto at = test_video::find_all(stream, record);
    ASSERT_EQ(at.size(), 1u);
    // The record sits in the last few hundred bytes of the stream.
    EXPECT_GT(at[0], stream.size() / 2);

    testing::log_capture capture;
    auto r = extract_sei_info(ffmpeg, v, is_h264 ? h264 : hevc);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->camera_name, "Back door");
  }
}

TEST_F(Extraction, RecordCutByTheFirstReadIsFoundInTheSecond) {
  for (auto codec : {video_codec::h264, video_codec::hevc}) {
    bool is_h264 = codec == video_codec::h264;
    auto v = video(is_h264 ? "h264_cut" : "hevc_cut",
                   {.codec = codec,
                    .placement = record_placement::cut_at_first_read,
                    .duration_s = 2});
    // The clip places its record across the end of the first read. That read can log only the part
    // it holds, and the record becomes whole when the second read adds the rest to the retained
    // bytes.
    testing::log_capture capture;
    auto r = extract_sei_info(ffmpeg, v, is_h264 ? h264 : hevc);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->camera_name, "Lobby");
    auto lines = capture.messages();
    // The first read holds the record's pattern 30 bytes before its end, so
    // only its first 23 (H.264) or 22 (HEVC) payload bytes.
    std::size_t in_first = is_h264 ? 23 : 22;
    // The length test is needed as well as the text. A line with all 32 bytes also begins with the
    // same digits, so the line must end right after them: 7 characters for "bytes: " and two a
    // byte, which makes 46 digits for H.264 and 44 for HEVC.
    auto cut_line =
        std::find_if(lines.begin(), lines.end(), [&](const std::string& l) {
          return l.find(": size=64, first 32 bytes: " + record_hex(in_first)) !=
                     std::string::npos &&
                 l.size() == l.find("bytes: ") + 7 + 2 * in_first;
        });
    ASSERT_NE(cut_line, lines.end());
    auto found = std::find(lines.begin(), lines.end(), lobby_line);
    ASSERT_NE(found, lines.end());
    // Both iterators point into the same list, so this compares order: the partial record is
    // logged before the complete one is found.
    EXPECT_LT(cut_line, found);
    // The second read starts with the 100,000 retained bytes.
    EXPECT_EQ(count_of(lines, "  SUCCESS: 'Lobby'"), 1u);
    EXPECT_EQ(lines.back(), "Processed 2 chunk(s) of video data");
  }
}

TEST_F(Extraction, DebugLinesForTheFirstTwoReadsOnlyAndTheFirstRecordKept) {
  auto v = video(
      "h264_all_long",
      {.placement = record_placement::all, .duration_s = 3, .noise = true});
  testing::log_capture capture;
  extraction_counts counts;
  auto r = extract_sei_info(ffmpeg, v, h264, &counts);
  ASSERT_TRUE(r);
  auto lines = capture.messages();
  // Three reads are the least that can show the limit. With only two, the two SUCCESS lines
  // expected below would prove nothing about later reads staying quiet.
  EXPECT_GE(counts.chunk_count, 3u);
  EXPECT_EQ(count_of(lines, "  SUCCESS: "), 2u);
  // The records in later reads do not replace the first one, so this line comes once although
  // every read may hold more.
  EXPECT_EQ(count_of(lines, "  First SEI metadata found: "), 1u);
  EXPECT_EQ(lines.back(), "Processed " + std::to_string(counts.chunk_count) +
                              " chunk(s) of video data");
}

TEST_F(Extraction, ReadsTheWholeStreamAndScansItAboutOnce) {
  // The same name and settings as in the probe test above, so whichever of the two runs first
  // encodes the clip for both.
  auto v = video("h264_long", {.duration_s = 10, .noise = true});
  auto whole = test_video::copy_out_stream(ffmpeg, v, video_codec::h264);
  testing::log_capture capture;
  extraction_counts counts;
  extract_sei_info(ffmpeg, v, h264, &counts);
  EXPECT_EQ(counts.stream_bytes, whole.size());
  // The stream length divided by 1 MiB and rounded up: 3,000,000 bytes take two full reads and a
  // shorter one, so 3.
  EXPECT_EQ(counts.chunk_count, (whole.size() + 1048575) / 1048576);
  // At most 1.1 times the stream, written in whole numbers. Scanning the 100,000 retained bytes
  // again after each full read of 1,048,576 adds about 9.5 percent, which fits; scanning much more
  // than that on each read would not.
  EXPECT_LE(counts.scanned_bytes * 10, counts.stream_bytes * 11);
}

TEST_F(Extraction, NoRecordGivesTheDefaults) {
  auto v = video("h264_none", {.placement = record_placement::none});
  testing::log_capture capture;
  auto r = extract_sei_info(ffmpeg, v, h264);
  EXPECT_FALSE(r);
  auto values = make_caption_values(r);
  EXPECT_EQ(values.camera_name, "NO CAMERA NAME");
  EXPECT_EQ(values.date, "Unknown Date");
  EXPECT_EQ(values.time, "00:00:00");
  // The texts above are placeholders. The empty record is what tells a missing record from one
  // that happens to carry such values.
  EXPECT_FALSE(values.record);
  EXPECT_EQ(capture.messages(),
            (std::vector<std::string>{
                "  Total SEI NAL units found: 0",
                "Processed 1 chunk(s) of video data",
                "Camera: NO CAMERA NAME, Date: Unknown Date, Time: 00:00:00, "
                "GMT Offset: 0"}));
}

TEST_F(Extraction, TheWrongCodecGivesNoDataAndNoRecord) {
  auto v = hevc_first();
  testing::log_capture capture;
  // FFmpeg cannot pass HEVC through the H.264 filter and writes nothing. The extraction then
  // returns no record instead of throwing, and logs zero reads without a count of SEI units.
  EXPECT_FALSE(extract_sei_info(ffmpeg, v, h264));
  EXPECT_EQ(capture.messages(),
            (std::vector<std::string>{"Processed 0 chunk(s) of video data"}));
}

TEST_F(Extraction, QuotesTheTextsOfTheFoundLine) {
  auto v = video("h264_quote", {.fields = {.name_bytes = "O'Hare \\ 2"}});
  testing::log_capture capture;
  auto r = extract_sei_info(ffmpeg, v, h264);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->camera_name, "O'Hare \\ 2");
  EXPECT_EQ(count_of(capture.messages(),
                     "  First SEI metadata found: {'camera_name': \"O'Hare "
                     "\\\\ 2\", 'date': '03-03-1973', 'time': '04:46:40', "
                     "'gmt_offset': -5}"),
            1u);
}

// An empty name is shown empty, and a recorder at GMT+0 still has a record.
TEST_F(Extraction, TheCaptionTakesTheRecordAsItIs) {
  struct row {
    const char* video;
    test_video::record_fields fields;
    const char* camera_line;
  };
  // The first row takes both numbers to their upper ends: 0xFFFFFFFF is 06:28:15 UTC on 7 February
  // 2106, and 127 hours, or 5 days and 7 hours, lead to 13:28:15 on the 12th. The sum no longer
  // fits 32 bits, so local time must be computed in a wider type. It also shows that dates put the
  // month first.
  const row rows[] = {
      {"h264_empty_name",
       {.name_bytes = "", .timestamp = 0xFFFFFFFF, .gmt_offset = 127},
       "Camera: , Date: 02-12-2106, Time: 13:28:15, GMT Offset: 127"},
      {"h264_gmt",
       {.gmt_offset = 0},
       "Camera: Lobby, Date: 03-03-1973, Time: 09:46:40, GMT Offset: 0"},
  };
  for (const row& r : rows) {
    auto v = video(r.video, {.fields = r.fields});
    testing::log_capture capture;
    auto values = make_caption_values(extract_sei_info(ffmpeg, v, h264));
    EXPECT_EQ(values.camera_name, r.fields.name_bytes) << r.video;
    ASSERT_TRUE(values.record) << r.video;
    EXPECT_EQ(values.record->gmt_offset, r.fields.gmt_offset) << r.video;
    // The stored time stays in UTC exactly as recorded; the offset goes only into the date and
    // time texts.
    EXPECT_EQ(values.record->utc_s, r.fields.timestamp) << r.video;
    EXPECT_EQ(capture.messages().back(), r.camera_line);
  }
}

// Turns a timeline into one string, so a single comparison covers the known flag and the number,
// order and contents of the records, and a failure prints them all. A timeline without records
// gives just "known:" or "unknown:".
std::string describe(const record_timeline& t) {
  std::string out = t.known ? "known:" : "unknown:";
  for (const timed_record& r : t.records)
    out += " {" + std::to_string(r.frame_time_us) + " us, " +
           std::to_string(r.utc_s) + ", " + std::to_string(r.gmt_offset) + "}";
  return out;
}

// Each record comes with its own frame's time, read from the same run's list
// of packets, in H.264 and HEVC; a record cut by the first read is taken
// once.
TEST_F(Extraction, EveryRecordComesWithItsFramesTime) {
  for (auto codec : {video_codec::h264, video_codec::hevc}) {
    SCOPED_TRACE(codec == video_codec::h264 ? "H.264" : "HEVC");
    test_video::video_options o;
    o.ffmpeg = ffmpeg;
    o.output = dir_->path() / "framed.mp4";
    o.codec = codec;
    // Frames last 40 ms, so frame 7 is at 7 * 40 = 280 ms. The second record's clock is 1000
    // seconds behind the first and the third has another offset: records must come in frame order
    // with their values untouched, not sorted by clock or dropped.
    for (const auto& [frame, utc, offset] :
         {std::tuple{0, 100000000, -5}, std::tuple{7, 99999000, -5},
          std::tuple{13, 100000003, -4}}) {
      test_video::record_fields f;
      f.timestamp = utc;
      f.gmt_offset = static_cast<std::int8_t>(offset);
      o.records.push_back({frame, test_video::camera_record(f)});
    }
    test_video::make_video(o);
    record_timeline timeline;
    testing::log_capture capture;
    const codec_choice& choice = codec == video_codec::h264 ? h264 : hevc;
    ASSERT_TRUE(extract_sei_info(ffmpeg, o.output, choice, nullptr, &timeline));
    // 25 frames a second: 280 and 520 ms.
    EXPECT_EQ(describe(timeline),
              "known: {0 us, 100000000, -5} {280000 us, 99999000, -5} "
              "{520000 us, 100000003, -4}");

    const fs::path cut =
        video(codec == video_codec::h264 ? "h264_cut" : "hevc_cut",
              {.codec = codec,
               .placement = record_placement::cut_at_first_read,
               .duration_s = 2});
    // The timeline still holds the three records of the call before, so a size of 1 shows that the
    // extraction replaces its contents instead of adding to them.
    ASSERT_TRUE(extract_sei_info(ffmpeg, cut, choice, nullptr, &timeline));
    ASSERT_EQ(timeline.records.size(), 1u) << describe(timeline);
    EXPECT_GT(timeline.records[0].frame_time_us, 0);
    // Keeps the loop below from passing on an empty log. The capture covers both extractions, so
    // neither may have warned about frame times.
    EXPECT_FALSE(capture.messages().empty());
    for (const std::string& line : capture.messages())
      EXPECT_FALSE(line.starts_with("WARNING: ")) << line;
  }
}

// An FFmpeg without the packet list's muxer refuses the run that asks for
// it: the stream is copied out again without the list, the record read,
// and the clock runs as it would from the first record alone.
TEST_F(Extraction, WithoutThePacketListTheRecordStillReads) {
  const fs::path wrapper = dir_->path() / "ffmpeg-without-framecrc";
  // The script stands in for such an FFmpeg. It joins its arguments to look for framecrc and fails
  // with a message if it is there; otherwise exec replaces the shell with the real program, and
  // "$@" passes each argument on whole, spaces included.
  testing::write_file(wrapper,
                      "#!/bin/sh\n"
                      "case \"$*\" in *framecrc*)\n"
                      "  echo \"Requested output format 'framecrc' is not a "
                      "suitable output format\" >&2; exit 1;;\n"
                      "esac\n"
                      "exec '" +
                          ffmpeg.string() + "' \"$@\"\n");
  // A newly written file is not executable, and without this the wrapper could not be started at
  // all.
  fs::permissions(wrapper, fs::perms::owner_all);
  record_timeline timeline;
  testing::log_capture capture;
  const auto record =
      extract_sei_info(wrapper, h264_first(), h264, nullptr, &timeline);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->camera_name, "Lobby");
  // The record is returned but not entered in the timeline, since no frame time is known for it.
  EXPECT_EQ(describe(timeline), "unknown:");
  const std::vector<std::string> lines = capture.messages();
  // The refused run leaves no line of its own, so although FFmpeg is started twice the log counts
  // the stream once.
  EXPECT_EQ(count_of(lines, "Processed "), 1u);
  EXPECT_EQ(std::vector<std::string>(lines.end() - 2, lines.end()),
            (std::vector<std::string>{
                "Processed 1 chunk(s) of video data",
                "WARNING: The times of the stream's frames could not be read "
                "(FFmpeg cannot list the stream's packets); the clock runs "
                "from the first record, from the first frame"}));
}

}  // namespace
}  // namespace brisquel
