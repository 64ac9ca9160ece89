#include "ffmpeg/ffmpeg_args.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ffmpeg/encode_args.h"
#include "ffmpeg/input_report.h"

namespace brisquel {

void PrintTo(const frame_size& f, std::ostream* out) {
  *out << f.width_px << "x" << f.height_px;
}

namespace {

TEST(FfmpegFileArg, OnlyPathsFfmpegWouldMisreadGetThePrefix) {
  struct row {
    platform plat;
    const char* path;
    const char* arg;
  };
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

std::string with_crlf(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

TEST(InputReport, TheFirstInputsSoundCodecsAndItsOwnCreationTime) {
  for (const std::string& text :
       {std::string(g711_listing), with_crlf(g711_listing)}) {
    const input_report r = read_input_report(text);
    EXPECT_EQ(r.audio_codecs, std::vector<std::string>{"pcm_alaw"});
    EXPECT_EQ(r.creation_time, "2021-05-06T07:08:09.000000Z");
  }
}

TEST(InputReport, StreamTagsAndOtherListingsAreNotTheContainers) {
  const input_report undated = read_input_report(
      "Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'a.mp4':\n"
      "  Metadata:\n"
      "    encoder         : Lavf59.27.100\n"
      "  Duration: 00:00:01.00, start: 0.000000, bitrate: 63 kb/s\n"
      "  Stream #0:0[0x1](und): Video: h264 (High) (avc1 / 0x31637661)\n"
      "    Metadata:\n"
      "      creation_time   : 2000-01-01T00:00:00.000000Z\n"
      "  Stream #0:1[0x2](und): Audio: aac (LC) (mp4a / 0x6134706D), 48000 "
      "Hz, mono, fltp, 48 kb/s (default)\n"
      "  Stream #0:2[0x3](eng): Audio: pcm_s16le (sowt / 0x74776F73), 48000 "
      "Hz\n"
      "Output #0, h264, to 'pipe:':\n"
      "  Metadata:\n"
      "    creation_time   : 1999-09-09T09:09:09.000000Z\n"
      "  Stream #0:0: Audio: mp3\n");
  EXPECT_EQ(undated.audio_codecs,
            (std::vector<std::string>{"aac", "pcm_s16le"}));
  EXPECT_EQ(undated.creation_time, std::nullopt);
  EXPECT_EQ(undated.duration_s, 1.0);

  const input_report none =
      read_input_report("pipe:: Invalid data found when processing input\n");
  EXPECT_TRUE(none.audio_codecs.empty());
  EXPECT_EQ(none.creation_time, std::nullopt);
  EXPECT_EQ(none.duration_s, std::nullopt);
}

TEST(InputReport, DurationOfTheInput) {
  struct row {
    const char* line;
    std::optional<double> duration_s;
  };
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
    if (r.duration_s) {
      ASSERT_TRUE(report.duration_s.has_value()) << r.line;
      EXPECT_NEAR(*report.duration_s, *r.duration_s, 1e-9) << r.line;
    } else {
      EXPECT_EQ(report.duration_s, std::nullopt) << r.line;
    }
  }
}

TEST(InputReport, EachVideoStreamsFramesAsFiltersGetThem) {
  const std::string head =
      "Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'a.mp4':\n"
      "  Duration: 00:00:01.00, start: 0.000000, bitrate: 63 kb/s\n";
  const std::string h264 =
      "  Stream #0:0[0x1](und): Video: h264 (High) (avc1 / 0x31637661), "
      "yuv420p(tv, bt709, progressive), 1920x1080 [SAR 1:1 DAR 16:9], 25 "
      "fps, 25 tbr, 12800 tbn (default)\n";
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

TEST(InputReport, SoundMp4CannotHoldIsTheFirstSuch) {
  struct row {
    std::vector<std::string> codecs;
    std::optional<std::string> to_encode;
  };
  for (const row& r : {
           row{{}, std::nullopt},
           row{{"aac"}, std::nullopt},
           row{{"mp3", "ac3", "eac3", "opus", "alac", "flac", "mp2"},
               std::nullopt},
           row{{"pcm_alaw"}, "pcm_alaw"},
           row{{"pcm_mulaw"}, "pcm_mulaw"},
           row{{"pcm_s16le"}, "pcm_s16le"},
           row{{"adpcm_ima_qt"}, "adpcm_ima_qt"},
           row{{"aac", "pcm_mulaw"}, "pcm_mulaw"},
       }) {
    input_report report;
    report.audio_codecs = r.codecs;
    EXPECT_EQ(audio_to_encode(report), r.to_encode)
        << ::testing::PrintToString(r.codecs);
  }
}

TEST(EncodeArgs, EveryFrameAtItsOwnTimeTheSoundAndTheDate) {
  encode_request r;
  r.ffmpeg = "/usr/bin/ffmpeg";
  r.input = "/v/Gate.mp4";
  r.vf = "null";
  r.output = "/v/with_overlay/Gate_overlay.mp4";
  const command head = {"/usr/bin/ffmpeg",
                        "-i",
                        "/v/Gate.mp4",
                        "-vf",
                        "null",
                        "-fps_mode",
                        "passthrough",
                        "-enc_time_base:v",
                        "-1",
                        "-c:v",
                        "libx264",
                        "-threads:v",
                        "8",
                        "-preset",
                        "ultrafast",
                        "-crf",
                        "23",
                        "-pix_fmt",
                        "yuv420p",
                        "-c:a"};
  const command tail = {
      "-strict", "-2", "-y",  "-progress",
      "pipe:1",  "-f", "mp4", "/v/with_overlay/Gate_overlay.mp4"};
  auto joined = [&](const command& middle) {
    command all = head;
    all.insert(all.end(), middle.begin(), middle.end());
    all.insert(all.end(), tail.begin(), tail.end());
    return all;
  };
  EXPECT_EQ(encode_args(r), joined({"copy"}));
  r.audio = audio_handling::encode_aac;
  r.creation_time = "1973-03-03T09:46:40Z";
  EXPECT_EQ(encode_args(r),
            joined({"aac", "-metadata", "creation_time=1973-03-03T09:46:40Z"}));
  // The decoder's threads belong to the input, before it.
  r.decoder_threads = decoder_threads_for("hevc");
  const command threaded = encode_args(r);
  ASSERT_GE(threaded.size(), 4u);
  EXPECT_EQ(command(threaded.begin() + 1, threaded.begin() + 4),
            (command{"-threads", "4", "-i"}));
  EXPECT_EQ(decoder_threads_for("h264"), std::nullopt);
}

}  // namespace
}  // namespace brisquel
