#pragma once

// Where the caption's three lines sit in a frame: the font size, border and
// margin, and each line's side and row, chosen so that no line covers
// another or runs out of the frame.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ffmpeg/input_report.h"
#include "overlay/fonts.h"

namespace brisquel {

enum class edge { left, right };

/// A line's place: its side, and how far above the frame's bottom edge its
/// y sits (drawtext's y is the frame height less `rise_px`).
struct line_place {
  edge side = edge::left;
  int rise_px = 0;
  bool operator==(const line_place&) const = default;
};

/// The caption's size and spacing, and where its lines sit. `height` is how
/// drawtext is told the frame height.
struct caption_layout {
  int font_size_px = caption_font_size_px;
  int border_w_px = 4;
  int margin_px = 20;
  std::string_view height = "h";
  line_place camera_name, date, clock;
  bool operator==(const caption_layout&) const = default;
};

/// The caption at 48 pixels: the camera name at the bottom left, the date
/// above the clock at the bottom right. Kept for every frame in which it
/// fits, and for a frame of unknown size.
caption_layout corner_layout();

/// The caption in FFmpeg's default font, which cannot be measured: all
/// three lines stacked at the left edge, the camera name on top, at the
/// size fit_caption() starts from for `frame` (48 pixels when unknown).
caption_layout stacked_layout(std::optional<frame_size> frame);

/// What the lines may show. A running date or clock shows a new text on
/// many frames: each is given as the texts that stand for all of them (the
/// same form with every digit the same, as in "00:00:00" to "99:99:99"),
/// and its place must hold each.
struct caption_lines {
  std::u32string camera_name;
  std::vector<std::u32string> dates;
  std::vector<std::u32string> clocks;
};

/// How a line's texts are measured in its font: font_metrics::measure.
using line_measure = std::function<std::optional<text_box>(
    std::u32string_view text, int size_px, int border_px)>;

/// A rectangle of the frame in pixels, right and bottom edges exclusive.
struct frame_box {
  int left = 0, top = 0, right = 0, bottom = 0;
  bool empty() const { return left >= right || top >= bottom; }
  bool operator==(const frame_box&) const = default;
};

/// The caption's layout for a frame and the camera name it draws.
struct fitted_caption {
  caption_layout layout;
  /// The name shortened to its first characters and "…" when even the
  /// smallest size leaves no room for all of it; otherwise as given.
  std::u32string camera_name;
  bool name_shortened = false;
};

/// The largest caption that fits `frame`: from a size that keeps the
/// caption's share of a 1280x720 frame in smaller ones (48 pixels at most),
/// down to two thirds of it, the first of these that fits: the corner
/// layout; the camera name on a row of its own above the date (left) and
/// the clock (right); all three stacked at the left. A caption fits when
/// every line's box lies in the frame, none overlaps another, lines side by
/// side keep a margin between them, and the caption takes at most a third
/// of the frame's height. Failing all, the name is shortened at the
/// smallest size. Nothing when a measure fails.
std::optional<fitted_caption> fit_caption(frame_size frame,
                                          const caption_lines& lines,
                                          const line_measure& name_font,
                                          const line_measure& font);

/// Where each line of `lines` is drawn under `layout` in `frame`: the union
/// of its texts' boxes (empty for a line that draws nothing), in the order
/// camera name, date, clock. Nothing when a measure fails.
std::optional<std::vector<frame_box>> drawn_boxes(frame_size frame,
                                                  const caption_layout& layout,
                                                  const caption_lines& lines,
                                                  const line_measure& name_font,
                                                  const line_measure& font);

}  // namespace brisquel
