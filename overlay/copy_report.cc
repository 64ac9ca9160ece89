/*
 * Gathers one job's report in stages that run in order: construction, comment(),
 * encode_starting(), then write(), with decided() called before write() so that its values are in
 * the report. The stages share report_ and reading_, the one source hash in progress. comment()
 * and end_source_reading() each use up a reading, so one must have been started before either
 * runs. A hash or listing that fails costs a warning and leaves values out, while a missing copy
 * or an unwritable report makes write() return false.
 */
#include "overlay/copy_report.h"

#include <algorithm>
#include <chrono>

#include "base/calendar.h"
#include "base/files.h"
#include "base/log.h"
#include "base/paths.h"
#include "ffmpeg/ffmpeg_args.h"
#include "ffmpeg/media_count.h"

namespace brisquel {
namespace {

namespace fs = std::filesystem;

// What one serve of the waiting tasks spends on a hash. Serves come 10 ms
// apart at the least; the waits for the encode and the listing have nothing
// else to do, and this keeps the window's events and progress answered.
constexpr std::chrono::microseconds hash_budget{5000};

// Wall-clock time, comparable with file times; a clock set back during the job can put the end
// before the start.
std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The error code is dropped, so a failed lookup neither stops the job nor logs anything here.
sys::file_facts facts_now(const fs::path& p) {
  std::error_code ec;
  return sys::facts_of(p, ec);
}

std::string described(const file_reading& r) {
  return std::to_string(r.size_bytes) + " bytes, last written " +
         iso8601_utc_ns(r.modified_ns) + ", SHA-256 " +
         r.sha256.value_or("not read");
}

// Each sound stream as the job decided it. A source whose streams the
// probes did not list had its sound copied whole; when the copy holds
// fewer sound streams than the source, which it left out is not known.
std::vector<sound_fate> sound_fates(const media_facts& source,
                                    const media_facts& copy,
                                    const std::optional<stream_map>& streams) {
  std::vector<sound_fate> fates;
  // Used only without a stream map, and by count alone: two source streams against one in the copy
  // make both not_known.
  const bool all_kept = source.sound.size() == copy.sound.size();
  for (const sound_listing& stream : source.sound) {
    sound_fate f{stream.index, stream.codec};
    if (streams) {
      // Matched by the stream's index in the source, not by position, since streams left out shift
      // the positions. With streams 1 and 2 listed and only 2 in the map, 1 is left_out.
      const auto kept = std::find_if(
          streams->sound.begin(), streams->sound.end(),
          [&](const sound_stream& s) { return s.index == stream.index; });
      if (kept == streams->sound.end()) {
        f.how = sound_fate::handling::left_out;
      } else if (kept->handling == audio_handling::encode_aac) {
        f.how = sound_fate::handling::encoded;
        f.encoded_as = "aac";
      }
    } else if (!all_kept) {
      f.how = sound_fate::handling::not_known;
    }
    // A stream that met none of the cases above keeps the default handling: it was kept without
    // encoding to AAC.
    fates.push_back(std::move(f));
  }
  return fates;
}

}  // namespace

// The task captures this, so the object must stay where it is. Being declared after hash_, task_
// is destroyed first and cannot step a hash that is gone.
hash_in_waits::hash_in_waits(const fs::path& file)
    : hash_(file), task_([this] { hash_.step(hash_budget); }) {}

const std::optional<std::string>& hash_in_waits::finish() {
  hash_.finish();
  return hash_.hex();
}

copy_report::copy_report(const settings& s, const fs::path& video)
    : s_(s), video_(video) {
  report_.program_version = BRISQUEL_VERSION;
  report_.started_ns = now_ns();
  report_.source_path = path_to_utf8(video);
  report_.ffmpeg_path = path_to_utf8(s.FFMPEG_PATH);
  // Taken before any byte is hashed, so a write during the reading leaves the older size and time
  // in source_before.
  reading_began_ = facts_now(video);
  report_.source_before = {reading_began_.size_bytes,
                           reading_began_.modified_ns, std::nullopt};
  reading_ = std::make_unique<hash_in_waits>(video);
}

std::string copy_report::comment() {
  const std::string name = path_to_utf8(video_.filename());
  // Blocks until the rest of the source is read, since the comment needs the digest before the
  // encode can start.
  report_.source_before.sha256 = reading_->finish();
  if (!report_.source_before.sha256)
    log("WARNING: Cannot read " + name +
        " for its SHA-256: " + reading_->error());
  // Only now, because the warning above takes its reason from the reading.
  reading_.reset();
  const std::string digest =
      report_.source_before.sha256
          ? " (SHA-256 " + *report_.source_before.sha256 + ")"
          : "";
  return "Captioned copy of " + name + digest + " made by Brisquel " +
         report_.program_version;
}

void copy_report::encode_starting(const command& cmd) {
  report_.encode_command = cmd;
  // Facts first, then the hash: end_source_reading() compares against them to notice a write at
  // any point of this reading.
  reading_began_ = facts_now(video_);
  reading_ = std::make_unique<hash_in_waits>(video_);
}

void copy_report::decided(const caption_values& caption,
                          const record_timeline& timeline,
                          const std::string& drawn_name,
                          const std::optional<stream_map>& streams,
                          const std::optional<std::string>& creation_time) {
  report_.caption = caption;
  report_.drawn_name = drawn_name;
  // Left unset when the frames' times were not read, which keeps "not read" apart from a count of
  // 0.
  if (timeline.known) report_.records_read = timeline.records.size();
  // Kept aside because write() assigns source_media as a whole and puts this count in just before.
  source_frames_ = timeline.packets;
  report_.drift = drift_of(timeline.records);
  streams_ = streams;
  report_.creation_time = creation_time;
}

void copy_report::end_source_reading() {
  // Copied rather than bound to the returned reference, as the reset destroys the reading.
  std::optional<std::string> digest = reading_->finish();
  reading_.reset();
  sys::file_facts facts = facts_now(video_);
  // Written to since this reading began: read as the job leaves it.
  if (facts != reading_began_) {
    std::string error;
    digest = sha256_of_file(video_, error);
    facts = facts_now(video_);
  }
  report_.source_after = {facts.size_bytes, facts.modified_ns, digest};
  if (!source_unchanged(report_))
    log("WARNING: " + path_to_utf8(video_.filename()) +
        " changed while it was captioned (is a recorder still writing it?): "
        "before the encode " +
        described(report_.source_before) + "; after it " +
        described(report_.source_after));
}

bool copy_report::write(const fs::path& partial, const encode_result& encode,
                        const fs::path& report_file) {
  // Comes before the check for a copy, so a changed source is logged even when there is nothing to
  // report on.
  end_source_reading();
  // FFmpeg said it succeeded without writing: the publish says so.
  if (sys::kind_of(partial) != sys::file_kind::regular) return false;

  const sys::file_facts copy_facts = facts_now(partial);
  report_.copy_name = path_to_utf8(partial.filename());
  report_.copy = {copy_facts.size_bytes, copy_facts.modified_ns, std::nullopt};
  media_listing listing;
  {
    // Created before the listing so that its task is served while FFmpeg runs; finish() then reads
    // what remains.
    hash_in_waits copy_hash(partial);
    // The source goes first and the copy second, the order in which media[0] and media[1] are read
    // below.
    listing = run_media_listing(
        media_listing_command(path_to_utf8(s_.FFMPEG_PATH),
                              {ffmpeg_file_arg(video_, s_.plat),
                               ffmpeg_file_arg(partial, s_.plat)}),
        s_.probe_limit);
    report_.copy.sha256 = copy_hash.finish();
    if (!report_.copy.sha256)
      log("WARNING: Cannot read the copy " + report_.copy_name +
          " for its SHA-256: " + copy_hash.error());
  }
  std::vector<media_facts> media = read_media_facts(listing.error_text, 2);
  // A run that succeeds but gives no duration for either file also counts as not listed. The
  // report is still written with what was found.
  if (listing.failure || !media[0].duration_s || !media[1].duration_s)
    log("WARNING: FFmpeg did not list " + path_to_utf8(video_.filename()) +
        " and its copy for the report" +
        (listing.failure ? ": " + *listing.failure : ""));
  // Frame counts come from elsewhere: the source's from the extraction's packet listing, the
  // copy's from the encode's own output.
  media[0].video_frames = source_frames_;
  media[1].video_frames = frames_encoded(encode.error_text);
  report_.source_media = media[0];
  report_.copy_media = media[1];
  report_.sound = sound_fates(media[0], media[1], streams_);
  // The encode's banner is preferred because that run made the copy; the listing's is the
  // fallback.
  report_.ffmpeg = read_ffmpeg_banner(encode.error_text);
  if (!report_.ffmpeg) report_.ffmpeg = read_ffmpeg_banner(listing.error_text);

  // Set before the report is turned into JSON, so the time of writing the report file is not
  // included.
  report_.ended_ns = now_ns();
  if (std::error_code ec =
          sys::write_new_file(report_file, report_json(report_))) {
    log("WARNING: Cannot write the report " +
        path_to_utf8(report_file.filename()) + ": " + ec.message());
    return false;
  }
  return true;
}

}  // namespace brisquel
