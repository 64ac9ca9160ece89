#include "overlay/layout.h"

#include <algorithm>
#include <array>

#include "base/text.h"

namespace brisquel {
namespace {

// The caption of a 1280x720 frame, whose share of the frame smaller ones
// keep: 48 pixels on 720 lines.
constexpr int reference_lines = 720;
// Below this size a caption is hard to read on any screen.
constexpr int least_font_size_px = 10;

// Everything scales with the font size as it does at 48 pixels: a border of
// 4, a margin of 20 and rows 60 apart.
int border_for(int size_px) { return (size_px + 6) / 12; }
int margin_for(int size_px) { return (size_px * 5 + 6) / 12; }
int row_for(int size_px) { return (size_px * 5 + 2) / 4; }

caption_layout scaled(int size_px) {
  caption_layout l;
  l.font_size_px = size_px;
  l.border_w_px = border_for(size_px);
  l.margin_px = margin_for(size_px);
  return l;
}

int starting_size(frame_size frame) {
  const long shorter = std::min(frame.width_px, frame.height_px);
  const long size = shorter * caption_font_size_px / reference_lines;
  return static_cast<int>(
      std::clamp<long>(size, least_font_size_px, caption_font_size_px));
}

int smallest_size(int start_px) {
  return std::max(least_font_size_px, (start_px * 2 + 2) / 3);
}

// Which side and row (counted from the bottom, from 1) each line takes.
struct arrangement {
  edge name_side;
  int name_row;
  edge date_side;
  int date_row;
  edge clock_side;
  int clock_row;
};

constexpr arrangement corner{edge::left, 1, edge::right, 2, edge::right, 1};
constexpr arrangement name_above{edge::left, 2, edge::left, 1, edge::right, 1};
constexpr arrangement stacked{edge::left, 3, edge::left, 2, edge::left, 1};
constexpr std::array<arrangement, 3> arrangements = {corner, name_above,
                                                     stacked};

// A line's extent: across in frame columns, and up and down from its y.
struct line_extent {
  bool drawn = false;
  int left = 0, right = 0, top = 0, bottom = 0;
};

std::optional<line_extent> extent_of(frame_size frame,
                                     const caption_layout& layout, edge side,
                                     const std::vector<std::u32string>& texts,
                                     const line_measure& measure) {
  line_extent e;
  for (const std::u32string& text : texts) {
    std::optional<text_box> box =
        measure(text, layout.font_size_px, layout.border_w_px);
    if (!box) return std::nullopt;
    if (box->left_px >= box->right_px || box->top_px >= box->bottom_px)
      continue;
    const int x = side == edge::left
                      ? layout.margin_px
                      : frame.width_px - box->text_w_px - layout.margin_px;
    const line_extent one{true, x + box->left_px, x + box->right_px,
                          box->top_px, box->bottom_px};
    if (!e.drawn) {
      e = one;
      continue;
    }
    e.left = std::min(e.left, one.left);
    e.right = std::max(e.right, one.right);
    e.top = std::min(e.top, one.top);
    e.bottom = std::max(e.bottom, one.bottom);
  }
  return e;
}

struct placed_caption {
  caption_layout layout;
  std::array<line_extent, 3> lines;  // camera name, date, clock
  // Whether all but the camera name's width fits, and the whole caption.
  bool others_fit = false;
  bool fits = false;
};

// Rows from the bottom at the scaled row distance, each pushed up as far as
// its lines reach down past the row below (or past the frame's bottom), so
// that rows never overlap.
std::optional<placed_caption> place(frame_size frame, int size_px,
                                    const arrangement& a,
                                    const caption_lines& lines,
                                    const line_measure& name_font,
                                    const line_measure& font) {
  placed_caption p;
  p.layout = scaled(size_px);
  const std::array<edge, 3> sides = {a.name_side, a.date_side, a.clock_side};
  const std::array<int, 3> rows = {a.name_row, a.date_row, a.clock_row};
  const std::vector<std::u32string> name = {lines.camera_name};
  const std::array<const std::vector<std::u32string>*, 3> texts = {
      &name, &lines.dates, &lines.clocks};
  for (std::size_t i = 0; i < 3; ++i) {
    std::optional<line_extent> e = extent_of(
        frame, p.layout, sides[i], *texts[i], i == 0 ? name_font : font);
    if (!e) return std::nullopt;
    p.lines[i] = *e;
  }

  const int row_px = row_for(size_px);
  const int gap_px = std::max(1, p.layout.border_w_px);
  std::array<int, 4> rise = {0, 0, 0, 0};
  int top_of_row_below = 0;
  for (int row = 1; row <= 3; ++row) {
    int bottom = 0, top = 0;
    for (std::size_t i = 0; i < 3; ++i) {
      if (rows[i] != row || !p.lines[i].drawn) continue;
      bottom = std::max(bottom, p.lines[i].bottom);
      top = std::min(top, p.lines[i].top);
    }
    rise[row] =
        row == 1 ? std::max(row_px, bottom)
                 : std::max(rise[row - 1] + row_px,
                            rise[row - 1] - top_of_row_below + gap_px + bottom);
    top_of_row_below = top;
  }
  line_place* places[3] = {&p.layout.camera_name, &p.layout.date,
                           &p.layout.clock};
  for (std::size_t i = 0; i < 3; ++i) *places[i] = {sides[i], rise[rows[i]]};

  // The caption's top: the highest drawn line's.
  int caption_px = 0;
  for (std::size_t i = 0; i < 3; ++i)
    if (p.lines[i].drawn)
      caption_px = std::max(caption_px, rise[rows[i]] - p.lines[i].top);

  bool others_fit = caption_px <= frame.height_px / 3;
  bool name_fits = true;
  for (std::size_t i = 0; i < 3; ++i) {
    const line_extent& e = p.lines[i];
    if (!e.drawn || (e.left >= 0 && e.right <= frame.width_px)) continue;
    if (i == 0)
      name_fits = false;
    else
      others_fit = false;
  }
  // Lines side by side on one row keep a margin between them.
  for (std::size_t i = 0; i < 3; ++i)
    for (std::size_t j = i + 1; j < 3; ++j) {
      const line_extent &a_line = p.lines[i], &b_line = p.lines[j];
      if (rows[i] != rows[j] || !a_line.drawn || !b_line.drawn) continue;
      const line_extent& left = sides[i] == edge::left ? a_line : b_line;
      const line_extent& right = sides[i] == edge::left ? b_line : a_line;
      if (left.right + p.layout.margin_px <= right.left) continue;
      if (i == 0)
        name_fits = false;
      else
        others_fit = false;
    }
  p.others_fit = others_fit;
  p.fits = others_fit && name_fits;
  return p;
}

// The longest start of the name, cut between characters, that still fits
// with "…" after it (and no space before that); the placed caption for it.
std::optional<placed_caption> place_shortened(frame_size frame, int size_px,
                                              const arrangement& a,
                                              const caption_lines& lines,
                                              const line_measure& name_font,
                                              const line_measure& font,
                                              std::u32string& shown) {
  const std::vector<std::size_t> ends = character_ends(lines.camera_name);
  caption_lines trial = lines;
  std::optional<placed_caption> best;
  std::size_t low = 0, high = ends.size();  // candidates ends[0..high)
  while (low < high) {
    const std::size_t mid = (low + high) / 2;
    std::u32string start = lines.camera_name.substr(0, ends[mid]);
    while (!start.empty() && is_white_space(start.back())) start.pop_back();
    trial.camera_name = start + U"\u2026";
    std::optional<placed_caption> p =
        place(frame, size_px, a, trial, name_font, font);
    if (!p) return std::nullopt;
    if (p->fits) {
      best = p;
      shown = trial.camera_name;
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  if (best) return best;
  trial.camera_name = U"\u2026";
  shown = trial.camera_name;
  return place(frame, size_px, a, trial, name_font, font);
}

}  // namespace

caption_layout corner_layout() {
  caption_layout l;
  l.camera_name = {edge::left, 60};
  l.date = {edge::right, 120};
  l.clock = {edge::right, 60};
  return l;
}

caption_layout stacked_layout(std::optional<frame_size> frame) {
  const bool known = frame && frame->width_px > 0 && frame->height_px > 0;
  caption_layout l =
      scaled(known ? starting_size(*frame) : caption_font_size_px);
  const int row_px = row_for(l.font_size_px);
  l.height = "main_h";
  l.camera_name = {edge::left, 3 * row_px};
  l.date = {edge::left, 2 * row_px};
  l.clock = {edge::left, row_px};
  return l;
}

std::optional<fitted_caption> fit_caption(frame_size frame,
                                          const caption_lines& lines,
                                          const line_measure& name_font,
                                          const line_measure& font) {
  const int start_px = starting_size(frame);
  const int least_px = smallest_size(start_px);
  for (int size_px = start_px; size_px >= least_px; --size_px) {
    for (const arrangement& a : arrangements) {
      std::optional<placed_caption> p =
          place(frame, size_px, a, lines, name_font, font);
      if (!p) return std::nullopt;
      if (p->fits) return fitted_caption{p->layout, lines.camera_name, false};
    }
  }
  // Even the smallest size has no room for the whole name: it keeps a row
  // of its own, the date and clock beside each other if they fit.
  std::optional<placed_caption> without_name =
      place(frame, least_px, name_above, {U"", lines.dates, lines.clocks},
            name_font, font);
  if (!without_name) return std::nullopt;
  const arrangement& a = without_name->others_fit ? name_above : stacked;
  std::u32string shown;
  std::optional<placed_caption> p =
      place_shortened(frame, least_px, a, lines, name_font, font, shown);
  if (!p) return std::nullopt;
  return fitted_caption{p->layout, shown, true};
}

std::optional<std::vector<frame_box>> drawn_boxes(frame_size frame,
                                                  const caption_layout& layout,
                                                  const caption_lines& lines,
                                                  const line_measure& name_font,
                                                  const line_measure& font) {
  const std::vector<std::u32string> name = {lines.camera_name};
  const std::array<const std::vector<std::u32string>*, 3> texts = {
      &name, &lines.dates, &lines.clocks};
  const std::array<line_place, 3> places = {layout.camera_name, layout.date,
                                            layout.clock};
  std::vector<frame_box> boxes;
  for (std::size_t i = 0; i < 3; ++i) {
    std::optional<line_extent> e = extent_of(
        frame, layout, places[i].side, *texts[i], i == 0 ? name_font : font);
    if (!e) return std::nullopt;
    const int y = frame.height_px - places[i].rise_px;
    boxes.push_back(
        e->drawn ? frame_box{e->left, y + e->top, e->right, y + e->bottom}
                 : frame_box{});
  }
  return boxes;
}

}  // namespace brisquel
