/*
 * Checks the text side of working with FFmpeg on fixed strings: how a path is spelled as an
 * argument, what is read from the listing on standard error and from the codec table, and the full
 * argument list of an encode. Most tests walk a table of rows or variants through one function and
 * stream the row into the failure message. Listings are literal FFmpeg output, so spacing and line
 * ends in them are part of the input. The listing tests flatten parsed streams into comparable
 * rows, while the encode test changes one request step by step and compares whole commands.
 */
#include "ffmpeg/ffmpeg_args.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "ffmpeg/encode_args.h"
#include "ffmpeg/input_report.h"

namespace brisquel {

// GoogleTest finds this through argument-dependent lookup, which does not search the unnamed
// namespace below, so it has to stay outside it. With it a failed comparison of frames reads
// 1080x1920 instead of raw bytes.
void PrintTo(const frame_size& f, std::ostream* out) {
  *out << f.width_px << "x" << f.height_px;
}

namespace {

// The prefix depends on the start of the path: a leading dash would read as an option, and a colon
// before any slash as a protocol. So "cams/a:b.mp4" stays as it is, while "pipe:1.mp4" becomes
// "file:pipe:1.mp4".
TEST(FfmpegFileArg, OnlyPathsFfmpegWouldMisreadGetThePrefix) {
  struct row {
    platform plat;
    const char* path;
    const char* arg;
  };
  // The platform decides about drive letters: "C:/Lobby.mp4" gets the prefix on macOS, but a drive
  // path on Windows stays plain. A backslash ends the search for a protocol on Windows, as
  // "cams\a:b.mp4" shows.
  for (const row& r : {
           row{platform::other, "/videos/Lobby.mp4", "/videos/Lobby.mp4"},
           row{platform::other, "/videos/-x/a:b.mp4", "/videos/-x/a:b.mp4"},
           row{platform::other, "Lobby.mp4", "Lobby.mp4"},
           row{platform::other, "cams/a:b.mp4", "cams/a:b.mp4"},
           row{platform::other, "-Lobby.mp4", "file:-Lobby.mp4"},
           row{platform::other, "-cams/Lobby.mp4", "file:-cams/Lobby.mp4"},
           row{platform::other, "pipe:1.mp4", "file:pipe:1.mp4"},
           row{platform::other, "concat:a.mp4|b.mp4",
               "file:concat:a.mp4|b.mp4"},
           row{platform::macos, "cam:1/Lobby.mp4", "file:cam:1/Lobby.mp4"},
           row{platform::macos, "C:/Lobby.mp4", "file:C:/Lobby.mp4"},
           row{platform::windows, "C:\\videos\\Lobby.mp4",
               "C:\\videos\\Lobby.mp4"},
           row{platform::windows, "C:/videos/Lobby.mp4", "C:/videos/Lobby.mp4"},
           row{platform::windows, "cams\\a:b.mp4", "cams\\a:b.mp4"},
           row{platform::windows, "-cams\\Lobby.mp4", "file:-cams\\Lobby.mp4"},
           row{platform::windows, "pipe:1.mp4", "file:pipe:1.mp4"},
       }) {
    EXPECT_EQ(ffmpeg_file_arg(r.path, r.plat), r.arg)
        << to_string(r.plat) << " " << r.path;
  }
}

// FFmpeg 5.1's listing of a camera's QuickTime-style .mp4 with G.711 sound,
// as the probe's standard error begins.
constexpr std::string_view g711_listing =
    "ffmpeg version 5.1.9-0+deb12u1 Copyright (c) 2000-2026 the FFmpeg "
    "developers\n"
    "  built with gcc 12 (Debian 12.2.0-14+deb12u1)\n"
    "Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'Gate.mp4':\n"
    "  Metadata:\n"
    "    major_brand     : qt  \n"
    "    minor_version   : 512\n"
    "    compatible_brands: qt  \n"
    "    creation_time   : 2021-05-06T07:08:09.000000Z\n"
    "    encoder         : Lavf59.27.100\n"
    "  Duration: 00:00:01.00, start: 0.000000, bitrate: 185 kb/s\n"
    "  Stream #0:0[0x1]: Video: h264 (High) (avc1 / 0x31637661), "
    "yuv420p(progressive), 160x120 [SAR 1:1 DAR 4:3], 119 kb/s, 25 fps, 25 "
    "tbr, 1200k tbn (default)\n"
    "    Metadata:\n"
    "      creation_time   : 2000-01-01T00:00:00.000000Z\n"
    "      handler_name    : VideoHandler\n"
    "  Stream #0:1[0x2]: Audio: pcm_alaw (alaw / 0x77616C61), 8000 Hz, 1 "
    "channels, s16, 64 kb/s (default)\n"
    "    Metadata:\n"
    "      handler_name    : SoundHandler\n"
    "Output #0, h264, to 'pipe:':\n"
    "  Metadata:\n"
    "    creation_time   : 1999-09-09T09:09:09.000000Z\n"
    "  Stream #0:0: Video: h264 (High), yuv420p(progressive), 160x120\n";

// Gives the line ends of a Windows text stream: "a\n" becomes "a\r\n". The text must not hold
// carriage returns yet, since they would be doubled.
std::string with_crlf(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// Sound rows can leave out everything after the codec: the defaults then demand a 0x0 frame and no
// attached picture. The defaulted comparison lets whole vectors be compared at once.
struct stream_row {
  int index;
  stream_kind kind;
  std::string codec;
  int width = 0;
  int height = 0;
  bool attached_picture = false;
  bool operator==(const stream_row&) const = default;
};

// Keeps the order of the listing, so the comparisons below check order as well as content.
std::vector<stream_row> rows_of(const input_report& r) {
  std::vector<stream_row> rows;
  for (const listed_stream& s : r.streams)
    rows.push_back({s.index, s.kind, s.codec, s.frame.width_px,
                    s.frame.height_px, s.attached_picture});
  return rows;
}

// The listing holds three creation times: 2021 for the container, 2000 for its video stream and
// 1999 for the output. Only the first may be reported, and the output's own "Stream #0:0" must not
// turn up as a third row.
TEST(InputReport, TheFirstInputsStreamsAndItsOwnCreationTime) {
  for (const std::string& text :
       {std::string(g711_listing), with_crlf(g711_listing)}) {
    const input_report r = read_input_report(text);
    EXPECT_TRUE(r.listed);
    EXPECT_EQ(rows_of(r), (std::vector<stream_row>{
                              {0, stream_kind::video, "h264", 160, 120},
                              {1, stream_kind::audio, "pcm_alaw"}}));
    EXPECT_EQ(r.creation_time, "2021-05-06T07:08:09.000000Z");
  }
  // A probe stopped while FFmpeg listed the input: its streams are not
  // known, whether the cut falls before the streams or after them.
  const std::string_view listing = g711_listing;
  // The second cut leaves both stream lines whole, yet the listing still counts as unfinished:
  // only what follows the streams proves that no more were coming.
  for (std::string_view cut : {"  Duration:", "Output #0"}) {
    const input_report r =
        read_input_report(listing.substr(0, listing.find(cut)));
    EXPECT_FALSE(r.listed) << cut;
  }
}

TEST(InputReport, StreamTagsAndOtherListingsAreNotTheContainers) {
  // The container has no date of its own here, while its first stream and the output do, so a
  // reader that takes any creation_time it meets would report a wrong one.
  const input_report undated = read_input_report(
      "Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'a.mp4':\n"
      "  Metadata:\n"
      "    encoder         : Lavf59.27.100\n"
      "  Duration: 00:00:01.00, start: 0.000000, bitrate: 63 kb/s\n"
      "  Stream #0:0[0x1](und): Video: h264 (High 4:2:2) (avc1 / "
      "0x31637661), yuv422p(tv, bt709, progressive), 640x361 [SAR 1:1 DAR "
      "640:361], 12 kb/s, 25 fps\n"
      "    Metadata:\n"
      "      creation_time   : 2000-01-01T00:00:00.000000Z\n"
      "  Stream #0:1[0x2](und): Audio: aac (LC) (mp4a / 0x6134706D), 48000 "
      "Hz, mono, fltp, 48 kb/s (default)\n"
      "  Stream #0:2[0x3](eng): Audio: none (zzzz / 0x7A7A7A7A), 8000 Hz\n"
      "  Stream #0:3[0x4]: Data: none (tmcd / 0x64636D74)\n"
      "  Stream #0:4: Video: mjpeg (Baseline), yuvj420p(pc, "
      "bt470bg/unknown/unknown), 300x301 [SAR 1:1 DAR 300:301], 90k tbr, "
      "90k tbn (attached pic)\n"
      "Output #0, h264, to 'pipe:':\n"
      "  Metadata:\n"
      "    creation_time   : 1999-09-09T09:09:09.000000Z\n"
      "  Stream #0:0: Audio: mp3\n");
  // The codec tag 0x31637661 also has the shape of a width and a height, and the aspect ratio
  // repeats 640 and 361; the frame has to come from the size after the pixel format. A data stream
  // keeps its place as "other", so later indexes still match FFmpeg's.
  EXPECT_EQ(rows_of(undated),
            (std::vector<stream_row>{
                {0, stream_kind::video, "h264", 640, 361},
                {1, stream_kind::audio, "aac"},
                {2, stream_kind::audio, "none"},
                {3, stream_kind::other, "none"},
                {4, stream_kind::video, "mjpeg", 300, 301, true}}));
  // Stream 4 is video too, but an attached picture, so it is left out. The assertion stops the
  // test before the next line would index an empty vector.
  ASSERT_EQ(video_streams(undated).size(), 1u);
  EXPECT_EQ(video_streams(undated)[0].index, 0);
  EXPECT_EQ(undated.creation_time, std::nullopt);
  EXPECT_EQ(undated.duration_s, 1.0);

  // With no "Input #0" line there is nothing to read, and both optional values stay empty rather
  // than becoming zero.
  const input_report none =
      read_input_report("pipe:: Invalid data found when processing input\n");
  EXPECT_FALSE(none.listed);
  EXPECT_TRUE(none.streams.empty());
  EXPECT_EQ(none.creation_time, std::nullopt);
  EXPECT_EQ(none.duration_s, std::nullopt);
}

TEST(InputReport, DurationOfTheInput) {
  struct row {
    const char* line;
    // Empty where the line gives no usable duration.
    std::optional<double> duration_s;
  };
  // Hours, minutes and seconds add up to seconds: 58 * 60 + 20.04 = 3500.04, and 3600 + 2 * 60 +
  // 3.5 = 3723.5. A negative field makes the whole duration unknown instead of being subtracted.
  for (const row& r : {
           row{"  Duration: 00:58:20.04, start: 0.000000, bitrate: 1 kb/s",
               3500.04},
           row{"  Duration: 01:02:03.5, start: 0.000000", 3723.5},
           row{"  Duration: 12:00:00.00", 43200.0},
           row{"  Duration: N/A, start: 0.000000, bitrate: N/A", std::nullopt},
           row{"  Duration: 00:-1:00.00, start: 0.000000", std::nullopt},
       }) {
    const input_report report = read_input_report(
        std::string("Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'a.mp4':\n") +
        r.line + "\n");
    // Values such as 3500.04 have no exact binary form, hence the tolerance. The presence check
    // must be an assertion, because the next line dereferences the optional.
    if (r.duration_s) {
      ASSERT_TRUE(report.duration_s.has_value()) << r.line;
      EXPECT_NEAR(*report.duration_s, *r.duration_s, 1e-9) << r.line;
    } else {
      EXPECT_EQ(report.duration_s, std::nullopt) << r.line;
    }
  }
}

TEST(InputReport, DecodableSoundCodecsFromTheTableOfCodecs) {
  // A codec counts when its first flag is D and its third is A. 012v decodes but is video, mp2
  // only encodes, and amr_nb does neither. The legend lines carry the same flags and must not
  // yield a codec named "=". The last row ends in a carriage return.
  const std::string table =
      "Codecs:\n"
      " D..... = Decoding supported\n"
      " ..A... = Audio codec\n"
      " -------\n"
      " D.VI.S 012v                 Uncompressed 4:2:2 10-bit\n"
      " DEAIL. aac                  AAC (Advanced Audio Coding) (decoders: "
      "aac aac_fixed )\n"
      " D.AIL. adpcm_g726           G.726 ADPCM (decoders: g726 )\n"
      " ..AIL. amr_nb               AMR-NB (Adaptive Multi-Rate "
      "NarrowBand)\n"
      " .EAIL. mp2                  MP2 (MPEG audio layer 2)\n"
      " D.AIL. pcm_alaw             PCM A-law / G.711 A-law\r\n";
  // The names are those of the codecs, not of their decoders: adpcm_g726 and not g726.
  EXPECT_EQ(
      decodable_audio_codecs(table),
      (std::set<std::string, std::less<>>{"aac", "adpcm_g726", "pcm_alaw"}));
  EXPECT_TRUE(decodable_audio_codecs("Unrecognized option 'codecs'.").empty());
}

TEST(InputReport, EachVideoStreamsFramesAsFiltersGetThem) {
  // No "Output #0" line follows in these texts, so the frames are expected even from a listing
  // that breaks off after its streams.
  const std::string head =
      "Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'a.mp4':\n"
      "  Duration: 00:00:01.00, start: 0.000000, bitrate: 63 kb/s\n";
  const std::string h264 =
      "  Stream #0:0[0x1](und): Video: h264 (High) (avc1 / 0x31637661), "
      "yuv420p(tv, bt709, progressive), 1920x1080 [SAR 1:1 DAR 16:9], 25 "
      "fps, 25 tbr, 12800 tbn (default)\n";
  // The rotation belongs to the stream listed just before it, so where this text is appended
  // decides which stream it turns.
  const auto turned = [](const char* degrees) {
    return std::string(
               "    Metadata:\n"
               "      handler_name    : VideoHandler\n"
               "    Side data:\n"
               "      displaymatrix: rotation of ") +
           degrees + " degrees\n";
  };
  const std::string aac =
      "  Stream #0:1[0x2](und): Audio: aac (LC) (mp4a / 0x6134706D), 48000 "
      "Hz, mono, fltp, 48 kb/s (default)\n";
  struct row {
    std::string streams;
    std::vector<frame_size> frames;
  };
  // A turn near 90 degrees either way swaps width and height, so 89.50 and 270.00 both give
  // 1080x1920, while 45.00 and half turns swap nothing. A video stream without a size still has
  // its entry, 0x0, but an attached picture has none.
  for (const row& r : {
           row{h264, {{1920, 1080}}},
           row{h264 + turned("-90.00"), {{1080, 1920}}},
           row{h264 + turned("90.00") + aac, {{1080, 1920}}},
           row{h264 + turned("270.00"), {{1080, 1920}}},
           row{h264 + turned("89.50"), {{1080, 1920}}},
           row{h264 + turned("-180.00"), {{1920, 1080}}},
           row{h264 + turned("-0.00"), {{1920, 1080}}},
           row{h264 + turned("45.00"), {{1920, 1080}}},
           // The matrix of the sound stream below turns no video.
           row{h264 + aac + turned("90.00"), {{1920, 1080}}},
           row{"  Stream #0:0[0x1](und): Video: hevc (Main) (hev1 / "
               "0x31766568), yuv420p(tv, progressive), 641x361, 25 fps\n"
               "  Stream #0:1[0x2](und): Video: h264 (avc1 / 0x31637661), "
               "yuv420p, 320x240\n" +
                   turned("-90.00"),
               {{641, 361}, {240, 320}}},
           row{"  Stream #0:0: Video: none (xxxx / 0x78787878), none\n",
               {{0, 0}}},
           row{aac, {}},
           row{aac + "  Stream #0:1[0x2](und): Video: mjpeg (Baseline), "
                     "yuvj420p(pc, bt470bg/unknown/unknown), 600x600, 90k "
                     "tbr, 90k tbn (attached pic)\n",
               {}},
       }) {
    const input_report report = read_input_report(head + r.streams);
    EXPECT_EQ(report.video_frames, r.frames) << r.streams;
  }
}

TEST(EncodeArgs, EveryStreamMappedEveryFrameAtItsOwnTimeAndTheDate) {
  encode_request r;
  r.ffmpeg = "/usr/bin/ffmpeg";
  r.input = "/v/Gate.mp4";
  r.vf = "null";
  r.output = "/v/with_overlay/Gate_overlay.mp4";
  // These options stay the same in every request below; only the maps and what follows the video
  // options vary.
  const command video = {"-fps_mode",  "passthrough", "-enc_time_base:v",
                         "-1",         "-c:v",        "libx264",
                         "-threads:v", "6",           "-preset",
                         "ultrafast",  "-crf",        "23",
                         "-pix_fmt",   "yuv420p"};
  const command tail = {
      "-strict", "-2", "-y",  "-progress",
      "pipe:1",  "-f", "mp4", "/v/with_overlay/Gate_overlay.mp4"};
  // The order matters to FFmpeg: options apply to the next file named, so all output options stand
  // between the input and the output path that ends the tail.
  auto joined = [&](const command& maps, const command& sound) {
    command all = {"/usr/bin/ffmpeg", "-i", "/v/Gate.mp4", "-vf", "null"};
    all.insert(all.end(), maps.begin(), maps.end());
    all.insert(all.end(), video.begin(), video.end());
    all.insert(all.end(), sound.begin(), sound.end());
    all.insert(all.end(), tail.begin(), tail.end());
    return all;
  };
  // With no streams chosen, "0:V" takes the video streams except attached pictures, and the "?"
  // lets an input without sound pass instead of failing.
  EXPECT_EQ(encode_args(r),
            joined({"-map", "0:V", "-map", "0:a?"}, {"-c:a", "copy"}));
  // An empty sound list leaves out the sound codec options altogether.
  r.streams = stream_map{{0}, {}};
  EXPECT_EQ(encode_args(r), joined({"-map", "0:0"}, {}));
  // Output sound streams count from 0 in mapped order, whatever their
  // input index.
  r.streams = stream_map{
      {1, 3}, {{0, audio_handling::copy}, {4, audio_handling::encode_aac}}};
  r.creation_time = "1973-03-03T09:46:40Z";
  // Video is mapped first, although sound stream 0 comes earlier in the input. Input streams 0 and
  // 4 then become output sound streams 0 and 1, so "-c:a:1" encodes stream 4.
  EXPECT_EQ(encode_args(r),
            joined({"-map", "0:1", "-map", "0:3", "-map", "0:0", "-map", "0:4"},
                   {"-c:a:0", "copy", "-c:a:1", "aac", "-metadata",
                    "creation_time=1973-03-03T09:46:40Z"}));
  // The decoder's threads belong to the input, before it.
  r.decoder_threads = decoder_threads_for("hevc");
  const command threaded = encode_args(r);
  // Guards the iterators below, which skip the program and take the three arguments after it.
  ASSERT_GE(threaded.size(), 4u);
  EXPECT_EQ(command(threaded.begin() + 1, threaded.begin() + 4),
            (command{"-threads", "4", "-i"}));
  EXPECT_EQ(decoder_threads_for("h264"), std::nullopt);
}

}  // namespace
}  // namespace brisquel
