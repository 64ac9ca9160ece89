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
  /// click on the close box sets should_stop here). The estimate is shown
  /// only when elapsed_time is given and a duration has been added.
  void update(const std::string& current_file, int success, int skipped,
              int failed, std::optional<double> elapsed_time);
  /// Appends one successful video's duration.
  void add_processing_time(double elapsed_s);
  /// Shows the totals and the Close button, then runs the event loop until
  /// close. When should_stop is set once the view is drawn, calls
  /// end_program instead (and returns if it does).
  void show_complete(int success, int skipped, int failed,
                     std::optional<double> total_time);
  /// Ends the event loop and destroys the window; the widget pointers below
  /// are null afterwards.
  void close();
  /// What the close box does until the completion view: sets should_stop;
  /// the window stays open.
  void close_during_processing();

  int total_files = 0;
  bool should_stop = false;
  std::vector<double> processing_times;
  /// The bar's value, 0 to 100.
  int progress_var = 0;
  bool close_button_visible = false;

  /// Owned by this object (root owns the others) until close.
  QWidget* root = nullptr;
  QLabel* file_label = nullptr;
  QLabel* status_label = nullptr;
  QLabel* stats_label = nullptr;
  QLabel* time_label = nullptr;
  QProgressBar* progress_bar = nullptr;
  QPushButton* close_button = nullptr;

  /// Ends the program after a cancelled run's completion view. Exits with
  /// status 0 unless replaced.
  std::function<void()> end_program;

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
