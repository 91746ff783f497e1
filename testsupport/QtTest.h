#pragma once
// Helpers of the tests of the windowed tools, linked with the Qt test main (vorm_qt_testmain).
//
// The Qt test main runs in the isolated environment of every test program and makes the
// QApplication before the tests: the offscreen platform unless QT_QPA_PLATFORM names another,
// the Fusion style, LC_ALL=C.UTF-8 and scale factor 1. A watchdog fails a hung test and closes
// the modal windows it waits on, so a forgotten box is a failure, not a hang: after
// $VORM_QT_WATCHDOG_SECONDS when set, else shortly before the program's CTest TIMEOUT
// ($VORM_TEST_TIMEOUT_SECONDS) would end it, else after 600 s.
#include <QString>

#include <functional>
#include <ostream>

class QWidget;

// GoogleTest prints QString values as their text.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace vormtest {

// Saves widget->grab() as "<name>.png" in $VORM_SCREENSHOT_DIR (the widget's object name when
// name is empty) and rewrites the folder's "index.html"; nothing when the variable is unset.
// Returns the file written, or an empty text.
QString shot(QWidget* widget, const QString& name = {});

// Rewrites "index.html" of the folder: every PNG in it, with its name as the caption.
void writeScreenshotIndex(const QString& folder);

// Runs action once the next modal window is shown (from inside its event loop), handing it the
// window: the way a test answers a real box or dialog that exec() is about to open. An action
// that has not run when the test ends is disarmed then: it never meets a later test's window.
void whenModalShown(const std::function<void(QWidget*)>& action);

// Disarms every action of whenModalShown that has not run (the test main's end of each test).
void disarmModalActions();

// Processes events until cond holds or the deadline (milliseconds) passes; the last result.
bool qtWaitFor(const std::function<bool()>& cond, int deadlineMs = 20000);

}  // namespace vormtest
