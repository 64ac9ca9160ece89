#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QProgressBar;
class QPushButton;
class QWidget;

namespace brisquel {

/// The always-on-top progress window, driven by the batch loop on the
/// program's one thread. It reacts to the user only while one of its
/// operations processes pending events, and in the event loop of
/// show_complete. Creates the program's QApplication when there is none.
class ProgressWindow {
 public:
  /// Shows the window in its preparing state (moving bar), centred on the
  /// screen, on top of other windows. program_dir is the program's own
  /// folder: the icon is brisquel.png in it or else in its parent, if it
  /// can be read.
  explicit ProgressWindow(const std::filesystem::path& program_dir);
  /// Destroys the window if close has not.
  ~ProgressWindow();
  ProgressWindow(const ProgressWindow&) = delete;
  ProgressWindow& operator=(const ProgressWindow&) = delete;

  /// Stops the moving bar and shows 0 of total_files.
  void start_processing(int total_files);
  /// Shows the state before the next video and handles pending events (a
  /// click on the close box sets should_stop here).
  void update(const std::string& current_file, int success, int skipped,
              int failed);
  /// Shows where the batch stands inside the current video: the bar at
  /// `share` of the batch (0 to 1, never below the finished videos' share),
  /// the position in the video ("12:05 of 58:20"; empty before the encode
  /// reports one) and the estimate of the time left, when there is one.
  /// Once the user has asked the run to stop, the time line keeps saying so.
  void show_moment(double share, const std::string& position,
                   std::optional<double> left_s);
  /// Handles pending events: what keeps the window answering while the
  /// batch waits on FFmpeg.
  void serve_events();
  /// Shows the totals and the Close button, then runs the event loop until
  /// close. When should_stop is set once the view is drawn (the user closed
  /// the window during the last video), closes the window and returns at
  /// once instead.
  void show_complete(int success, int skipped, int failed,
                     std::optional<double> total_time);
  /// Ends the event loop and destroys the window; the widget pointers below
  /// are null afterwards.
  void close();
  /// What the close box does until the completion view: sets should_stop
  /// and says at once, on the time line, that the run stops after the
  /// video under way; the window stays open.
  void close_during_processing();

  int total_files = 0;
  bool should_stop = false;
  /// The bar's value, 0 to 100.
  int progress_var = 0;
  bool close_button_visible = false;

  /// Owned by this object (root owns the others) until close.
  QWidget* root = nullptr;
  QLabel* file_label = nullptr;
  QLabel* status_label = nullptr;
  QLabel* stats_label = nullptr;
  QLabel* time_label = nullptr;
  /// The position in the video under way, below the bar.
  QLabel* position_label = nullptr;
  QProgressBar* progress_bar = nullptr;
  QPushButton* close_button = nullptr;

  /// The window's own motion, for tests and screenshots: whether the
  /// preparing bar still moves and how many 10 ms steps it has made, and how
  /// often the stay-on-top state has been set again.
  struct motion {
    bool bar_moving = false;
    int bar_steps = 0;
    int on_top_reasserts = 0;
  };
  motion current_motion() const;

 private:
  struct parts;
  std::unique_ptr<parts> parts_;
  void destroy_window();
};

}  // namespace brisquel
