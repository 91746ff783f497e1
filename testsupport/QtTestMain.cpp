// Main of the GoogleTest programs of the windowed tools: the isolated environment, then one
// QApplication for all tests, and a watchdog per test (see QtTest.h).
#include <gtest/gtest.h>

#include <QApplication>
#include <QStyleFactory>
#include <QTimer>
#include <QWidget>

#include <cstdlib>
#include <memory>

#include "testsupport/IsolatedRun.h"

namespace {

int watchdogSeconds() {
    const char* text = std::getenv("VORM_QT_WATCHDOG_SECONDS");
    const int seconds = text ? std::atoi(text) : 0;
    return seconds > 0 ? seconds : 60;
}

// Fails the running test when it outlives the watchdog, closing every modal window it waits on.
class Watchdog : public ::testing::EmptyTestEventListener {
public:
    void OnTestStart(const ::testing::TestInfo&) override {
        timer_ = std::make_unique<QTimer>();
        timer_->setSingleShot(true);
        QObject::connect(timer_.get(), &QTimer::timeout, [] {
            for (int round = 0; round < 20; ++round) {
                QWidget* modal = QApplication::activeModalWidget();
                if (!modal) break;
                ADD_FAILURE() << "watchdog: modal window '" << modal->windowTitle().toStdString() << "' ("
                              << modal->objectName().toStdString() << ") left open";
                modal->close();
            }
            ADD_FAILURE() << "watchdog: test still running after " << watchdogSeconds() << " s";
        });
        timer_->start(watchdogSeconds() * 1000);
    }
    void OnTestEnd(const ::testing::TestInfo&) override { timer_.reset(); }

private:
    std::unique_ptr<QTimer> timer_;
};

}  // namespace

int main(int argc, char** argv) {
    vormtest::IsolatedRun isolated;
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("LC_ALL", "C.UTF-8", 1);
    setenv("QT_SCALE_FACTOR", "1", 1);
    setenv("QT_STYLE_OVERRIDE", "Fusion", 1);
    ::testing::InitGoogleTest(&argc, argv);
    int rc = 0;
    {
        QApplication app(argc, argv);
        QApplication::setStyle(QStyleFactory::create("Fusion"));
        ::testing::UnitTest::GetInstance()->listeners().Append(new Watchdog);
        rc = RUN_ALL_TESTS();
    }
    return isolated.finish(rc);
}
