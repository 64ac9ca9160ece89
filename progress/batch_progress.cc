/*
 * Keeps one record per video and turns start, position and end events into the figures that
 * estimate_left_s works from. begin resets a record, report moves it to encoding and times it, and
 * finish closes it; share and left_s read the records without changing them. Video numbers go
 * through at(), so one outside the list throws std::out_of_range.
 */
#include "progress/batch_progress.h"

#include <algorithm>

namespace brisquel {
namespace {

double share_of(const video_position& p) {
  if (!p.duration_s || *p.duration_s <= 0) return 0;
  return std::clamp(p.done_s / *p.duration_s, 0.0, 1.0);
}

}  // namespace

batch_progress::batch_progress(
    const std::vector<std::optional<std::uint64_t>>& sizes) {
  std::uint64_t known_total = 0;
  std::uint64_t known_count = 0;
  for (const auto& size : sizes) {
    if (!size) continue;
    known_total += *size;
    ++known_count;
  }
  // Integer average: known sizes of 100 and 201 bytes give 150. The floor of 1 keeps the figure
  // above zero when the known files are empty.
  const std::uint64_t stand_in =
      known_count > 0 ? std::max<std::uint64_t>(1, known_total / known_count)
                      : 1;
  videos_.resize(sizes.size());
  for (std::size_t i = 0; i < sizes.size(); ++i)
    videos_[i].work.size_bytes = sizes[i].value_or(stand_in);
}

void batch_progress::begin(int idx, double now_s) {
  video& v = videos_.at(static_cast<std::size_t>(idx - 1));
  // Only the size survives, so a number begun again has no first report and no old position.
  v = video{.work = {.size_bytes = v.work.size_bytes,
                     .at = video_work::stage::preparing},
            .begin_s = now_s};
}

void batch_progress::report(int idx, const video_position& position,
                            double now_s) {
  video& v = videos_.at(static_cast<std::size_t>(idx - 1));
  v.work.at = video_work::stage::encoding;
  v.position = position;
  const double share = share_of(position);
  // A zero share, which also stands for an unknown duration, updates stage and position but must
  // not start the rate's clock, or start-up time would count as encoding.
  if (share <= 0) return;
  if (!v.first_report_s) {
    v.first_report_s = now_s;
    v.work.lead_s = now_s - v.begin_s;
    v.work.first_share = share;
  }
  v.last_report_s = now_s;
  v.work.measured_s = now_s - *v.first_report_s;
  // Taking the larger share keeps progress from falling when a position steps back.
  v.work.encoded_share = std::max(v.work.encoded_share, share);
}

void batch_progress::finish(int idx, std::optional<outcome> result,
                            double now_s) {
  video& v = videos_.at(static_cast<std::size_t>(idx - 1));
  if (v.first_report_s) {
    v.work.measured_s = now_s - *v.first_report_s;
  } else if (result == outcome::success) {
    v.work.measured_s = now_s - v.begin_s;
    v.work.lead_s = 0;
  }
  if (result == outcome::success) v.work.encoded_share = 1;
  v.work.since_report_s = 0;
  v.work.at = video_work::stage::finished;
}

double batch_progress::share() const {
  if (videos_.empty()) return 0;
  double done = 0;
  for (const video& v : videos_) {
    if (v.work.at == video_work::stage::finished)
      done += 1;
    else if (v.work.at == video_work::stage::encoding)
      done += v.work.encoded_share;
  }
  return done / static_cast<double>(videos_.size());
}

std::optional<video_position> batch_progress::position(int idx) const {
  return videos_.at(static_cast<std::size_t>(idx - 1)).position;
}

std::optional<double> batch_progress::left_s(double now_s) const {
  std::vector<video_work> works;
  works.reserve(videos_.size());
  for (const video& v : videos_) {
    video_work w = v.work;
    const bool under_way = w.at == video_work::stage::preparing ||
                           w.at == video_work::stage::encoding;
    // Lead and silence keep growing between events, so both are brought up to now_s on the copy.
    if (under_way && !v.first_report_s) w.lead_s = now_s - v.begin_s;
    if (w.at == video_work::stage::encoding && v.first_report_s)
      w.since_report_s = now_s - v.last_report_s;
    works.push_back(w);
  }
  return estimate_left_s(works);
}

}  // namespace brisquel
