#pragma once

#include "driver/batch.h"
#include "progress/window.h"

namespace brisquel {

/// The progress window as a batch display.
class window_display : public batch_display {
 public:
  explicit window_display(const std::filesystem::path& program_dir)
      : window_(program_dir) {}
  void start(int n) override { window_.start_processing(n); }
  bool should_stop() override { return window_.should_stop; }
  void refresh(int, int, const std::string& file_name, const progress_data& p,
               double since_start_s) override {
    window_.update(file_name, p.success, p.skipped, p.failed, since_start_s);
  }
  void add_processing_time(double elapsed_s) override {
    window_.add_processing_time(elapsed_s);
  }
  void complete(const progress_data& p, double, double since_start_s) override {
    window_.show_complete(p.success, p.skipped, p.failed, since_start_s);
  }
  ProgressWindow& window() { return window_; }

 private:
  ProgressWindow window_;
};

}  // namespace brisquel
