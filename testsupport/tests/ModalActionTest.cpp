// The answers armed for modal windows end with the test that armed them.
#include <gtest/gtest.h>

#include <QMessageBox>
#include <QTimer>

#include "testsupport/QtTest.h"

namespace {

bool earlierTestArmed = false;
bool earlierActionRan = false;

// Arms an answer for a window that never comes, as a test that failed before its box did.
TEST(ModalAction, AnAnswerArmedForAWindowThatNeverCame) {
    vormtest::whenModalShown([](QWidget*) { earlierActionRan = true; });
    earlierTestArmed = true;
}

// The next test's box is answered by its own action alone. Both poll at the same interval and the
// earlier one was started first: had it been left armed, it would have run before this one.
TEST(ModalAction, TheNextTestsWindowIsNotAnsweredByTheEarlierTestsAnswer) {
    if (!earlierTestArmed) GTEST_SKIP() << "runs after ModalAction.AnAnswerArmedForAWindowThatNeverCame";
    bool ownActionRan = false;
    QMessageBox box(QMessageBox::Information, "Box", "text", QMessageBox::Ok);
    vormtest::whenModalShown([&](QWidget* modal) {
        ownActionRan = true;
        static_cast<QMessageBox*>(modal)->done(QMessageBox::Ok);
    });
    EXPECT_EQ(box.exec(), QMessageBox::Ok);
    EXPECT_TRUE(ownActionRan);
    EXPECT_FALSE(earlierActionRan);
}

}  // namespace
