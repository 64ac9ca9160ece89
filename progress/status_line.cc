/*
 * Keeps one line on the error terminal up to date by rewriting it in place. show composes the text
 * to fit the terminal and redraw writes it; drawn_columns_ records how much is on screen, so that
 * redraw and erase know what to blank. The object is registered through set_console_status for as
 * long as it lives.
 */
#include "progress/status_line.h"

#include <algorithm>

#include "base/text.h"
#include "progress/estimate.h"

namespace brisquel {

status_line::status_line(std::unique_ptr<error_terminal> terminal)
    : terminal_(std::move(terminal)) {
  set_console_status(this);
}

status_line::~status_line() {
  // Unregistered first, so that no pointer to this object stays behind once it is gone.
  set_console_status(nullptr);
  erase();
}

void status_line::show(const batch_moment& moment) {
  text_ = status_text(moment, terminal_->columns());
  redraw();
}

void status_line::erase() {
  if (drawn_columns_ == 0) return;
  terminal_->write("\r" + std::string(drawn_columns_, ' ') + "\r");
  drawn_columns_ = 0;
}

void status_line::redraw() {
  const int columns = columns_of(text_);
  // Whatever a longer line before left on screen is covered.
  const int cover = std::max(0, drawn_columns_ - columns);
  // With 10 columns drawn and 7 in the new text, 3 blanks cover the rest and 3 backspaces return
  // the cursor to the text's end.
  terminal_->write("\r" + text_ + std::string(cover, ' ') +
                   std::string(cover, '\b'));
  drawn_columns_ = columns;
}

std::unique_ptr<status_line> open_status_line() {
  std::unique_ptr<error_terminal> terminal = open_error_terminal();
  if (!terminal) return nullptr;
  return std::make_unique<status_line>(std::move(terminal));
}

int columns_of(std::string_view utf8) {
  int columns = 0;
  for (char32_t c : decode_utf8(utf8)) columns += display_width(c);
  return columns;
}

std::string cut_to_columns(std::string_view utf8, int columns) {
  std::u32string kept;
  int used = 0;
  for (char32_t c : decode_utf8(utf8)) {
    const int width = display_width(c);
    // A character two columns wide is dropped whole when one column is left.
    if (used + width > columns) break;
    used += width;
    kept += c;
  }
  return encode_utf8(kept);
}

std::string status_text(const batch_moment& m, int columns) {
  const std::string head =
      "[" + std::to_string(m.idx) + "/" + std::to_string(m.n) + "] ";
  const int pct = std::clamp(static_cast<int>(m.share * 100), 0, 100);
  std::string tail = "  " + std::to_string(pct) + "%";
  if (m.position)
    tail += "  " + position_text(m.position->done_s, m.position->duration_s);
  if (m.left_s) tail += "  " + time_left_text(*m.left_s);
  // The last column stays free, because a line that wraps could not be rewritten with a carriage
  // return. Of 80 columns, a head of 7 and a tail of 20 leave 52.
  const int room = columns - 1 - columns_of(head) - columns_of(tail);
  std::string name = m.file_name;
  if (columns_of(name) > room) {
    // The name's start, with "..." standing for the rest.
    name = cut_to_columns(name, std::max(0, room - 3)) + "...";
  }
  // On a narrow terminal room can be negative; the name is then just the dots, and this cut trims
  // the rest.
  return cut_to_columns(head + name + tail, std::max(0, columns - 1));
}

}  // namespace brisquel
