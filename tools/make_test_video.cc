// make_test_video: writes a small MP4 whose video stream carries the
// recorder's camera record, made with the real FFmpeg.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/test_video.h"

namespace {

using namespace brisquel::test_video;

// Turns a command line into one video_options value and hands it to make_video, which does the
// encoding work. The loop in main writes most settings straight into the options, but collects
// what describes camera records separately, in shared fields, an optional raw payload and a list
// of placed records. Those become payload bytes only after the last argument is read, so the order
// of options does not change the records. A malformed argument ends the program in bad_usage,
// before make_video has been called. A new option needs a branch in that loop and an entry in this
// text, which both the help option and the usage errors print.
constexpr char usage[] =
    R"(Usage: make_test_video [options] OUTPUT.mp4

Encodes a test clip with FFmpeg (libx264 or libx265), puts the camera record
SEI (payload type 5) as the first NAL unit of the chosen access units and
remuxes the stream into OUTPUT.mp4 without re-encoding.

  --codec h264|hevc        video codec (default h264)
  --record first|last|all|none|cut
                           access units that get the record (default first);
                           cut: one record whose SEI starts 30 bytes before
                           the end of the first 1 MiB of the copied-out
                           stream (implies --noise; needs --duration 2 or so)
  --record-at FRAME:SECONDS[:HOURS]
                           a record in frame FRAME (from 0) with that UTC
                           timestamp and GMT offset (default the
                           --gmt-offset); may be given many times, and then
                           replaces --record
  --gop FRAMES             frames between key frames (default the encoder's)
  --camera TEXT            camera name bytes (default Lobby)
  --timestamp SECONDS      UTC seconds since 1970 (default 100000000)
  --gmt-offset HOURS       -128 to 127 (default -5)
  --record-length BYTES    payload length, at least 61 (default 64)
  --payload-hex HEX        the payload bytes themselves, instead of the four
                           options above
  --escape                 write the payload with emulation prevention, as
                           H.264 and HEVC require (default: as it stands)
  --size WxH               frame size (default 160x120)
  --rate FPS               frame rate (default 25)
  --duration SECONDS       length (default 1)
  --noise                  noise frames: a big stream from a short clip
  --grain STRENGTH         noise of STRENGTH (1 to 100) on the test pattern,
                           coded lossy: slow to encode again
  --source LAVFI           FFmpeg lavfi source (default testsrc2), e.g.
                           color=black; size, rate and duration are added
  --x265-params PARAMS     more x265 parameters, e.g. info=0 (HEVC)
  --audio TRACK[,TRACK...] sound tracks, in order, each none, silent or
                           sine (AAC), alaw or mulaw (G.711 at 8 kHz), mp3
                           (stereo), adpcm_ima, g726 (16 kbit/s, as DVRs
                           write it) or unknown (a sample entry type no
                           decoder knows); all but AAC and MP3 make a
                           QuickTime-style .mp4 (default none)
  --rate-change AT:FPS     from AT seconds on, frames at FPS instead of --rate
  --creation-time TEXT     the container's creation_time, e.g.
                           2021-05-06T07:08:09Z
  --pix-fmt FORMAT         pixel format, as FFmpeg names it: yuv420p10le,
                           yuv422p, yuv444p... (default yuv420p)
  --full-range             full-range samples, flagged in the stream
  --interlaced             interlaced coding, top field first (h264 only)
  --fragmented             a fragmented MP4, as recorders write
  --ffmpeg PATH            FFmpeg program (default: the one found at build)
  --help                   this text
)";

// Ends the process with status 2, which sets a usage error apart from the status 1 of a failed
// encode. Being noreturn matters to callers: they carry on after the check as if the value were
// good, and lambdas such as the hex digit one need no return after it.
[[noreturn]] void bad_usage(const std::string& why) {
  std::fprintf(stderr, "make_test_video: %s\n\n%s", why.c_str(), usage);
  std::exit(2);
}

// Takes the whole text as one decimal number, with an optional sign. The end pointer must reach
// the terminator, so "25fps" is refused. Empty text needs its own test, because strtoll would stop
// at once on the terminator and give 0. Ranges are left to the callers.
long long number(std::string_view option, const std::string& text) {
  char* end = nullptr;
  long long value = std::strtoll(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0') {
    bad_usage("bad number for " + std::string(option) + ": " + text);
  }
  return value;
}

// Joins each pair of digits into one byte, high half first: "4a" gives 4 * 16 + 10 = 74. Both
// letter cases are accepted, but no spaces or 0x prefix. Empty text yields an empty result, which
// the caller has to refuse itself.
bytes from_hex(const std::string& hex) {
  auto digit = [&](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    bad_usage("bad hex digit in --payload-hex: " + hex);
  };
  // An even length is what makes hex[i + 1] valid in the loop below.
  if (hex.size() % 2 != 0) bad_usage("odd number of hex digits: " + hex);
  bytes out;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    out.push_back(
        static_cast<std::uint8_t>(digit(hex[i]) * 16 + digit(hex[i + 1])));
  }
  return out;
}

// Exact, case-sensitive lookup that gives nullopt for a name it does not know. The name "none" is
// deliberately absent from the table, since it stands for no track; the caller must deal with it
// before calling.
std::optional<audio_track> audio_track_named(const std::string& name) {
  static const std::map<std::string, audio_track> tracks = {
      {"silent", audio_track::silent}, {"sine", audio_track::sine},
      {"alaw", audio_track::alaw},     {"mulaw", audio_track::mulaw},
      {"mp3", audio_track::mp3},       {"adpcm_ima", audio_track::adpcm_ima},
      {"g726", audio_track::g726},     {"unknown", audio_track::unknown}};
  const auto at = tracks.find(name);
  if (at == tracks.end()) return std::nullopt;
  return at->second;
}

}  // namespace

int main(int argc, char** argv) {
  video_options options;
  options.ffmpeg = configured_ffmpeg();
  record_fields fields;
  // Empty means that no raw payload was given, and the record is then built from the fields. This
  // works as a flag because an empty --payload-hex is refused.
  bytes payload;
  // Keeps the numbers of one --record-at until parsing is over. The record cannot be built on the
  // spot, as a later --camera, --record-length or --gmt-offset still has to apply to it.
  struct placed_at {
    int frame = 0;
    long long timestamp = 0;
    // Unset means the final --gmt-offset value, which is different from an explicit offset of 0.
    std::optional<long long> gmt_offset;
  };
  std::vector<placed_at> placed;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Fetches the argument after the current option and moves i past it, so the loop does not read
    // it as an option. Call it once per value. A leading dash is not checked, which is what lets
    // "--gmt-offset -5" work.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) bad_usage(arg + " needs a value");
      return argv[++i];
    };
    if (arg == "--help" || arg == "-h") {
      std::fputs(usage, stdout);
      return 0;
    } else if (arg == "--codec") {
      std::string v = value();
      if (v == "h264") {
        options.codec = video_codec::h264;
      } else if (v == "hevc") {
        options.codec = video_codec::hevc;
      } else {
        bad_usage("unknown codec " + v);
      }
    } else if (arg == "--record") {
      std::string v = value();
      if (v == "first") {
        options.placement = record_placement::first;
      } else if (v == "last") {
        options.placement = record_placement::last;
      } else if (v == "all") {
        options.placement = record_placement::all;
      } else if (v == "none") {
        options.placement = record_placement::none;
      } else if (v == "cut") {
        options.placement = record_placement::cut_at_first_read;
      } else {
        bad_usage("unknown record placement " + v);
      }
    } else if (arg == "--record-at") {
      const std::string v = value();
      const std::size_t first = v.find(':');
      if (first == std::string::npos)
        bad_usage("--record-at must be FRAME:SECONDS[:HOURS]: " + v);
      // For "12:100000000:-5" the colons are at 2 and 12, so the seconds are the 12 - 2 - 1 = 9
      // characters from position 3. Without a second colon the seconds run to the end of the text.
      // A third colon ends up in the hours, where number refuses it.
      const std::size_t second = v.find(':', first + 1);
      placed_at p;
      p.frame = static_cast<int>(number(arg, v.substr(0, first)));
      p.timestamp = number(arg, v.substr(first + 1, second == std::string::npos
                                                        ? std::string::npos
                                                        : second - first - 1));
      if (second != std::string::npos)
        p.gmt_offset = number(arg, v.substr(second + 1));
      // The timestamp and offset are narrowed to 32 and 8 bits when the records are built, so they
      // must be known to fit by then.
      if (p.frame < 0 || p.timestamp < 0 || p.timestamp > 0xFFFFFFFFLL ||
          (p.gmt_offset && (*p.gmt_offset < -128 || *p.gmt_offset > 127)))
        bad_usage("--record-at out of range: " + v);
      placed.push_back(p);
    } else if (arg == "--gop") {
      options.gop_frames = static_cast<int>(number(arg, value()));
      if (options.gop_frames < 1) bad_usage("--gop must be positive");
    } else if (arg == "--camera") {
      fields.name_bytes = value();
    } else if (arg == "--timestamp") {
      long long v = number(arg, value());
      if (v < 0 || v > 0xFFFFFFFFLL) bad_usage("timestamp out of range");
      fields.timestamp = static_cast<std::uint32_t>(v);
    } else if (arg == "--gmt-offset") {
      long long v = number(arg, value());
      if (v < -128 || v > 127) bad_usage("GMT offset out of range");
      fields.gmt_offset = static_cast<std::int8_t>(v);
    } else if (arg == "--record-length") {
      long long v = number(arg, value());
      if (v < 61 || v > 65535) bad_usage("record length out of range");
      fields.length = static_cast<std::size_t>(v);
    } else if (arg == "--payload-hex") {
      payload = from_hex(value());
      if (payload.empty()) bad_usage("empty --payload-hex");
    } else if (arg == "--escape") {
      options.escaping = payload_escaping::standard;
    } else if (arg == "--size") {
      std::string v = value();
      // Splits at the first x, so "160x120" gives 160 and 120, while a second x stays in the
      // height text and number refuses it.
      auto x = v.find('x');
      if (x == std::string::npos) bad_usage("size must be WxH: " + v);
      options.width = static_cast<int>(number(arg, v.substr(0, x)));
      options.height = static_cast<int>(number(arg, v.substr(x + 1)));
      // Odd sizes are for 4:2:2 (odd height) and 4:4:4; the encoder
      // refuses them in 4:2:0.
      if (options.width < 16 || options.height < 16)
        bad_usage("frame size must be at least 16x16: " + v);
    } else if (arg == "--rate") {
      options.frame_rate = static_cast<int>(number(arg, value()));
      if (options.frame_rate < 1) bad_usage("frame rate must be positive");
    } else if (arg == "--duration") {
      std::string v = value();
      char* end = nullptr;
      options.duration_s = std::strtod(v.c_str(), &end);
      if (v.empty() || *end != '\0' || options.duration_s <= 0) {
        bad_usage("bad duration " + v);
      }
    } else if (arg == "--noise") {
      options.noise = true;
    } else if (arg == "--grain") {
      options.grain = static_cast<int>(number(arg, value()));
      if (options.grain < 1 || options.grain > 100) {
        bad_usage("grain strength must be 1 to 100");
      }
    } else if (arg == "--source") {
      options.source = value();
    } else if (arg == "--x265-params") {
      options.x265_params = value();
    } else if (arg == "--audio") {
      // A comma-separated list of tracks, in order.
      const std::string v = value();
      // Starting afresh makes a repeated --audio replace the earlier list instead of adding to it.
      options.audio = audio_track::none;
      options.more_audio.clear();
      std::size_t begin = 0;
      // The <= lets an empty last item through to the lookup, so "sine," is refused as an unknown
      // track. For "sine,alaw" begin goes 0, 5, 10, and 10 is past the size of 9, which ends the
      // loop.
      while (begin <= v.size()) {
        const std::size_t end = std::min(v.find(',', begin), v.size());
        const std::string name = v.substr(begin, end - begin);
        begin = end + 1;
        if (name == "none") continue;
        const std::optional<audio_track> track = audio_track_named(name);
        if (!track) bad_usage("unknown audio track " + name);
        // The first real track goes into audio and later ones into more_audio, in order:
        // "sine,alaw,mp3" gives sine, then alaw and mp3. Entries of "none" are passed over, so
        // "none,sine" still puts sine first.
        if (options.audio == audio_track::none)
          options.audio = *track;
        else
          options.more_audio.push_back(*track);
      }
    } else if (arg == "--rate-change") {
      std::string v = value();
      auto colon = v.find(':');
      if (colon == std::string::npos) bad_usage("rate change must be AT:FPS");
      char* end = nullptr;
      // Must be a named string, because end points into its characters and is read after strtod
      // returns.
      const std::string at = v.substr(0, colon);
      frame_rate_change change;
      change.at_s = std::strtod(at.c_str(), &end);
      if (at.empty() || *end != '\0' || change.at_s <= 0)
        bad_usage("bad rate change time " + at);
      change.frame_rate = static_cast<int>(number(arg, v.substr(colon + 1)));
      if (change.frame_rate < 1) bad_usage("frame rate must be positive");
      options.rate_change = change;
    } else if (arg == "--creation-time") {
      options.creation_time = value();
    } else if (arg == "--pix-fmt") {
      options.pixel_format = value();
    } else if (arg == "--full-range") {
      options.full_range = true;
    } else if (arg == "--interlaced") {
      options.interlaced = true;
    } else if (arg == "--fragmented") {
      options.fragmented = true;
    } else if (arg == "--ffmpeg") {
      options.ffmpeg = value();
    } else if (!arg.empty() && arg[0] == '-') {
      // Has to come after the known options. An output name that begins with a dash is refused
      // here too, but can be written as ./-name.mp4.
      bad_usage("unknown option " + arg);
    } else if (options.output.empty()) {
      options.output = arg;
    } else {
      bad_usage("more than one output: " + arg);
    }
  }
  if (options.output.empty()) bad_usage("no output file");
  // Tested after the loop, since --codec may come after --interlaced.
  if (options.interlaced && options.codec != video_codec::h264) {
    bad_usage("--interlaced needs --codec h264");
  }
  options.payload = payload.empty() ? camera_record(fields) : payload;
  for (const placed_at& p : placed) {
    // Each placed record starts from the shared fields and replaces only the timestamp and, if
    // given, the offset. With --gmt-offset -5, "10:100000000" keeps -5 and "20:100000060:2" gets
    // 2. A raw payload has no effect on these records.
    record_fields f = fields;
    f.timestamp = static_cast<std::uint32_t>(p.timestamp);
    if (p.gmt_offset) f.gmt_offset = static_cast<std::int8_t>(*p.gmt_offset);
    options.records.push_back({p.frame, camera_record(f)});
  }
  try {
    make_video(options);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_test_video: %s\n", e.what());
    return 1;
  }
  return 0;
}
