/*
 * Builds test videos by running FFmpeg, with record bytes planted in SEI NAL units at chosen
 * pictures. make_video encodes a raw Annex B stream, splits it into NAL units and access units,
 * rebuilds it with the records inserted and remuxes it, with sound tracks if asked, into the
 * output file. For a record that must straddle the first read, make_cut_video repeats the rebuild
 * and remux, copying the stream back out each time to measure where the record landed. The parser,
 * the SEI writer and the filler writer share one view of NAL headers, so their type numbers must
 * stay in step. Failures surface as std::runtime_error.
 */
#include "tools/test_video.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "process/subprocess.h"

namespace brisquel::test_video {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t first_read_bytes = 1048576;
// Where the cut record's start code stands in the copied-out stream: its
// pattern, size byte and first 23 payload bytes (H.264) lie in the first
// read, the rest of its 64 bytes in the second.
constexpr std::size_t cut_record_start = first_read_bytes - 30;

std::string text_of(std::span<const std::uint8_t> data) {
  return std::string(reinterpret_cast<const char*>(data.data()), data.size());
}

// Runs FFmpeg to its end, standard error collected for the failure message.
void run_ffmpeg(const command& args) {
  // Standard output is discarded, so the pipe carries error text alone.
  auto child =
      spawn_child({args, child_output::null_device, child_output::pipe});
  std::string errors;
  // The pipe is emptied before the wait; a child blocked on a full pipe would never exit.
  child->drain(std::nullopt,
               [&](child_stream, auto data) { errors += text_of(data); });
  // A missing exit status becomes -1 and so counts as a failure.
  int status = child->wait_until(std::nullopt).value_or(-1);
  if (status != 0) {
    std::string line;
    for (const auto& a : args) line += (line.empty() ? "" : " ") + a;
    throw std::runtime_error("ffmpeg exited with status " +
                             std::to_string(status) + ": " + line + "\n" +
                             errors);
  }
}

bytes read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  return bytes(std::istreambuf_iterator<char>(in), {});
}

void write_bytes(const fs::path& p, std::span<const std::uint8_t> data) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()),
            static_cast<std::streamsize>(data.size()));
  if (!out) throw std::runtime_error("cannot write " + p.string());
}

struct nal_unit {
  // Offset of the NAL header byte and the NAL's length (start code and
  // trailing zero bytes excluded).
  std::size_t offset;
  std::size_t size;
};

// Splits an Annex B stream at its start codes (00 00 01, with any zero
// bytes before it).
std::vector<nal_unit> split_nal_units(std::span<const std::uint8_t> s) {
  // Each entry is the offset just past a start code, where the NAL header byte stands.
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i + 3 <= s.size(); ++i) {
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
      starts.push_back(i + 3);
      // With the loop's own increment this steps over all three start code bytes. In 00 00 00 01
      // 67 the match is at 1, so the unit starts at 4.
      i += 2;
    }
  }
  std::vector<nal_unit> units;
  for (std::size_t k = 0; k < starts.size(); ++k) {
    // The unit runs to the next three-byte start code. The loop below then drops zeros, which
    // takes off both trailing padding and the extra zero of a four-byte start code.
    std::size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : s.size();
    while (end > starts[k] && s[end - 1] == 0) --end;
    units.push_back({starts[k], end - starts[k]});
  }
  return units;
}

// Tells coded slices from other NAL units. H.264 keeps the type in the low five bits, so 0x65 is
// type 5; HEVC keeps it in six bits above the lowest, so 0x26 is type 19.
bool is_vcl(video_codec codec, std::uint8_t header) {
  if (codec == video_codec::h264) {
    int type = header & 0x1F;
    return type >= 1 && type <= 5;
  }
  return ((header >> 1) & 0x3F) <= 31;
}

// NAL units that may begin an access unit ahead of its first slice.
bool leads_access_unit(video_codec codec, std::uint8_t header) {
  // Filler units (type 12 in H.264, 38 in HEVC) are left out, so the filler that rebuild writes
  // stays with the access unit before it and does not start a new one.
  if (codec == video_codec::h264) {
    int type = header & 0x1F;
    return type == 6 || type == 7 || type == 8 || type == 9 ||
           (type >= 14 && type <= 18);
  }
  int type = (header >> 1) & 0x3F;
  return (type >= 32 && type <= 35) || type == 39 ||
         (type >= 41 && type <= 44) || (type >= 48 && type <= 55);
}

bool is_first_slice(video_codec codec, std::span<const std::uint8_t> s,
                    const nal_unit& u) {
  // Slice data begins after the header, one byte long in H.264 and two in HEVC. The size test
  // below keeps a header-only unit from being read past its end.
  std::size_t at = u.offset + (codec == video_codec::h264 ? 1 : 2);
  // first_mb_in_slice == 0 is the single bit 1 (H.264);
  // first_slice_segment_in_pic_flag (HEVC).
  return u.size > at - u.offset && (s[at] & 0x80) != 0;
}

// The index of the first NAL unit of each access unit.
std::vector<std::size_t> access_unit_starts(
    video_codec codec, std::span<const std::uint8_t> s,
    const std::vector<nal_unit>& units) {
  // For the units SPS, PPS, SEI, first slice, second slice, first slice, the result is 0 and 5:
  // the first picture begins at its SPS, the second at its own slice.
  std::vector<std::size_t> starts;
  // The first of the leading NAL units seen since the last slice.
  std::optional<std::size_t> pending;
  for (std::size_t k = 0; k < units.size(); ++k) {
    std::uint8_t header = s[units[k].offset];
    if (leads_access_unit(codec, header)) {
      // Only the earliest leading unit is kept, since the access unit begins there.
      if (!pending) pending = k;
    } else if (is_vcl(codec, header) && is_first_slice(codec, s, units[k])) {
      starts.push_back(pending.value_or(k));
      pending.reset();
    } else if (is_vcl(codec, header)) {
      // A later slice of the same picture cancels leading units seen in the middle of it, so that
      // the next picture does not claim them.
      pending.reset();
    }
  }
  return starts;
}

// Each fill byte lengthens the stream by exactly one byte, which the correction in make_cut_video
// relies on. The 0xFF bytes cannot form a start code, and 0x80 holds the closing stop bit.
bytes filler_nal(video_codec codec, std::size_t fill_bytes) {
  bytes nal = {0, 0, 0, 1};
  if (codec == video_codec::h264) {
    nal.push_back(0x0C);
  } else {
    nal.push_back(0x4C);
    nal.push_back(0x01);
  }
  nal.insert(nal.end(), fill_bytes, 0xFF);
  nal.push_back(0x80);
  return nal;
}

struct insertion {
  // Counts access units, not NAL units; it is compared with the index into au_starts.
  std::size_t access_unit;
  // When false, only the filler, if any, is written.
  bool record;
  std::size_t filler_bytes;  // 0: no filler before the record
  // The record's own NAL unit, when not the video's one record.
  const bytes* own_nal = nullptr;
};

// The stream rebuilt with four-byte start codes, a record SEI as the first
// NAL unit of the chosen access units and, where asked, a filler NAL unit
// closing the access unit before.
bytes rebuild(video_codec codec, std::span<const std::uint8_t> s,
              const std::vector<nal_unit>& units,
              const std::vector<std::size_t>& au_starts,
              const std::vector<insertion>& insertions,
              std::span<const std::uint8_t> record_nal) {
  // Needs au_starts in ascending order, as access_unit_starts returns it, because next_au only
  // moves forward. Unit offsets refer to s, so units must come from splitting that same stream.
  bytes out;
  out.reserve(s.size() + 4096);
  std::size_t next_au = 0;
  for (std::size_t k = 0; k < units.size(); ++k) {
    while (next_au < au_starts.size() && au_starts[next_au] == k) {
      // This runs before unit k is copied, so a record comes ahead of the parameter sets too.
      // Several insertions for one access unit are written in list order.
      for (const insertion& ins : insertions) {
        if (ins.access_unit != next_au) continue;
        // The filler goes out before the record, so its length pushes the record further along the
        // stream.
        if (ins.filler_bytes > 0) {
          bytes filler = filler_nal(codec, ins.filler_bytes);
          out.insert(out.end(), filler.begin(), filler.end());
        }
        if (ins.record) {
          std::span<const std::uint8_t> nal =
              ins.own_nal ? std::span<const std::uint8_t>(*ins.own_nal)
                          : record_nal;
          out.insert(out.end(), nal.begin(), nal.end());
        }
      }
      ++next_au;
    }
    // Inserted NAL units bring their own start code, but the units from split_nal_units exclude
    // theirs, so it is put back here.
    static constexpr std::uint8_t four_byte_start[] = {0, 0, 0, 1};
    out.insert(out.end(), std::begin(four_byte_start),
               std::end(four_byte_start));
    auto first = s.begin() + static_cast<std::ptrdiff_t>(units[k].offset);
    out.insert(out.end(), first,
               first + static_cast<std::ptrdiff_t>(units[k].size));
  }
  return out;
}

int frames_in(double duration_s, int frame_rate) {
  // Adding 0.5 rounds to the nearest frame, so 0.29 s at 100 frames a second gives 29 even though
  // the floating-point product falls just below it.
  return static_cast<int>(duration_s * frame_rate + 0.5);
}

std::string video_source(const video_options& o) {
  // The first option of a lavfi source follows "=", later ones ":". A source that already has
  // options, and so an "=", is continued with ":".
  const char joint = o.source.find('=') == std::string::npos ? '=' : ':';
  // A rate change gets its frames at the first rate here; the remux gives
  // each its time.
  const double source_s =
      o.rate_change ? static_cast<double>(frame_count(o)) / o.frame_rate
                    : o.duration_s;
  // With 25 frames a second changing to 50 at 2 s of a 4 s video, frame_count gives 150, so the
  // source runs for 6 s at 25.
  std::string src = o.source + joint + "size=" + std::to_string(o.width) + "x" +
                    std::to_string(o.height) +
                    ":rate=" + std::to_string(o.frame_rate) +
                    ":duration=" + std::to_string(source_s);
  // The source rounds an odd size down to fit the 4:2:0 it would otherwise
  // make.
  if (o.width % 2 != 0 || o.height % 2 != 0) src += ",format=" + o.pixel_format;
  // Full noise takes precedence over grain; the two are not combined.
  if (o.noise) {
    src += ",noise=alls=100:allf=t";
  } else if (o.grain > 0) {
    src += ",noise=alls=" + std::to_string(o.grain) + ":allf=t";
  }
  // This converts the sample values; encode_raw separately marks the stream as full range. Both
  // are needed for the pixels and their label to agree.
  if (o.full_range) src += ",scale=out_range=full";
  return src;
}

// FFmpeg, silent but for errors, overwriting its output.
command quiet_ffmpeg(const video_options& o) {
  // Overwriting matters beyond stale files: make_cut_video remuxes to the same output several
  // times.
  return {o.ffmpeg.string(), "-hide_banner", "-nostdin",
          "-loglevel",       "error",        "-y"};
}

// The noise argument replaces o.noise, because the cut case needs noise even when the options do
// not ask for it.
void encode_raw(const video_options& o, bool noise, const fs::path& raw) {
  video_options opts = o;
  opts.noise = noise;
  command args = quiet_ffmpeg(o);
  args.insert(args.end(), {"-f", "lavfi", "-i", video_source(opts)});
  // No B-frames: the raw stream carries no timestamps, and the remux can
  // only number frames in decoding order, which must then be display order
  // too for the MP4 to play with every frame at its place.
  if (o.gop_frames > 0)
    args.insert(args.end(), {"-g", std::to_string(o.gop_frames)});
  if (o.codec == video_codec::h264) {
    args.insert(args.end(),
                {"-c:v", "libx264", "-preset", "veryfast", "-bf", "0"});
    // Quantizer 0 spends bits on the noise instead of smoothing it away, which keeps the stream
    // large enough to pass the first read.
    if (noise) args.insert(args.end(), {"-qp", "0"});
    if (o.interlaced) args.insert(args.end(), {"-flags", "+ildct+ilme"});
  } else {
    std::string params = noise ? "log-level=error:bframes=0:lossless=1"
                               : "log-level=error:bframes=0";
    if (!o.x265_params.empty()) params += ":" + o.x265_params;
    args.insert(args.end(), {"-c:v", "libx265", "-preset", "veryfast",
                             "-x265-params", params});
  }
  if (o.full_range) args.insert(args.end(), {"-color_range", "pc"});
  // The format is named outright because the file's ".raw" ending does not tell FFmpeg which
  // stream to write.
  args.insert(args.end(),
              {"-pix_fmt", o.pixel_format, "-f",
               o.codec == video_codec::h264 ? "h264" : "hevc", raw.string()});
  run_ffmpeg(args);
}

// One sound track's recipe, which remux turns into an extra FFmpeg input plus output options.
struct track_encoding {
  std::string source;  // lavfi sound source
  command codec;       // codec options, "{}" standing for the stream
  // When false for even one track, remux writes the whole file as QuickTime.
  bool mp4_holds = false;
};

track_encoding encoding_of(audio_track t) {
  // The telephone-style codecs and the unknown track share this 8 kHz tone.
  const std::string g711_source = "sine=frequency=300:sample_rate=8000";
  switch (t) {
    case audio_track::silent:
      return {
          "anullsrc=r=48000:cl=mono", {"-c:a{}", "aac", "-b:a{}", "48k"}, true};
    case audio_track::alaw:
      return {g711_source, {"-c:a{}", "pcm_alaw"}};
    case audio_track::mulaw:
      return {g711_source, {"-c:a{}", "pcm_mulaw"}};
    case audio_track::mp3:
      return {
          "sine=frequency=440:sample_rate=44100,aformat=channel_layouts="
          "stereo",
          {"-c:a{}", "libmp3lame", "-b:a{}", "64k"},
          true};
    case audio_track::adpcm_ima:
      return {g711_source, {"-c:a{}", "adpcm_ima_qt"}};
    case audio_track::g726:
      return {g711_source, {"-c:a{}", "adpcm_g726", "-b:a{}", "16k"}};
    case audio_track::unknown:
      return {g711_source, {"-c:a{}", "pcm_s16be"}};
    // These leave the switch for the AAC tone returned below it.
    case audio_track::none:
    case audio_track::sine:
      break;
  }
  return {"sine=frequency=440:sample_rate=48000",
          {"-c:a{}", "aac", "-b:a{}", "48k"},
          true};
}

// The sample entry of every "twos" sound track (16-bit PCM, which only
// audio_track::unknown writes) renamed "zzzz", a type no decoder knows:
// the entry type sits 16 bytes after its "stsd" box type.
void rename_pcm_sample_entries(const fs::path& video) {
  // Opened for reading and writing so the bytes are patched in place. The new name has the same
  // length, so box sizes and offsets stay true.
  std::fstream file(video, std::ios::in | std::ios::out | std::ios::binary);
  // Stream buffer iterators leave the stream's state flags alone, so the file can still be written
  // after being read to its end.
  std::string data((std::istreambuf_iterator<char>(file)),
                   std::istreambuf_iterator<char>());
  for (std::size_t at = data.find("stsd"); at != std::string::npos;
       at = data.find("stsd", at + 4)) {
    // Past the four bytes of "stsd" lie version and flags, the entry count and the entry size,
    // four bytes each, hence 16. The check also skips "stsd" occurring by chance in media data.
    if (data.compare(at + 16, 4, "twos") != 0) continue;
    file.seekp(static_cast<std::streamoff>(at + 16));
    file.write("zzzz", 4);
  }
  // Also catches a failed open: the data is then empty, the loop does nothing and the stream is
  // still in its failed state.
  if (!file) throw std::runtime_error("cannot rename the sample entry");
}

// Input 0 is the raw video and inputs 1 onward are the sound tracks, in the order of the tracks
// vector.
void remux(const video_options& o, const fs::path& raw) {
  command args = quiet_ffmpeg(o);
  args.insert(args.end(),
              {"-f", o.codec == video_codec::h264 ? "h264" : "hevc",
               "-framerate", std::to_string(o.frame_rate), "-i", raw.string()});
  std::vector<audio_track> tracks;
  if (o.audio != audio_track::none) tracks.push_back(o.audio);
  tracks.insert(tracks.end(), o.more_audio.begin(), o.more_audio.end());
  bool quicktime = false;
  // Maps and codec options are gathered apart because FFmpeg applies options to the next file
  // named; they must come after the last input to act on the output.
  command maps = {"-map", "0:v"};
  command codecs;
  for (std::size_t n = 0; n < tracks.size(); ++n) {
    const track_encoding e = encoding_of(tracks[n]);
    quicktime = quicktime || !e.mp4_holds;
    // The tone and silence sources have no end of their own, so each input is limited in time.
    args.insert(args.end(), {"-f", "lavfi", "-t", std::to_string(o.duration_s),
                             "-i", e.source});
    maps.insert(maps.end(), {"-map", std::to_string(n + 1) + ":a"});
    for (std::string arg : e.codec) {
      // Makes the option specific to its output track: for the second one, "-c:a{}" becomes
      // "-c:a:1".
      if (const std::size_t at = arg.find("{}"); at != std::string::npos)
        arg.replace(at, 2, ":" + std::to_string(n));
      codecs.push_back(arg);
    }
  }
  args.insert(args.end(), maps.begin(), maps.end());
  args.insert(args.end(), codecs.begin(), codecs.end());
  if (!tracks.empty()) args.push_back("-shortest");
  if (o.rate_change) {
    // The same rounding as in frame_count, so the timestamps switch at the frame where the second
    // part begins.
    const int before = frames_in(o.rate_change->at_s, o.frame_rate);
    const std::string n = std::to_string(before);
    // Packet N gets N divided by the old rate before the change, then counts on from at_s at the
    // new rate. For 25 to 50 at 2 s, packet 49 falls at 1.96, 50 at 2.00 and 51 at 2.02. The
    // backslashes keep the expression's commas from being read as filter separators.
    args.insert(
        args.end(),
        {"-bsf:v", "setts=ts=if(lt(N\\," + n + ")\\,N/" +
                       std::to_string(o.frame_rate) + "\\," +
                       std::to_string(o.rate_change->at_s) + "+(N-" + n + ")/" +
                       std::to_string(o.rate_change->frame_rate) + ")/TB"});
  }
  if (o.fragmented) {
    args.insert(args.end(),
                {"-movflags", "+frag_keyframe+empty_moov+default_base_moof"});
  }
  if (!o.creation_time.empty())
    args.insert(args.end(), {"-metadata", "creation_time=" + o.creation_time});
  if (quicktime) args.insert(args.end(), {"-f", "mov"});
  // Copying rather than encoding again is what carries the inserted SEI units into the output.
  args.insert(args.end(), {"-c:v", "copy", o.output.string()});
  run_ffmpeg(args);
  // Done once FFmpeg has exited, since it edits the finished file.
  if (std::find(tracks.begin(), tracks.end(), audio_track::unknown) !=
      tracks.end())
    rename_pcm_sample_entries(o.output);
}

// Zero or several matches throw, as the correction needs one unambiguous offset.
std::size_t only_position(std::span<const std::uint8_t> stream,
                          std::span<const std::uint8_t> record_nal) {
  auto found = find_all(stream, record_nal);
  if (found.size() != 1) {
    throw std::runtime_error("the copied-out stream holds the record " +
                             std::to_string(found.size()) + " times, not once");
  }
  return found[0];
}

void make_cut_video(const video_options& o, std::span<const std::uint8_t> raw,
                    const std::vector<nal_unit>& units,
                    const std::vector<std::size_t>& au_starts,
                    std::span<const std::uint8_t> record_nal,
                    const fs::path& work) {
  // Where each access unit begins once copied out: the filters add start
  // code bytes and parameter sets, so the positions are measured.
  write_bytes(work, rebuild(o.codec, raw, units, au_starts, {}, record_nal));
  // This first remux carries no record; it exists only to be measured and is overwritten below.
  remux(o, work);
  bytes plain = copy_out_stream(o.ffmpeg, o.output, o.codec);
  if (plain.size() < first_read_bytes + 4096) {
    throw std::runtime_error(
        "the stream (" + std::to_string(plain.size()) +
        " bytes) is too short for a record cut by the first 1 MiB read; "
        "raise the duration");
  }
  auto plain_units = split_nal_units(plain);
  auto plain_starts = access_unit_starts(o.codec, plain, plain_units);
  // The last access unit that begins early enough to leave room for a
  // filler NAL unit before the record.
  std::optional<std::size_t> chosen;
  for (std::size_t a = 0; a < plain_starts.size(); ++a) {
    std::size_t begin = plain_units[plain_starts[a]].offset;
    // Starts ascend, so the last one that passes is kept. The 64 bytes leave room for the filler's
    // framing.
    if (begin + 64 <= cut_record_start) chosen = a;
  }
  // The first access unit is refused because the filler has to close one before it. The index is
  // also checked against au_starts, since it was found in the copied-out stream but is used on the
  // raw one.
  if (!chosen || *chosen == 0 || *chosen >= au_starts.size()) {
    throw std::runtime_error("no access unit begins before the first 1 MiB");
  }
  // First guess, corrected by measuring until the record sits in place.
  std::size_t filler = 64;
  for (int attempt = 0; attempt < 4; ++attempt) {
    write_bytes(work, rebuild(o.codec, raw, units, au_starts,
                              {{*chosen, true, filler}}, record_nal));
    remux(o, work);
    std::size_t at =
        only_position(copy_out_stream(o.ffmpeg, o.output, o.codec), record_nal);
    // The output already holds the record in the right place, so no further remux is needed.
    if (at == cut_record_start) return;
    // Signed, because the record may lie past the target. With filler 64 and the record at
    // 1040000, the target 1048546 gives 64 + 8546 = 8610.
    std::ptrdiff_t corrected = static_cast<std::ptrdiff_t>(filler) +
                               static_cast<std::ptrdiff_t>(cut_record_start) -
                               static_cast<std::ptrdiff_t>(at);
    // A filler of 0 would mean no filler unit at all to rebuild, so 1 is the least that can be
    // asked for.
    if (corrected < 1) {
      throw std::runtime_error(
          "cannot place the record at the first read's end");
    }
    filler = static_cast<std::size_t>(corrected);
  }
  throw std::runtime_error("the record did not settle at the first read's end");
}

}  // namespace

// Layout: 16 bytes of alternating AA FF, two groups of four fixed bytes, a four-byte timestamp, a
// name field of at least 32 bytes, then the offset byte, which lands at 60.
bytes camera_record(const record_fields& f) {
  bytes p;
  for (int i = 0; i < 8; ++i) {
    p.push_back(0xAA);
    p.push_back(0xFF);
  }
  p.insert(p.end(), {0xAA, 0xAA, 0xAB, 0xB2});
  p.insert(p.end(), {0x11, 0x22, 0x33, 0x44});
  // Lowest byte first: 0x01020304 is written as 04 03 02 01.
  for (int shift = 0; shift < 32; shift += 8) {
    p.push_back(static_cast<std::uint8_t>(f.timestamp >> shift));
  }
  bytes name(f.name_bytes.begin(), f.name_bytes.end());
  // Short names are padded with zeros, but longer ones are kept whole and push the record past 60
  // bytes, in which case the offset byte below is left out.
  if (name.size() < 32) name.resize(32, 0);
  p.insert(p.end(), name.begin(), name.end());
  if (p.size() == 60) p.push_back(static_cast<std::uint8_t>(f.gmt_offset));
  // The length only pads; a smaller value does not shorten the record.
  if (p.size() < f.length) p.resize(f.length, 0);
  return p;
}

bytes escaped(std::span<const std::uint8_t> payload) {
  bytes out;
  int zeros = 0;
  for (std::uint8_t b : payload) {
    // After two zeros, a byte of 3 or less gets a 03 before it, so no start code can appear: 00 00
    // 01 becomes 00 00 03 01. The count restarts there, so four zeros become 00 00 03 00 00.
    if (zeros >= 2 && b <= 3) {
      out.push_back(3);
      zeros = 0;
    }
    out.push_back(b);
    zeros = b == 0 ? zeros + 1 : 0;
  }
  return out;
}

bytes sei_nal(video_codec codec, std::span<const std::uint8_t> payload,
              payload_escaping escaping) {
  bytes nal = {0, 0, 0, 1};
  if (codec == video_codec::h264) {
    nal.push_back(0x06);
  } else {
    nal.push_back(0x4E);
    nal.push_back(0x01);
  }
  // SEI payload type 5 is unregistered user data, whose first 16 bytes serve as its identifier.
  nal.push_back(0x05);
  // The size counts the payload before escaping, since a decoder removes the escape bytes first.
  // It is written as FF for each full 255 and then the rest: 300 gives FF 2D, and 255 gives FF 00.
  std::size_t size = payload.size();
  for (; size >= 255; size -= 255) nal.push_back(0xFF);
  nal.push_back(static_cast<std::uint8_t>(size));
  if (escaping == payload_escaping::standard) {
    bytes written = escaped(payload);
    nal.insert(nal.end(), written.begin(), written.end());
  } else {
    nal.insert(nal.end(), payload.begin(), payload.end());
  }
  // Besides closing the SEI, this nonzero byte keeps zeros at the payload's end from being trimmed
  // as padding by split_nal_units.
  nal.push_back(0x80);
  return nal;
}

std::vector<std::size_t> find_all(std::span<const std::uint8_t> haystack,
                                  std::span<const std::uint8_t> needle) {
  std::vector<std::size_t> found;
  // std::search matches an empty needle at once, which would report every position.
  if (needle.empty()) return found;
  auto it = haystack.begin();
  while ((it = std::search(it, haystack.end(), needle.begin(), needle.end())) !=
         haystack.end()) {
    found.push_back(static_cast<std::size_t>(it - haystack.begin()));
    // Moving on by one byte rather than the needle's length also finds overlapping matches.
    ++it;
  }
  return found;
}

// Needs at least the program name in args. Its error output is discarded, so a failure reports
// only the name and status.
std::string standard_output_of(const std::vector<std::string>& args) {
  auto child =
      spawn_child({args, child_output::pipe, child_output::null_device});
  std::string out;
  child->drain(std::nullopt,
               [&](child_stream, auto data) { out += text_of(data); });
  const int status = child->wait_until(std::nullopt).value_or(-1);
  if (status != 0)
    throw std::runtime_error(args.front() + " exited with status " +
                             std::to_string(status));
  return out;
}

// The bitstream filter turns the container's length-prefixed units back into start codes, giving
// the byte stream in which record positions are measured.
bytes copy_out_stream(const fs::path& ffmpeg, const fs::path& video,
                      video_codec codec) {
  bool h264 = codec == video_codec::h264;
  auto child =
      spawn_child({{ffmpeg.string(), "-hide_banner", "-nostdin", "-loglevel",
                    "error", "-i", video.string(), "-c:v", "copy", "-bsf:v",
                    h264 ? "h264_mp4toannexb" : "hevc_mp4toannexb", "-f",
                    h264 ? "h264" : "hevc", "-"},
                   child_output::pipe,
                   child_output::pipe});
  bytes stream;
  std::string errors;
  // Both pipes are emptied by one drain; reading one to its end first could leave the child stuck
  // on the other.
  child->drain(std::nullopt, [&](child_stream which, auto data) {
    if (which == child_stream::out) {
      stream.insert(stream.end(), data.begin(), data.end());
    } else {
      errors += text_of(data);
    }
  });
  if (child->wait_until(std::nullopt).value_or(-1) != 0) {
    throw std::runtime_error("ffmpeg could not copy out " + video.string() +
                             ": " + errors);
  }
  return stream;
}

// The two parts are rounded separately, each at its own rate, and then added.
int frame_count(const video_options& o) {
  if (!o.rate_change) return frames_in(o.duration_s, o.frame_rate);
  return frames_in(o.rate_change->at_s, o.frame_rate) +
         frames_in(o.duration_s - o.rate_change->at_s,
                   o.rate_change->frame_rate);
}

void make_video(const video_options& o) {
  bytes payload = o.payload.empty() ? camera_record({}) : o.payload;
  static constexpr std::uint8_t emulated_start[] = {0, 0, 1};
  // With escaping, 00 00 01 cannot survive in the payload, so only unescaped payloads are
  // searched.
  auto splits_nal = [&](std::span<const std::uint8_t> p) {
    return o.escaping == payload_escaping::none &&
           !find_all(p, emulated_start).empty();
  };
  if ((o.placement != record_placement::none && o.records.empty() &&
       splits_nal(payload)) ||
      std::any_of(
          o.records.begin(), o.records.end(),
          [&](const framed_record& r) { return splits_nal(r.payload); })) {
    throw std::runtime_error(
        "the record payload holds 00 00 01, which would split its NAL unit");
  }
  bytes record_nal = sei_nal(o.codec, payload, o.escaping);
  // The insertions point into this vector, so it is filled completely before they are made and
  // must not grow afterwards.
  std::vector<bytes> framed_nals;
  for (const framed_record& r : o.records)
    framed_nals.push_back(sei_nal(o.codec, r.payload, o.escaping));

  fs::path raw_path = o.output;
  // Appends to the file name itself, so out.mp4 gives out.mp4.raw beside the output.
  raw_path += ".raw";
  fs::path work_path = o.output;
  work_path += ".work";
  // Removes the intermediate files on return and on exceptions alike. The error code overload
  // keeps the destructor from throwing, and a work file that was never written is no error.
  struct cleanup {
    std::vector<fs::path> paths;
    ~cleanup() {
      std::error_code ec;
      for (const auto& p : paths) fs::remove(p, ec);
    }
  } remove_later{{raw_path, work_path}};

  bool cut = o.placement == record_placement::cut_at_first_read;
  encode_raw(o, o.noise || cut, raw_path);
  bytes raw = read_bytes(raw_path);
  auto units = split_nal_units(raw);
  auto au_starts = access_unit_starts(o.codec, raw, units);
  if (au_starts.empty())
    throw std::runtime_error("the encoder wrote no picture");

  if (cut) {
    make_cut_video(o, raw, units, au_starts, record_nal, work_path);
    return;
  }
  std::vector<insertion> insertions;
  for (std::size_t k = 0; k < o.records.size(); ++k) {
    // A frame number can serve as an access unit index because the encoder writes no B-frames, so
    // coded and display order agree. Negative values are refused before the cast would make them
    // huge.
    const int frame = o.records[k].frame;
    if (frame < 0 || static_cast<std::size_t>(frame) >= au_starts.size())
      throw std::runtime_error("no frame " + std::to_string(frame) +
                               " for a record: the video has " +
                               std::to_string(au_starts.size()));
    insertions.push_back(
        {static_cast<std::size_t>(frame), true, 0, &framed_nals[k]});
  }
  // Records with frames of their own replace the placement option, which is then treated as none.
  switch (o.records.empty() ? o.placement : record_placement::none) {
    case record_placement::none:
    case record_placement::cut_at_first_read:
      break;
    case record_placement::first:
      insertions.push_back({0, true, 0});
      break;
    case record_placement::last:
      // The subtraction cannot wrap, as an empty au_starts has already thrown.
      insertions.push_back({au_starts.size() - 1, true, 0});
      break;
    case record_placement::all:
      for (std::size_t a = 0; a < au_starts.size(); ++a) {
        insertions.push_back({a, true, 0});
      }
      break;
  }
  write_bytes(work_path,
              rebuild(o.codec, raw, units, au_starts, insertions, record_nal));
  remux(o, work_path);
}

// The path is fixed at compile time by the macro.
fs::path configured_ffmpeg() { return BRISQUEL_FFMPEG_PROGRAM; }

}  // namespace brisquel::test_video
