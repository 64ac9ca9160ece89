/*
 * Takes the progress window through its states: preparing, processing a batch, and the completion
 * view with its Close button. Clicks and timers act only when events are processed, so the tests
 * post a click or let time pass, then serve events and read the widgets. The completion view runs
 * an event loop of its own until the window closes, so what it shows is captured from inside that
 * loop. Closing during a batch asks for a stop and keeps the window, while closing after
 * completion ends it and leaves root null.
 */
#include "progress/window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QColor>
#include <QCoreApplication>
#include <QFont>
#include <QImage>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <QWindow>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "tests/test_support.h"

namespace brisquel {
namespace {

namespace fs = std::filesystem;
using testing::temp_dir;

std::string text(const QLabel* label) { return label->text().toStdString(); }

// A user's click on the close box: delivered when the window next processes
// pending events.
void click_close_box(ProgressWindow& w) {
  QMetaObject::invokeMethod(w.root, "close", Qt::QueuedConnection);
}

// Gives each test a fresh program folder and the helper that looks at the completion view while it
// is up. The seen_ fields hold what that helper read, for checks made after the window is gone.
class Window : public ::testing::Test {
 protected:
  // The final 0 keeps a platform already set in the environment, so the tests can also be run on a
  // real display.
  static void SetUpTestSuite() { ::setenv("QT_QPA_PLATFORM", "offscreen", 0); }

  // The program folder of a source run: driver/ under the project root.
  fs::path program_dir() {
    // The folder sits one level down because the window looks for its icon in the parent, which
    // here is the test's own temporary folder.
    fs::create_directories(root_.path() / "driver");
    return root_.path() / "driver";
  }

  // show_complete runs its event loop until the action, run inside that
  // loop, closes the window; a window that fails to close is closed after
  // 5 s and the test fails.
  void complete_then(ProgressWindow& w, std::function<void()> action,
                     int success, int skipped, int failed,
                     std::optional<double> total_time) {
    // Both timers are tied to this object. When the function returns, it takes the pending 5 s
    // timer with it, which would otherwise fire later and write to locals that no longer exist.
    QObject context;
    bool watchdog_fired = false;
    std::function<void()> in_loop = [&] {
      // Level 0 means the timer fired from a plain processEvents call, before the completion
      // view's own loop started. Acting then would close the window too early, so the function
      // sets itself up again 10 ms later until a loop is running.
      if (QThread::currentThread()->loopLevel() == 0) {
        QTimer::singleShot(10, &context, in_loop);
        return;
      }
      // Read before the action runs, because the action closes the window and the widgets cannot
      // be relied on afterwards.
      seen_file = text(w.file_label);
      seen_status = text(w.status_label);
      seen_stats = text(w.stats_label);
      seen_time = text(w.time_label);
      seen_bar = w.progress_bar->value();
      seen_button = w.close_button->isVisible();
      action();
    };
    QTimer::singleShot(0, &context, in_loop);
    // Closing the window ends the loop, so a view that ignores its button shows up as a failed
    // test and not as a hang.
    QTimer::singleShot(5000, &context, [&] {
      watchdog_fired = true;
      w.close();
    });
    w.show_complete(success, skipped, failed, total_time);
    EXPECT_FALSE(watchdog_fired) << "show_complete did not return";
    // Stays empty if in_loop never got as far as reading the labels, in which case the other seen_
    // values would mean nothing.
    EXPECT_FALSE(seen_file.empty()) << "the event loop never ran";
  }

  std::string seen_file, seen_status, seen_stats, seen_time;
  int seen_bar = -1;
  bool seen_button = false;

 private:
  temp_dir root_;
};

TEST_F(Window, OpensCentredOnTopAndFixedInItsPreparingState) {
  ProgressWindow w(program_dir());
  ASSERT_NE(w.root, nullptr);
  EXPECT_TRUE(w.root->isVisible());
  EXPECT_EQ(w.root->windowTitle().toStdString(), "Torvane Brisquel");
  EXPECT_EQ(w.root->size(), QSize(500, 350));
  // Equal minimum and maximum sizes are what keep the user from resizing the window.
  EXPECT_EQ(w.root->minimumSize(), QSize(500, 350));
  EXPECT_EQ(w.root->maximumSize(), QSize(500, 350));
  QSize screen = QGuiApplication::primaryScreen()->size();
  // 250 and 175 are half of the window's 500 by 350. On a screen of 800 by 600 the corner is at
  // 150, 125.
  EXPECT_EQ(w.root->pos(),
            QPoint(screen.width() / 2 - 250, screen.height() / 2 - 175));
  EXPECT_TRUE(w.root->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_TRUE(
      w.root->windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint));

  EXPECT_EQ(text(w.file_label), "Preparing files...");
  EXPECT_EQ(w.file_label->palette().color(QPalette::WindowText),
            QColor("blue"));
  EXPECT_EQ(text(w.status_label), "");
  EXPECT_EQ(text(w.stats_label), "");
  EXPECT_EQ(text(w.time_label), "");
  EXPECT_EQ(w.stats_label->font().family().toStdString(), "Segoe UI");
  EXPECT_EQ(w.stats_label->font().pointSize(), 10);
  EXPECT_EQ(w.time_label->font().pointSize(), 9);
  EXPECT_EQ(w.time_label->palette().color(QPalette::WindowText),
            QColor("gray"));
  // A QProgressBar whose minimum and maximum are both 0 shows a busy bar without a percentage,
  // which fits a batch whose size is not known yet.
  EXPECT_EQ(w.progress_bar->minimum(), 0);
  EXPECT_EQ(w.progress_bar->maximum(), 0);
  EXPECT_EQ(w.progress_bar->width(), 400);
  EXPECT_FALSE(w.close_button->isVisible());
  EXPECT_FALSE(w.close_button_visible);
  EXPECT_EQ(w.total_files, 0);
  EXPECT_FALSE(w.should_stop);

  // The title is looked up by its text among the window's labels.
  QList<QLabel*> labels = w.root->findChildren<QLabel*>();
  auto title = std::find_if(labels.begin(), labels.end(), [](QLabel* l) {
    return l->text() == "Torvane Brisquel";
  });
  ASSERT_NE(title, labels.end());
  EXPECT_EQ((*title)->font().pointSize(), 14);
  EXPECT_TRUE((*title)->font().bold());
}

TEST_F(Window, IconComesFromTheParentOfTheProgramFolder) {
  QImage image(16, 16, QImage::Format_ARGB32);
  image.fill(Qt::red);
  fs::path dir = program_dir();
  // Saved before the window is made, since the icon is expected right after construction.
  ASSERT_TRUE(image.save(
      QString::fromStdString((dir.parent_path() / "brisquel.png").string())));
  ProgressWindow w(dir);
  // Qt sets this attribute when a widget is given an icon of its own, so it tells that apart from
  // an icon inherited from the application.
  EXPECT_TRUE(w.root->testAttribute(Qt::WA_SetWindowIcon));
  EXPECT_EQ(w.root->windowIcon().pixmap(16, 16).toImage().pixelColor(8, 8),
            QColor(Qt::red));
  // The application's icon belongs to the process and can outlast this window, so it says nothing
  // about a later window's own icon.
  EXPECT_FALSE(QApplication::windowIcon().isNull());
}

TEST_F(Window, MissingIconChangesNothingElse) {
  ProgressWindow w(program_dir());
  EXPECT_FALSE(w.root->testAttribute(Qt::WA_SetWindowIcon));
  EXPECT_TRUE(w.root->isVisible());
  EXPECT_EQ(w.root->size(), QSize(500, 350));
  EXPECT_EQ(text(w.file_label), "Preparing files...");
}

TEST_F(Window, TimersRunOnlyWhenEventsAreProcessed) {
  ProgressWindow w(program_dir());
  EXPECT_EQ(w.current_motion().on_top_reasserts, 0);
  EXPECT_TRUE(w.current_motion().bar_moving);

  // Long enough for the timers to fall due, yet nothing may change while no events are processed.
  std::this_thread::sleep_for(std::chrono::milliseconds(120));
  EXPECT_EQ(w.current_motion().on_top_reasserts, 0);
  int steps_before = w.current_motion().bar_steps;
  QCoreApplication::processEvents();
  // An overdue Qt timer does not make up for each interval it missed, so one pass gives one
  // reassert.
  EXPECT_EQ(w.current_motion().on_top_reasserts, 1);
  EXPECT_GT(w.current_motion().bar_steps, steps_before);
  EXPECT_TRUE(
      w.root->windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint));

  // Knowing the number of files ends the busy state: the bar stops moving and gets the range 0 to
  // 100.
  w.start_processing(4);
  EXPECT_FALSE(w.current_motion().bar_moving);
  int steps_stopped = w.current_motion().bar_steps;
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  QCoreApplication::processEvents();
  EXPECT_EQ(w.current_motion().bar_steps, steps_stopped);
  EXPECT_EQ(w.progress_bar->minimum(), 0);
  EXPECT_EQ(w.progress_bar->maximum(), 100);
  EXPECT_EQ(w.progress_bar->value(), 0);
  EXPECT_EQ(w.progress_var, 0);
  EXPECT_EQ(w.total_files, 4);
  EXPECT_EQ(w.current_motion().on_top_reasserts, 1);
}

// The sequence the batch loop drives for four videos: the refresh before
// each, then its moments.
TEST_F(Window, RefreshesAndMomentsShowCountsBarPositionAndEstimate) {
  ProgressWindow w(program_dir());
  w.start_processing(4);

  w.update("a.mp4", 0, 0, 0);
  EXPECT_EQ(text(w.file_label), "a.mp4");
  EXPECT_EQ(text(w.status_label), "0 / 4 (0%)");
  EXPECT_EQ(text(w.stats_label), "\u2713 0  \u2298 0  \u2717 0");
  EXPECT_EQ(text(w.time_label), "");
  EXPECT_EQ(text(w.position_label), "");
  EXPECT_EQ(w.progress_bar->value(), 0);

  // Without an estimate yet the time line stays empty.
  w.show_moment(0.0, "", std::nullopt);
  EXPECT_EQ(text(w.time_label), "");
  w.show_moment(0.125, "0:30 of 1:00", 90.0);
  // 0.125 of the batch is 12.5 percent, cut to 12.
  EXPECT_EQ(w.progress_bar->value(), 12);
  EXPECT_EQ(text(w.position_label), "0:30 of 1:00");
  EXPECT_EQ(text(w.time_label), "Estimated time remaining: 1m 30s");
  EXPECT_EQ(text(w.status_label), "0 / 4 (0%)") << "the counts are videos";

  // Two of four videos done puts the bar at 50. The position of the earlier video is cleared, but
  // the last estimate stays until a new moment brings another.
  w.update("c.mp4", 2, 0, 0);
  EXPECT_EQ(text(w.file_label), "c.mp4");
  EXPECT_EQ(text(w.status_label), "2 / 4 (50%)");
  EXPECT_EQ(text(w.stats_label), "\u2713 2  \u2298 0  \u2717 0");
  EXPECT_EQ(text(w.position_label), "") << "a new video has no position yet";
  EXPECT_EQ(text(w.time_label), "Estimated time remaining: 1m 30s");
  EXPECT_EQ(w.progress_var, 50);
  w.show_moment(0.5, "", 80.0);
  EXPECT_EQ(text(w.time_label), "Estimated time remaining: 1m 20s");
  // A share below the finished videos' never moves the bar back.
  w.show_moment(0.25, "1:00 of 2:00", 70.0);
  EXPECT_EQ(w.progress_var, 50);
  // 74.99 percent is cut to 74, so the bar does not claim a step before it is reached.
  w.show_moment(0.7499, "1:59 of 2:00", 1.0);
  EXPECT_EQ(w.progress_var, 74);
  EXPECT_EQ(text(w.time_label), "Estimated time remaining: 0m 1s");
}

TEST_F(Window, PercentagesAreTruncated) {
  struct row {
    int completed, total;
    const char* status;
    int bar;
  };
  // In floating point 0.29 * 100 comes out just below 29 and 0.57 * 100 just below 57, so cutting
  // gives 28 and 56, where rounding would give 29 and 57. The label and the bar must agree on
  // this.
  for (const row& r :
       {row{29, 100, "29 / 100 (28%)", 28}, row{1, 3, "1 / 3 (33%)", 33},
        row{2, 3, "2 / 3 (66%)", 66}, row{57, 100, "57 / 100 (56%)", 56}}) {
    ProgressWindow w(program_dir());
    w.start_processing(r.total);
    w.update("x.mp4", r.completed, 0, 0);
    EXPECT_EQ(text(w.status_label), r.status);
    EXPECT_EQ(w.progress_var, r.bar) << r.status;
  }
}

TEST_F(Window, CompleteViewAfterAVideoWithoutOutcome) {
  ProgressWindow w(program_dir());
  w.start_processing(3);
  w.update("c.mp4", 2, 0, 0);
  // One of the three videos ended without being counted as done, skipped or failed. The view keeps
  // the honest count of 2 out of 3 but says 100%, because the batch is over. 75.5 seconds are
  // shown as 1m 15s, the fraction dropped.
  complete_then(
      w, [&] { w.close_button->click(); }, 2, 0, 0, 75.5);
  EXPECT_EQ(seen_file, "Processing Complete!");
  EXPECT_EQ(seen_status, "2 / 3 (100%)");
  EXPECT_EQ(seen_stats, "\u2713 2  \u2298 0  \u2717 0");
  EXPECT_EQ(seen_time, "Total time: 1m 15s");
  EXPECT_EQ(seen_bar, 100);
  EXPECT_TRUE(seen_button);
  EXPECT_TRUE(w.close_button_visible);
  EXPECT_EQ(w.root, nullptr);
}

TEST_F(Window, BatchWithoutAnyOutcomeEndsAtHundredPercentWithEmptyBar) {
  ProgressWindow w(program_dir());
  w.start_processing(2);
  w.update("a.mp4", 0, 0, 0);
  w.update("b.mp4", 0, 0, 0);
  // With no outcome at all the text still says 100% while the bar stays at 0, and without a total
  // time its line is empty.
  complete_then(
      w, [&] { w.close_button->click(); }, 0, 0, 0, std::nullopt);
  EXPECT_EQ(seen_status, "0 / 2 (100%)");
  EXPECT_EQ(seen_bar, 0);
  EXPECT_EQ(seen_time, "");
}

// The batch serves the window's events while it waits on FFmpeg: a click on
// the close box is taken then, and the window says at once what follows.
TEST_F(Window, CloseBoxDuringProcessingSetsShouldStopWhenEventsAreServed) {
  ProgressWindow w(program_dir());
  w.start_processing(5);
  w.update("a.mp4", 0, 0, 0);
  w.show_moment(0.05, "0:15 of 1:00", 300.0);
  click_close_box(w);
  // The click is only queued so far; serve_events is what delivers it.
  EXPECT_FALSE(w.should_stop);
  w.serve_events();
  EXPECT_TRUE(w.should_stop);
  EXPECT_EQ(text(w.time_label), "Stopping after this video...");
  // During a batch the close request sets the flag and the window stays, so the current video can
  // still be followed.
  ASSERT_NE(w.root, nullptr);
  EXPECT_TRUE(w.root->isVisible());
  EXPECT_EQ(text(w.file_label), "a.mp4");

  // Later moments move the bar and the position but keep the notice.
  w.show_moment(0.1, "0:30 of 1:00", 280.0);
  // The estimate of 280 seconds passed with this moment must not replace the notice.
  EXPECT_EQ(text(w.position_label), "0:30 of 1:00");
  EXPECT_EQ(w.progress_var, 10);
  EXPECT_EQ(text(w.time_label), "Stopping after this video...");
}

TEST_F(Window, CloseBoxWhilePreparingIsHandledTooAndWindowStays) {
  ProgressWindow w(program_dir());
  click_close_box(w);
  // Nothing else serves events in this test, so start_processing itself must deliver the waiting
  // click, and must not clear the flag it sets.
  w.start_processing(2);
  EXPECT_TRUE(w.should_stop);
  EXPECT_TRUE(w.root->isVisible());
}

TEST_F(Window, AfterCompletionCloseBoxAndButtonBothEndTheLoop) {
  for (bool use_button : {false, true}) {
    ProgressWindow w(program_dir());
    w.start_processing(1);
    w.update("a.mp4", 0, 0, 0);
    complete_then(
        w,
        [&] {
          if (use_button)
            w.close_button->click();
          else
            click_close_box(w);
        },
        1, 0, 0, 3.0);
    EXPECT_EQ(w.root, nullptr) << use_button;
    // Closing a finished batch is not a request to stop, so the flag stays false whichever way the
    // window was closed.
    EXPECT_FALSE(w.should_stop);
  }
}

// Closed while the last video ran, whether that was seen during the video
// or only by the completion view: the view is drawn and the window closes
// without waiting for the user.
TEST_F(Window, CloseBoxDuringTheLastVideoClosesAtTheCompletionView) {
  for (bool served_during_video : {true, false}) {
    ProgressWindow w(program_dir());
    w.start_processing(2);
    w.update("b.mp4", 1, 0, 0);
    click_close_box(w);
    // In the other pass the click is still queued when show_complete starts, and should_stop is
    // still false at that point.
    if (served_during_video) w.serve_events();
    EXPECT_EQ(w.should_stop, served_during_video);

    QObject context;
    bool watchdog_fired = false;
    // No action is posted here as complete_then would do, so the earlier click alone has to end
    // the view. The timer keeps a failure from hanging the test.
    QTimer::singleShot(5000, &context, [&] {
      watchdog_fired = true;
      w.close();
    });
    w.show_complete(2, 0, 0, 9.0);
    EXPECT_FALSE(watchdog_fired) << "waited for the user";
    EXPECT_EQ(w.root, nullptr) << served_during_video;
  }
}

}  // namespace
}  // namespace brisquel
