#pragma once

#include <filesystem>
#include <memory>

#include "progress/display.h"
#include "progress/estimate.h"
#include "progress/window.h"

namespace brisquel {

/// The progress window as a batch display. The window is made when the
/// batch starts, so the run's time includes setting it up.
class window_display : public batch_display {
 public:
  explicit window_display(std::filesystem::path program_dir)
      : program_dir_(std::move(program_dir)) {}
  void start(int n) override {
    window_ = std::make_unique<ProgressWindow>(program_dir_);
    window_->start_processing(n);
  }
  bool should_stop() override { return window_->should_stop; }
  void refresh(int, int, const std::string& file_name, const progress_data& p,
               double) override {
    window_->update(file_name, p.success, p.skipped, p.failed);
  }
  void add_processing_time(double) override {}
  void show_moment(const batch_moment& m, const progress_data&) override {
    window_->show_moment(
        m.share,
        m.position ? position_text(m.position->done_s, m.position->duration_s)
                   : std::string(),
        m.left_s);
  }
  void serve_user() override { window_->serve_events(); }
  void complete(const progress_data& p, double, double since_start_s) override {
    window_->show_complete(p.success, p.skipped, p.failed, since_start_s);
  }
  /// The window, once the batch has started.
  ProgressWindow& window() { return *window_; }

 private:
  std::filesystem::path program_dir_;
  std::unique_ptr<ProgressWindow> window_;
};

}  // namespace brisquel
