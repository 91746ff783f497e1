/*
 * Saves pictures of widgets with an HTML index, answers modal windows from inside their own event
 * loop, and waits for conditions while Qt events run. shot() writes a PNG and then has
 * writeScreenshotIndex() list the whole folder again. whenModalShown() and disarmModalActions()
 * share one list of polling timers, kept without a lock, so both belong on the GUI thread with a
 * QApplication alive.
 */
#include "testsupport/QtTest.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QPixmap>
#include <QPointer>
#include <QSaveFile>
#include <QTimer>
#include <QWidget>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <utility>
#include <vector>

namespace vormtest {

QString shot(QWidget* widget, const QString& name) {
    const char* folder = std::getenv("VORM_SCREENSHOT_DIR");
    if (!folder || !*folder) return {};
    const QString base = name.isEmpty() ? widget->objectName() : name;
    // Reached only when pictures are wanted: without the variable, a widget with no name passes
    // unnoticed.
    if (base.isEmpty()) throw std::runtime_error("shot: the widget has no object name");
    QDir().mkpath(QString::fromLocal8Bit(folder));
    const QString file = QDir(QString::fromLocal8Bit(folder)).filePath(base + ".png");
    if (!widget->grab().save(file, "PNG")) throw std::runtime_error("shot: cannot save " + file.toStdString());
    writeScreenshotIndex(QString::fromLocal8Bit(folder));
    return file;
}

void writeScreenshotIndex(const QString& folder) {
    // Test programs running side by side share the folder: each rewrite lists the pictures under
    // a lock, so that none saved before it is left out, and replaces the file whole, so that a
    // reader never finds it cut short.
    const QByteArray lockPath = QDir(folder).filePath(".index.lock").toLocal8Bit();
    // The lock file stays in the folder: removing it would let two programs lock different files
    // under one name.
    const int lock = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock < 0) throw std::runtime_error("writeScreenshotIndex: cannot open " + lockPath.toStdString());
    while (::flock(lock, LOCK_EX) != 0 && errno == EINTR) {
    }
    const QStringList images = QDir(folder).entryList({"*.png"}, QDir::Files, QDir::Name);
    QString html =
        "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Screenshots</title>"
        "</head><body>\n";
    // The two-text arg() fills both places in one pass, so a file name that itself holds "%2" is
    // not filled in again.
    for (const QString& image : images)
        html += QString("<figure><img src=\"%1\"><figcaption>%2</figcaption></figure>\n")
                    .arg(image.toHtmlEscaped(), QFileInfo(image).completeBaseName().toHtmlEscaped());
    html += "</body></html>\n";
    QSaveFile index(QDir(folder).filePath("index.html"));
    // commit() renames the finished file into place while the lock is still held; the close after
    // it lets the next program in.
    const bool written = index.open(QIODevice::WriteOnly) && index.write(html.toUtf8()) >= 0 && index.commit();
    ::close(lock);
    if (!written) throw std::runtime_error("writeScreenshotIndex: cannot write index.html in " + folder.toStdString());
}

namespace {

// The actions armed and not yet run: the test main disarms them when the test ends.
std::vector<QPointer<QTimer>>& armedActions() {
    static std::vector<QPointer<QTimer>> armed;
    return armed;
}

}  // namespace

void whenModalShown(const std::function<void(QWidget*)>& action) {
    auto* poll = new QTimer;
    poll->setInterval(5);
    QObject::connect(poll, &QTimer::timeout, [poll, action] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible()) return;
        // Stopped before the action runs, since an action that spins an event loop would otherwise
        // be called again. The timer is deleted later because this lambda, with its copy of
        // action, belongs to its connection.
        poll->stop();
        poll->deleteLater();
        action(modal);
    });
    // Timers that have run and been deleted leave null pointers here; dropping them keeps the list
    // short.
    std::erase_if(armedActions(), [](const QPointer<QTimer>& armed) { return armed.isNull(); });
    armedActions().emplace_back(poll);
    poll->start();
}

void disarmModalActions() {
    // The list is emptied before the loop, which works on the old content.
    for (const QPointer<QTimer>& armed : std::exchange(armedActions(), {}))
        if (armed) {
            armed->stop();
            armed->deleteLater();
        }
}

bool qtWaitFor(const std::function<bool()>& cond, int deadlineMs) {
    QDeadlineTimer deadline(deadlineMs);
    while (!cond()) {
        // One last look, as cond may have come true since the check above. With a deadline of 0,
        // cond is asked twice and no event is processed.
        if (deadline.hasExpired()) return cond();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

}  // namespace vormtest
