#include "progress/window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFont>
#include <QFrame>
#include <QGridLayout>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionProgressBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>
#include <cstdlib>

#include "base/progress_data.h"

namespace brisquel {
namespace {

constexpr int window_width = 500;
constexpr int window_height = 350;

void ensure_application() {
  if (QCoreApplication::instance() == nullptr) {
    static int argc = 1;
    static char name[] = "brisquel";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    (void)app;
  }
  // The window is hidden rather than closed and its event loops are nested:
  // quitting when the last window goes would end every later loop at once.
  QGuiApplication::setQuitOnLastWindowClosed(false);
}

QString to_qstring(const std::string& utf8) {
  return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

QString to_qstring(const std::filesystem::path& p) {
  std::u8string s = p.u8string();
  return QString::fromUtf8(reinterpret_cast<const char*>(s.data()),
                           static_cast<qsizetype>(s.size()));
}

// The top-level window. Its close box runs on_close_box instead of closing.
class top_window : public QWidget {
 public:
  std::function<void()> on_close_box;

 protected:
  void closeEvent(QCloseEvent* event) override {
    event->ignore();
    if (on_close_box) on_close_box();
  }
};

// A progress bar whose indeterminate mode is a block moving back and forth,
// one step per call of step().
class moving_bar : public QProgressBar {
 public:
  using QProgressBar::QProgressBar;

  bool moving = false;
  int steps = 0;

  void step() {
    ++steps;
    QWidget::update();
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    if (!moving) {
      QProgressBar::paintEvent(event);
      return;
    }
    QPainter painter(this);
    QStyleOptionProgressBar groove;
    initStyleOption(&groove);
    style()->drawControl(QStyle::CE_ProgressBarGroove, &groove, &painter, this);
    // A fifth of the bar, crossing it in 100 steps each way.
    constexpr int crossing_steps = 100;
    int phase = steps % (2 * crossing_steps);
    int position = phase <= crossing_steps ? phase : 2 * crossing_steps - phase;
    int block = width() / 5;
    QStyleOptionProgressBar chunk = groove;
    chunk.rect = QRect((width() - block) * position / crossing_steps, 0, block,
                       height());
    chunk.minimum = 0;
    chunk.maximum = 1;
    chunk.progress = 1;
    style()->drawControl(QStyle::CE_ProgressBarContents, &chunk, &painter,
                         this);
  }
};

// One grid cell with padding above and below the widget, as a stack of its
// own inside the cell.
void place(QGridLayout* grid, QWidget* widget, int row, int column,
           int column_span, int above_px, int below_px, Qt::Alignment align) {
  auto* cell = new QVBoxLayout;
  cell->setContentsMargins(0, above_px, 0, below_px);
  cell->setSpacing(0);
  cell->addWidget(widget, 0, align | Qt::AlignVCenter);
  grid->addLayout(cell, row, column, 1, column_span);
}

QLabel* make_label(QWidget* parent, const char* text) {
  auto* label = new QLabel(QString::fromUtf8(text), parent);
  label->setTextFormat(Qt::PlainText);
  return label;
}

void set_text_colour(QLabel* label, const char* colour) {
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, QColor(colour));
  label->setPalette(palette);
}

// An empty label keeps the height of one line, so rows do not jump when a
// text first appears.
void keep_line_height(QLabel* label) {
  label->setMinimumHeight(label->fontMetrics().height());
}

void set_icon(QWidget* window, const std::filesystem::path& program_dir) {
  try {
    std::filesystem::path dir = program_dir;
    if (!dir.has_filename()) dir = dir.parent_path();
    // Beside the program in the Windows package, at the top of the tree
    // above a source run's driver/.
    std::filesystem::path icon_file = dir / "brisquel.png";
    std::error_code ec;
    if (!std::filesystem::is_regular_file(icon_file, ec))
      icon_file = dir.parent_path() / "brisquel.png";
    if (!std::filesystem::is_regular_file(icon_file, ec)) return;
    QPixmap image;
    if (!image.load(to_qstring(icon_file))) return;
    QIcon icon(image);
    QApplication::setWindowIcon(icon);
    window->setWindowIcon(icon);
  } catch (...) {
    // Without an icon the window is the same.
  }
}

// One processing of pending events. Qt on Windows turns a message it reads
// from the system (a click on the close box, for one) into an event for the
// window only at the start of its next pass, so a second pass hands on what
// the first one read.
void process_pending_events() {
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
}

int percent_of(int completed, int total) {
  if (total == 0) return 0;
  return static_cast<int>(static_cast<double>(completed) / total * 100);
}

QString stats_text(int success, int skipped, int failed) {
  return to_qstring("\u2713 " + std::to_string(success) + "  \u2298 " +
                    std::to_string(skipped) + "  \u2717 " +
                    std::to_string(failed));
}

}  // namespace

struct ProgressWindow::parts {
  top_window* window = nullptr;
  moving_bar* bar = nullptr;
  QGridLayout* grid = nullptr;
  QTimer* bar_timer = nullptr;
  QEventLoop* loop = nullptr;
  bool in_show_complete = false;
  // close was called where the window cannot be destroyed yet (inside one of
  // its own event handlers); show_complete destroys it on the way out.
  bool close_pending = false;
  int on_top_reasserts = 0;
};

ProgressWindow::ProgressWindow(const std::filesystem::path& program_dir)
    : parts_(std::make_unique<parts>()) {
  ensure_application();
  auto* window = new top_window;
  parts_->window = window;
  root = window;
  window->setWindowTitle("Torvane Brisquel");
  window->setFixedSize(window_width, window_height);
  set_icon(window, program_dir);
  window->setWindowFlag(Qt::WindowStaysOnTopHint, true);

  // The frame keeps its natural size at the top-left corner; what does not
  // fit in the window is cut off at its edges.
  auto* frame = new QFrame(window);
  frame->move(0, 0);
  auto* grid = new QGridLayout(frame);
  grid->setSizeConstraint(QLayout::SetFixedSize);
  grid->setContentsMargins(20, 20, 20, 20);
  grid->setSpacing(0);
  parts_->grid = grid;

  QLabel* title = make_label(frame, "Torvane Brisquel");
  title->setFont(QFont("Segoe UI", 14, QFont::Bold));
  place(grid, title, 0, 0, 2, 0, 15, Qt::AlignHCenter);

  place(grid, make_label(frame, "Status:"), 1, 0, 1, 5, 5, Qt::AlignLeft);
  file_label = make_label(frame, "Preparing files...");
  set_text_colour(file_label, "blue");
  place(grid, file_label, 1, 1, 1, 5, 5, Qt::AlignLeft);

  auto* bar = new moving_bar(frame);
  parts_->bar = bar;
  progress_bar = bar;
  bar->setFixedWidth(400);
  bar->setTextVisible(false);
  bar->setRange(0, 0);
  bar->moving = true;
  place(grid, bar, 2, 0, 2, 15, 5, Qt::AlignHCenter);

  position_label = make_label(frame, "");
  position_label->setFont(QFont("Segoe UI", 9));
  keep_line_height(position_label);
  place(grid, position_label, 3, 0, 2, 0, 10, Qt::AlignHCenter);

  status_label = make_label(frame, "");
  keep_line_height(status_label);
  place(grid, status_label, 4, 0, 2, 0, 0, Qt::AlignHCenter);

  stats_label = make_label(frame, "");
  stats_label->setFont(QFont("Segoe UI", 10));
  keep_line_height(stats_label);
  place(grid, stats_label, 5, 0, 2, 10, 10, Qt::AlignHCenter);

  time_label = make_label(frame, "");
  time_label->setFont(QFont("Segoe UI", 9));
  set_text_colour(time_label, "gray");
  keep_line_height(time_label);
  place(grid, time_label, 6, 0, 2, 5, 5, Qt::AlignHCenter);

  close_button = new QPushButton("Close", frame);
  close_button->hide();
  QObject::connect(close_button, &QPushButton::clicked, close_button,
                   [this] { close(); });

  window->show();
  window->raise();
  window->activateWindow();

  QScreen* screen = window->screen();
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  if (screen != nullptr) {
    QSize size = screen->size();
    window->move(size.width() / 2 - window_width / 2,
                 size.height() / 2 - window_height / 2);
  }

  // A window manager may not honour the hint given before the window was
  // mapped. Setting the same flags is a no-op, so toggle to apply it again.
  QTimer::singleShot(100, Qt::PreciseTimer, window, [this] {
    ++parts_->on_top_reasserts;
    if (QWindow* handle = root->windowHandle()) {
      Qt::WindowFlags flags = handle->flags();
      handle->setFlags(flags & ~Qt::WindowStaysOnTopHint);
      handle->setFlags(flags | Qt::WindowStaysOnTopHint);
    }
  });

  parts_->bar_timer = new QTimer(window);
  parts_->bar_timer->setInterval(10);
  QObject::connect(parts_->bar_timer, &QTimer::timeout, bar,
                   [bar] { bar->step(); });
  parts_->bar_timer->start();

  window->on_close_box = [this] { close_during_processing(); };
  process_pending_events();
}

ProgressWindow::~ProgressWindow() {
  if (root != nullptr) destroy_window();
}

void ProgressWindow::start_processing(int total) {
  total_files = total;
  if (root == nullptr) return;
  parts_->bar_timer->stop();
  parts_->bar->moving = false;
  progress_bar->setRange(0, 100);
  progress_var = 0;
  progress_bar->setValue(progress_var);
  process_pending_events();
}

void ProgressWindow::update(const std::string& current_file, int success,
                            int skipped, int failed) {
  if (root == nullptr) return;
  int completed = success + skipped + failed;
  int pct = percent_of(completed, total_files);
  file_label->setText(to_qstring(current_file));
  progress_var = pct;
  progress_bar->setValue(progress_var);
  position_label->setText("");
  status_label->setText(
      QString("%1 / %2 (%3%)").arg(completed).arg(total_files).arg(pct));
  stats_label->setText(stats_text(success, skipped, failed));
  process_pending_events();
}

void ProgressWindow::show_moment(double share, const std::string& position,
                                 std::optional<double> left_s) {
  if (root == nullptr) return;
  const int pct = std::clamp(static_cast<int>(share * 100), 0, 100);
  progress_var = std::max(progress_var, pct);
  progress_bar->setValue(progress_var);
  position_label->setText(to_qstring(position));
  if (left_s && !should_stop)
    time_label->setText(to_qstring("Estimated time remaining: " +
                                   format_minutes_seconds(*left_s)));
}

void ProgressWindow::serve_events() {
  if (root == nullptr) return;
  process_pending_events();
}

void ProgressWindow::show_complete(int success, int skipped, int failed,
                                   std::optional<double> total_time) {
  if (root == nullptr) return;
  parts_->in_show_complete = true;
  file_label->setText("Processing Complete!");
  int total = success + skipped + failed;
  progress_var = total > 0 ? 100 : 0;
  progress_bar->setValue(progress_var);
  status_label->setText(QString("%1 / %2 (100%)").arg(total).arg(total_files));
  position_label->setText("");
  stats_label->setText(stats_text(success, skipped, failed));
  if (total_time.has_value())
    time_label->setText(
        to_qstring("Total time: " + format_minutes_seconds(*total_time)));
  if (!close_button_visible) {
    place(parts_->grid, close_button, 7, 0, 2, 15, 15, Qt::AlignHCenter);
    close_button->show();
    close_button_visible = true;
    parts_->window->on_close_box = [this] { close(); };
  }

  process_pending_events();
  if (should_stop) {
    // The user asked to stop while the last video ran: the run has, and
    // nothing is left to wait for.
    close();
  } else if (!parts_->close_pending) {
    QEventLoop loop;
    parts_->loop = &loop;
    loop.exec();
    parts_->loop = nullptr;
  }
  parts_->in_show_complete = false;
  if (parts_->close_pending) destroy_window();
}

void ProgressWindow::close() {
  if (root == nullptr) return;
  if (parts_->loop != nullptr) parts_->loop->quit();
  if (parts_->in_show_complete) {
    parts_->close_pending = true;
    root->hide();
    return;
  }
  destroy_window();
}

void ProgressWindow::close_during_processing() {
  should_stop = true;
  if (time_label != nullptr)
    time_label->setText("Stopping after this video...");
}

ProgressWindow::motion ProgressWindow::current_motion() const {
  motion m;
  m.on_top_reasserts = parts_->on_top_reasserts;
  if (parts_->bar != nullptr) {
    m.bar_moving = parts_->bar->moving && parts_->bar_timer->isActive();
    m.bar_steps = parts_->bar->steps;
  }
  return m;
}

void ProgressWindow::destroy_window() {
  delete parts_->window;
  parts_->window = nullptr;
  parts_->bar = nullptr;
  parts_->grid = nullptr;
  parts_->bar_timer = nullptr;
  parts_->close_pending = false;
  root = nullptr;
  file_label = status_label = stats_label = time_label = position_label =
      nullptr;
  progress_bar = nullptr;
  close_button = nullptr;
}

}  // namespace brisquel
