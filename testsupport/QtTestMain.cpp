// Main of the GoogleTest programs of the windowed tools: the isolated environment, then one
// QApplication for all tests, and a watchdog per test (see QtTest.h).
#include <gtest/gtest.h>

#include <QApplication>
#include <QStyleFactory>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>

#include "testsupport/IsolatedRun.h"
#include "testsupport/QtTest.h"

namespace {

// The program's own time limit (the CTest TIMEOUT, which the build hands over), 0 when unset.
int programSeconds() {
    const char* text = std::getenv("VORM_TEST_TIMEOUT_SECONDS");
    return text ? std::max(std::atoi(text), 0) : 0;
}

// How long the running test may take: $VORM_QT_WATCHDOG_SECONDS when set; else what is left of
// the program's time limit less a tenth (at least 10 s), so that the watchdog names the hung test
// before CTest ends the program, however slowly the machine ran the tests before; else 600 s.
std::chrono::milliseconds watchdogLimit(std::chrono::steady_clock::time_point programStart) {
    using namespace std::chrono;
    if (const char* text = std::getenv("VORM_QT_WATCHDOG_SECONDS"); text && std::atoi(text) > 0)
        return seconds(std::atoi(text));
    if (const int limit = programSeconds(); limit > 0) {
        const auto end = programStart + seconds(limit) - seconds(std::max(limit / 10, 10));
        return std::max(duration_cast<milliseconds>(end - steady_clock::now()), milliseconds(1000));
    }
    return seconds(600);
}

// Fails the running test when it outlives the watchdog, closing every modal window it waits on.
class Watchdog : public ::testing::EmptyTestEventListener {
public:
    void OnTestStart(const ::testing::TestInfo&) override {
        const std::chrono::milliseconds limit = watchdogLimit(programStart_);
        timer_ = std::make_unique<QTimer>();
        timer_->setSingleShot(true);
        QObject::connect(timer_.get(), &QTimer::timeout, [limit] {
            for (int round = 0; round < 20; ++round) {
                QWidget* modal = QApplication::activeModalWidget();
                if (!modal) break;
                ADD_FAILURE() << "watchdog: modal window '" << modal->windowTitle().toStdString() << "' ("
                              << modal->objectName().toStdString() << ") left open";
                modal->close();
            }
            ADD_FAILURE() << "watchdog: test still running after " << limit.count() / 1000.0 << " s";
        });
        timer_->start(limit);
    }
    // An answer armed for a modal window that never came must not answer the next test's.
    void OnTestEnd(const ::testing::TestInfo&) override {
        timer_.reset();
        vormtest::disarmModalActions();
    }

private:
    const std::chrono::steady_clock::time_point programStart_ = std::chrono::steady_clock::now();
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
