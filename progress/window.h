#pragma once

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
/// program's one thread.
class ProgressWindow {
 public:
  ProgressWindow();
  ~ProgressWindow();

  void start_processing(int total_files);
  void update(const std::string& current_file, int success, int skipped,
              int failed, std::optional<double> elapsed_time);
  void add_processing_time(double elapsed_s);
  void show_complete(int success, int skipped, int failed,
                     std::optional<double> total_time);
  void close();
  void close_during_processing();

  int total_files = 0;
  bool should_stop = false;
  std::vector<double> processing_times;
  int progress_var = 0;
  bool close_button_visible = false;
};

}  // namespace brisquel
