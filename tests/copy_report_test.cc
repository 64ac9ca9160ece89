/*
 * Runs whole captioning jobs on freshly made recordings and holds the JSON report left beside the
 * copy against independent witnesses: sha256sum, ffprobe, GNU date and the job's own log. A test
 * makes a video, takes the source's hash before calling process(), then finds the report through
 * report_of() and compares it with what probe() and the captured log lines say. Two tests
 * interfere with a running job through a waiting_task, whose callback runs while the job waits for
 * FFmpeg, so the order of events hangs on which temporary files exist by then. Another checks that
 * hashing a file proceeds in those same waits.
 */
#include "overlay/copy_report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/calendar.h"
#include "ffmpeg/ffmpeg_args.h"
#include "overlay/job.h"
#include "process/waiting.h"
#include "tests/fixtures.h"
#include "tests/log_entries.h"
#include "tests/test_support.h"
#include "tools/test_video.h"

namespace brisquel {
namespace {

namespace fs = std::filesystem;
namespace tv = test_video;
using json = nlohmann::json;
using testing::contains;
using testing::joined;
using testing::log_capture;
using testing::sha256sum;
using testing::temp_dir;

// The one FFmpeg used throughout: it makes the recordings, job_settings() hands it to the job, and
// probe() runs the ffprobe that must stand in the same folder.
const fs::path ffmpeg = tv::configured_ffmpeg();

// Settings at their defaults except for the FFmpeg path, so the job runs the same binary whose
// version text and path the tests compare with the report.
settings job_settings() {
  settings s;
  s.FFMPEG_PATH = ffmpeg;
  return s;
}

// Follows the naming of the copy: "rec/Lobby.mp4" gives "rec/with_overlay/Lobby_overlay.json".
fs::path report_of(const fs::path& video) {
  return video.parent_path() / "with_overlay" /
         (video.stem().string() + "_overlay.json");
}

// json::parse throws on empty or cut-off text, so a half-written report ends the test with an
// error instead of reading as missing fields.
json read_json(const fs::path& p) { return json::parse(testing::read_file(p)); }

// What ffprobe says of a file: packets of its video stream, its duration,
// its sound streams and its tags.
struct probed {
  // -1 means no video stream has been seen yet; probe() relies on it to take the first one only.
  std::int64_t frames = -1;
  double duration_s = -1;
  // Built in the shape of the report's copy.sound_streams, objects with "index" and "codec", so
  // that the two arrays can be compared whole.
  json sound = json::array();
  json tags = json::object();
};

// Counts packets by reading the file through, without decoding it. A missing duration or stream
// list throws from at(), which fails the calling test.
probed probe(const fs::path& file) {
  const json j = json::parse(tv::standard_output_of(
      {(ffmpeg.parent_path() / "ffprobe").string(), "-v", "error",
       "-count_packets", "-show_entries",
       "stream=index,codec_type,codec_name,nb_read_packets:format=duration:"
       "format_tags",
       "-of", "json", ffmpeg_file_arg(file, platform::other)}));
  probed p;
  for (const json& s : j.at("streams")) {
    // ffprobe writes the count as a JSON string, hence the conversion. A second video stream would
    // not overwrite the first one's count.
    if (s.at("codec_type") == "video" && p.frames < 0)
      p.frames = std::stoll(s.at("nb_read_packets").get<std::string>());
    // value() gives an empty name where ffprobe reports no codec_name, as it does for a sound
    // codec it does not know, while at() would throw.
    if (s.at("codec_type") == "audio")
      p.sound.push_back(
          {{"index", s.at("index")}, {"codec", s.value("codec_name", "")}});
  }
  p.duration_s = std::stod(j.at("format").at("duration").get<std::string>());
  // A file without tags has no "tags" key at all; p.tags then stays an empty object.
  if (j.at("format").contains("tags")) p.tags = j.at("format").at("tags");
  return p;
}

// The time of the file's last write as GNU date prints it in UTC.
std::string modified_utc(const fs::path& file) {
  // %N prints nine digits of nanoseconds, so the comparison with the report's modified_utc is
  // exact to the nanosecond.
  std::string out = tv::standard_output_of(
      {"/usr/bin/date", "-u", "-r", file.string(), "+%Y-%m-%dT%H:%M:%S.%NZ"});
  return out.substr(0, out.find('\n'));
}

// Text without a newline comes back whole, since find() then gives npos.
std::string first_line(const std::string& text) {
  return text.substr(0, text.find('\n'));
}

// Puts one blank between arguments and quotes nothing, as the log line is expected to: ["-v", "a
// b"] becomes "-v a b".
std::string joined_command(const json& args) {
  std::string out;
  for (const json& a : args)
    out += (out.empty() ? "" : " ") + a.get<std::string>();
  return out;
}

// Made to be compared as text with the report's times; that orders them in time because the ISO
// form runs from the year down to the nanoseconds.
std::string now_utc() {
  return iso8601_utc_ns(std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count());
}

// The report of each kind of recording against what sha256sum, ffprobe,
// GNU date and the run's own log say.
TEST(CopyReport, EachFieldAgreesWithTheFilesTheToolsAndTheLog) {
  struct row {
    const char* name;
    tv::video_codec codec;
    tv::audio_track audio;
    tv::record_placement placement;
    const char* creation_time;
    json sound;  // the source's sound streams and what became of each
    std::string camera = "Lobby";
    bool shortened = false;  // the name too long for the frame
    double duration_s = 1;
    // Records at chosen frames: each one's frame and timestamp.
    std::vector<std::pair<int, std::uint32_t>> records = {};
    // Sound tracks that follow `audio` in the recording; the unknown ones among them are counted
    // further down as expected warnings.
    std::vector<tv::audio_track> more_audio = {};
  };
  // Must stay equal to the default record's time: the row with its own records starts at t0, and
  // its utc_time is checked against default_record_utc like the others'.
  const std::uint32_t t0 = 100000000;
  const row rows[] = {
      {"H.264", tv::video_codec::h264, tv::audio_track::sine,
       tv::record_placement::first, "",
       json::parse(R"([{"index":1,"codec":"aac","in_copy":"copied"}])")},
      {"HEVC", tv::video_codec::hevc, tv::audio_track::none,
       tv::record_placement::all, "", json::array()},
      {"G.711", tv::video_codec::h264, tv::audio_track::alaw,
       tv::record_placement::first, "",
       json::parse(R"([{"index":1,"codec":"pcm_alaw","in_copy":"encoded",
                        "encoded_as":"aac"}])")},
      {"no record", tv::video_codec::h264, tv::audio_track::sine,
       tv::record_placement::none, "2021-05-06T07:08:09Z",
       json::parse(R"([{"index":1,"codec":"aac","in_copy":"copied"}])")},
      {"a name too long for the frame", tv::video_codec::h264,
       tv::audio_track::none, tv::record_placement::first, "", json::array(),
       "Loading Bay North Gate Camera 2", true},
      // Set back 13 minutes at 1 s, then 3 s ahead at 61 s.
      {"clock steps",
       tv::video_codec::h264,
       tv::audio_track::none,
       tv::record_placement::first,
       "",
       json::array(),
       "Lobby",
       false,
       62,
       {{0, t0}, {25, t0 + 1 - 780}, {1525, t0 + 1 - 780 + 63}}},
      {"a sound no FFmpeg decodes",
       tv::video_codec::h264,
       tv::audio_track::sine,
       tv::record_placement::first,
       "",
       json::parse(R"([{"index":1,"codec":"aac","in_copy":"copied"},
                       {"index":2,"codec":"none","in_copy":"left out"}])"),
       "Lobby",
       false,
       1,
       {},
       {tv::audio_track::unknown}},
  };
  // Asked once, before the rows: the version line and the configuration hash belong to the binary
  // and not to a recording.
  const std::string version_text =
      tv::standard_output_of({ffmpeg.string(), "-version"});
  temp_dir dir;
  const fs::path configuration = dir.path() / "configuration.txt";
  const std::string marker = "\nconfiguration: ";
  // The marker starts with a newline so that it matches only at the start of a line. The value
  // runs up to the next newline and is written without it, because one more byte would change the
  // hash.
  const std::size_t at = version_text.find(marker) + marker.size();
  testing::write_file(
      configuration, version_text.substr(at, version_text.find('\n', at) - at));
  const std::string configuration_sha256 = sha256sum(configuration);

  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    // The folder is named after the row because the video is called Lobby.mp4 in all of them, and
    // a copy left by an earlier row would make the job skip.
    const fs::path video = dir.path() / r.name / "Lobby.mp4";
    fs::create_directories(video.parent_path());
    tv::video_options o;
    o.ffmpeg = ffmpeg;
    o.output = video;
    o.codec = r.codec;
    o.audio = r.audio;
    o.more_audio = r.more_audio;
    o.placement = r.placement;
    o.creation_time = r.creation_time;
    o.payload = tv::camera_record({.name_bytes = r.camera});
    o.duration_s = r.duration_s;
    for (const auto& [frame, timestamp] : r.records)
      o.records.push_back({frame, tv::camera_record({.name_bytes = r.camera,
                                                     .timestamp = timestamp})});
    tv::make_video(o);
    // Hash and probe are taken before the job runs, so a job that altered its source would fail
    // the checks on after_encode below.
    const std::string source_sha256 = sha256sum(video);
    const probed source = probe(video);

    // A new capture for each row keeps the lines of earlier jobs out of the counts and searches
    // below.
    log_capture logs;
    // This reading and the one after process() bracket the job: started <= started_utc <=
    // ended_utc <= ended.
    const std::string started = now_utc();
    ASSERT_EQ(process(job_settings(), video, nullptr), outcome::success)
        << logs.text();
    const std::string ended = now_utc();
    const std::vector<std::string> m = logs.messages();
    const fs::path copy = testing::output_of(video);
    const json j = read_json(report_of(video));
    const probed made = probe(copy);

    EXPECT_EQ(j["format"], "brisquel-overlay-report");
    EXPECT_EQ(j["format_version"], 1);
    EXPECT_EQ(j["program"]["version"], BRISQUEL_TEST_VERSION);
    EXPECT_LE(started, j["job"]["started_utc"].get<std::string>());
    EXPECT_LE(j["job"]["started_utc"], j["job"]["ended_utc"]);
    EXPECT_LE(j["job"]["ended_utc"].get<std::string>(), ended);

    const json& src = j["source"];
    EXPECT_EQ(src["path"], video.string());
    for (const char* when : {"before_encode", "after_encode"}) {
      EXPECT_EQ(src[when]["sha256"], source_sha256) << when;
      EXPECT_EQ(src[when]["size_bytes"], fs::file_size(video)) << when;
      EXPECT_EQ(src[when]["modified_utc"], modified_utc(video)) << when;
    }
    EXPECT_EQ(src["unchanged"], true);
    EXPECT_EQ(src["frames"], source.frames);
    EXPECT_NEAR(src["duration_s"].get<double>(), source.duration_s, 0.011);
    EXPECT_EQ(src["sound_streams"], r.sound);

    const json& cp = j["copy"];
    EXPECT_EQ(cp["file"], "Lobby_overlay.mp4");
    EXPECT_EQ(cp["size_bytes"], fs::file_size(copy));
    EXPECT_EQ(cp["sha256"], sha256sum(copy));
    EXPECT_EQ(cp["frames"], made.frames);
    // Captioning must neither drop nor repeat a frame, so the source's packet count has to hold
    // for the copy as well.
    EXPECT_EQ(cp["frames"], source.frames);
    EXPECT_NEAR(cp["duration_s"].get<double>(), made.duration_s, 0.011);
    EXPECT_EQ(cp["sound_streams"], made.sound);
    EXPECT_EQ(made.tags["comment"],
              testing::copy_comment("Lobby.mp4", source_sha256));
    ASSERT_TRUE(cp["creation_time"].is_string());
    // ffprobe shows the tag with microseconds: 1973-03-03T09:46:40.000000Z.
    const std::string tag = made.tags["creation_time"];
    // The first 19 characters are the date and time to the second, "1973-03-03T09:46:40"; the
    // fractions after them are written with different numbers of digits.
    EXPECT_EQ(tag.substr(0, 19),
              cp["creation_time"].get<std::string>().substr(0, 19));

    // The record and the caption as the log's "Camera: " line gave them.
    const json& rec = j["camera_record"];
    const json& caption = j["caption_at_first_frame"];
    const bool found = r.placement != tv::record_placement::none;
    EXPECT_EQ(rec["found"], found);
    // With a record the values stand in camera_record itself, without one under defaults_drawn and
    // with shorter keys for date and time. That key is looked up only when no record was found,
    // because [] on a const json must not be given a missing key.
    const json& read = found ? rec : rec["defaults_drawn"];
    const std::string name = read["camera_name"];
    const std::string date = found ? rec["local_date"] : read["date"];
    const std::string time = found ? rec["local_time"] : read["time"];
    const int offset = found ? rec["gmt_offset_hours"].get<int>() : 0;
    EXPECT_TRUE(contains(m, "Camera: " + name + ", Date: " + date +
                                ", Time: " + time +
                                ", GMT Offset: " + std::to_string(offset)))
        << joined(m);
    if (found) {
      EXPECT_EQ(name, r.camera);
      EXPECT_EQ(rec["utc_time"], testing::default_record_utc);
      EXPECT_EQ(offset, -5);
      EXPECT_EQ(cp["creation_time"], testing::default_record_utc);
    } else {
      EXPECT_EQ(read, json::parse(R"({"camera_name":"NO CAMERA NAME",
                                "date":"Unknown Date","time":"00:00:00"})"));
      // The recording's own, as FFmpeg read it.
      EXPECT_EQ(cp["creation_time"], source.tags["creation_time"]);
    }
    if (found) {
      // A row's own list decides first; otherwise a record on all frames means as many records as
      // the source has frames, and any other placement that has a record means one.
      const std::size_t records = !r.records.empty() ? r.records.size()
                                  : r.placement == tv::record_placement::all
                                      ? static_cast<std::size_t>(source.frames)
                                      : 1;
      EXPECT_EQ(rec["records_read"], records);
      // Each step and the drift as the log's lines under the record say.
      std::vector<std::string> said;
      for (const json& step : rec["clock_steps"]) {
        char line[160];
        // Rebuilds the log's line from the report's numbers, so a different rounding in either
        // place shows. The step at frame 25 becomes "  Clock step at 1.000 s into the video: -780
        // s".
        std::snprintf(line, sizeof line,
                      "  Clock step at %.3f s into the video: %+lld s",
                      step["at_s"].get<double>(),
                      std::llround(step["step_s"].get<double>()));
        said.push_back(line);
      }
      // The key must be present even when there is no drift to tell; its value is then null.
      if (!rec["drift"].is_null()) {
        char line[160];
        std::snprintf(line, sizeof line,
                      "  Clock drift from the first to the last record, "
                      "%.3f s apart: %+.3f s (%+.0f ppm)",
                      rec["drift"]["span_s"].get<double>(),
                      rec["drift"]["drift_s"].get<double>(),
                      rec["drift"]["ppm"].get<double>());
        said.push_back(line);
      }
      // A step's line goes on with " s (the record says ...", which the report's step cannot
      // rebuild. The line is cut there and the " s" put back; a drift line has no such part and
      // stays whole.
      std::vector<std::string> logged;
      for (const std::string& line : m)
        if (line.starts_with("  Clock "))
          logged.push_back(
              line.substr(0, line.find(" s (the record")) +
              (line.find(" s (the record") == std::string::npos ? "" : " s"));
      EXPECT_EQ(logged, said);
      // Three lines for the row with its own records: the steps of -780 s and +3 s, and the drift.
      // The +3 comes from 63 s on the camera's clock against 60 s of video between frames 25 and
      // 1525.
      EXPECT_EQ(said.size(), r.records.empty() ? 0u : 3u);
    }
    // Drawn as read, or as the start of the name the log says is shown.
    std::string drawn = name;
    const std::string shortened = "the caption shows its start: ";
    for (const std::string& line : m)
      if (line.starts_with("WARNING: The camera name is too long"))
        drawn = line.substr(line.find(shortened) + shortened.size());
    // Checked both ways: a row marked as shortened must log the warning, and a name that fits must
    // be drawn in full.
    EXPECT_EQ(drawn != name, r.shortened);
    EXPECT_EQ(caption["camera_name"], drawn);
    EXPECT_EQ(caption["date"], date);
    EXPECT_EQ(caption["clock"], time);

    const json& ff = j["ffmpeg"];
    EXPECT_TRUE(contains(m, "Using ffmpeg: " + ff["path"].get<std::string>()));
    EXPECT_EQ(ff["path"], ffmpeg.string());
    EXPECT_TRUE(contains(m, "FFmpeg command: " + joined_command(ff["command"])))
        << joined(m);
    EXPECT_EQ(ff["version_line"], first_line(version_text));
    EXPECT_EQ(ff["configuration_sha256"], configuration_sha256);
    // A warning for a shortened name and for each sound left out.
    const auto left_out = std::count(r.more_audio.begin(), r.more_audio.end(),
                                     tv::audio_track::unknown);
    // An exact count, so an unexpected warning fails too; the clock steps, for example, must be
    // logged without the WARNING prefix.
    EXPECT_EQ(testing::count_starting(m, "WARNING: "),
              (r.shortened ? 1u : 0u) + static_cast<std::size_t>(left_out))
        << joined(m);
    // Nothing of the job is left beside the copy and its report.
    EXPECT_EQ(testing::temporaries_of(copy), std::vector<fs::path>{});
  }
}

// A recorder still writing the video while FFmpeg encodes it: the job
// says so, the report shows both readings, and the copy is still made.
TEST(CopyReport, ASourceAppendedToDuringItsEncodeIsFlagged) {
  temp_dir dir;
  const fs::path video = dir.path() / "Door.mp4";
  testing::make_video(video, {.duration_s = 2});
  const std::string before = sha256sum(video);
  const auto size_before = fs::file_size(video);
  const fs::path copy = testing::output_of(video);

  // Served in the waits for FFmpeg: once the encode has begun writing the
  // copy, a recorder adds a piece to the video.
  bool appended = false;
  // Declared after the variables its callback captures by reference, so it is destroyed before
  // them.
  const waiting_task recorder([&] {
    // The flag limits the callback to one append, which the later check for exactly 4096 more
    // bytes needs. Without a temporary the encode has not begun, and an append that early could
    // end up in the first reading.
    if (appended || testing::temporaries_of(copy).empty()) return;
    const fs::path partial =
        testing::temporaries_of(copy).front() / copy.filename();
    if (!fs::exists(partial)) return;
    // The unnamed stream closes at the end of this statement, so the bytes are in the file before
    // the flag is set.
    std::ofstream(video, std::ios::binary | std::ios::app)
        << std::string(4096, 'x');
    appended = true;
  });
  log_capture logs;
  ASSERT_EQ(process(job_settings(), video, nullptr), outcome::success)
      << logs.text();
  // Guards against an encode that ended before the callback could act, in which case nothing below
  // would be tested.
  ASSERT_TRUE(appended);
  const std::vector<std::string> m = logs.messages();
  EXPECT_EQ(testing::count_starting(
                m,
                "WARNING: Door.mp4 changed while it was captioned (is a "
                "recorder still writing it?): before the encode " +
                    std::to_string(size_before) + " bytes"),
            1u)
      << joined(m);
  EXPECT_TRUE(m.back().starts_with("Created: Door_overlay.mp4")) << m.back();

  const json j = read_json(report_of(video));
  EXPECT_EQ(j["source"]["unchanged"], false);
  EXPECT_EQ(j["source"]["before_encode"]["sha256"], before);
  EXPECT_EQ(j["source"]["before_encode"]["size_bytes"], size_before);
  // Hashed here, after the append, so it must match the second reading, while `before` matches the
  // first.
  EXPECT_EQ(j["source"]["after_encode"]["sha256"], sha256sum(video));
  EXPECT_EQ(j["source"]["after_encode"]["size_bytes"], size_before + 4096);
  EXPECT_EQ(j["copy"]["sha256"], sha256sum(copy));
  // The copy names what it was made from: the video as it was first read.
  EXPECT_EQ(probe(copy).tags["comment"],
            testing::copy_comment("Door.mp4", before));
}

// The waits for any child hash the file; finish() then has nothing left.
TEST(CopyReport, TheHashIsTakenInTheWaitsForAChild) {
  temp_dir dir;
  const fs::path file = dir.path() / "big.bin";
  // Eight slices long, so one slice of work cannot finish it and the hash has to advance over
  // several turns of the wait.
  testing::write_file(file, std::string(8 * file_hash_slice_bytes, 'b'));
  hash_in_waits hash(file);
  EXPECT_FALSE(hash.done());
  // The child does nothing with the file; its half second only provides a wait in which the hash
  // can be worked on.
  tv::standard_output_of({"/bin/sleep", "0.5"});
  EXPECT_TRUE(hash.done());
  EXPECT_EQ(hash.finish(), sha256sum(file));
}

// The report stands beside a published copy only: a copy refused at any
// step leaves none, and a file already at the report's name is kept.
TEST(CopyReport, NoReportWithoutAPublishedCopyAndNoneReplaced) {
  enum class in_the_way { copy_before, copy_during, report };
  struct row {
    const char* name;
    in_the_way what;
    outcome result;
  };
  for (const row& r : {
           row{"a copy is there: skipped", in_the_way::copy_before,
               outcome::skipped},
           row{"a file appears at the copy's name during the encode",
               in_the_way::copy_during, outcome::failed},
           row{"a file is at the report's name", in_the_way::report,
               outcome::success},
       }) {
    SCOPED_TRACE(r.name);
    // A new folder for each row, since all three use the same file names.
    temp_dir dir;
    const fs::path video = dir.path() / "Gate.mp4";
    testing::make_video(video);
    const fs::path copy = testing::output_of(video);
    const fs::path report = report_of(video);
    // The job has not run yet, so the folder has to be made before a file can be put in the way.
    fs::create_directories(copy.parent_path());
    if (r.what == in_the_way::copy_before) testing::write_file(copy, "made");
    if (r.what == in_the_way::report) testing::write_file(report, "mine");
    // Acts only in the copy_during row, and once, since the copy's name is taken afterwards. It
    // waits for a temporary because a file placed before the job looked for a copy would lead to a
    // skip, not to a failure.
    const waiting_task other_program([&] {
      if (r.what == in_the_way::copy_during && !fs::exists(copy) &&
          !testing::temporaries_of(copy).empty())
        testing::write_file(copy, "theirs");
    });

    log_capture logs;
    EXPECT_EQ(process(job_settings(), video, nullptr), r.result) << logs.text();
    const std::vector<std::string> m = logs.messages();
    // A report that cannot be written does not undo the copy: the job still succeeds, warns and
    // ends with its "Created" line, and the file in the way keeps its bytes.
    if (r.what == in_the_way::report) {
      EXPECT_EQ(testing::read_file(report), "mine");
      EXPECT_TRUE(contains(
          m,
          "WARNING: The report of Gate_overlay.mp4 is not written: cannot "
          "rename it to Gate_overlay.json: File exists"))
          << joined(m);
      EXPECT_TRUE(m.back().starts_with("Created: Gate_overlay.mp4"))
          << m.back();
    } else {
      // symlink_status does not follow links, so even a dangling link left at the report's name
      // would fail the check.
      EXPECT_FALSE(fs::exists(fs::symlink_status(report))) << joined(m);
    }
    // Holds for the skipped, the failed and the successful job alike: no temporary stays behind.
    EXPECT_EQ(testing::temporaries_of(copy), std::vector<fs::path>{});
  }
}

}  // namespace
}  // namespace brisquel
