// The result tree of a link tab with a response longer than a screen: its tool tips stay on the
// screen, and Ctrl+C and the tree's context menu copy a row whole. Kestrin on SimPDU in a temp
// tree; built for the offscreen platform and for xcb under Xvfb.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QHelpEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QTableView>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <algorithm>
#include <memory>
#include <string>

#include "lib/tests/LogCapture.h"
#include "testapp/CLLDataModel.h"
#include "testapp/CLLTab.h"
#include "testapp/ModuleTab.h"
#include "testapp/NewCoP.h"
#include "testapp/TestApp.h"
#include "testapp/tests/KestrinTree.h"
#include "testapp/tests/ScriptedPrompter.h"
#include "testsupport/QtTest.h"

namespace {

using vormtest::qtWaitFor;

constexpr int AnswerBytes = 2000;

// A tester present answered with 2000 bytes 0x7e 0x00 0x02 0x03 ... (the byte's index, mod 256).
std::string longAnswer() {
    static const char digits[] = "0123456789ABCDEF";
    std::string hex = "7E00";
    for (int i = 2; i < AnswerBytes; ++i) {
        hex += digits[(i >> 4) & 15];
        hex += digits[i & 15];
    }
    return hex;
}

// Kestrin with a connected link of module 1 and one result of the long answer, the window shown
// and active, the Data page open.
class ResultTree : public ::testing::Test {
protected:
    ResultTree() : tree("module 1 1 AVAIL VCI='A 1' SN='42'\nresponse 3E00 " + longAnswer() + "\n") {}
    ~ResultTree() override { app.reset(); }

    void SetUp() override {
        app = std::make_unique<TestApp>();
        app->show();
        app->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(app.get()));
        app->findChild<QListWidget*>("listWidget")->setCurrentRow(0);
        app->findChild<QTableView*>("tableView")->selectRow(0);
        app->findChild<QPushButton*>("pushContinue")->click();
        module = qobject_cast<ModuleTab*>(app->findChild<QTabWidget*>("tabWidget")->currentWidget());
        ASSERT_TRUE(module);
        module->findChild<QPushButton*>("pushPDUModuleDisconnect")->click();
        link = qobject_cast<CLLTab*>(module->linkTabs()->currentWidget());
        ASSERT_TRUE(link);
        auto* protocols = link->findChild<QComboBox*>("listProtocol");
        protocols->setCurrentIndex(protocols->findText("ISO_15765_3_on_ISO_15765_2"));
        link->findChild<QPushButton*>("connectButton")->click();
        link->findChild<QPushButton*>("connectButton")->click();
        ASSERT_TRUE(link->isConnected());
        vormtest::whenModalShown([](QWidget* shown) {
            auto* dialog = qobject_cast<NewCoP*>(shown);
            ASSERT_TRUE(dialog);
            dialog->findChild<QLineEdit*>("PDU")->setText("0x3E 0x00");
            dialog->findChild<QSpinBox*>("txCount")->setValue(1);
            dialog->findChild<QSpinBox*>("rxCount")->setValue(1);
            dialog->startClicked();
            if (dialog->isVisible()) dialog->reject();
        });
        module->newCoP();
        ASSERT_TRUE(qtWaitFor([&] { return link->dataModel()->rowCount() > 0; }));
        link->findChild<QTabWidget*>("tabWidget")->setCurrentIndex(1);
        results = link->viewData();
        results->expandAll();
        ASSERT_TRUE(qtWaitFor([&] { return results->isVisible(); }));
        app->activateWindow();  // back from the dialog
        ASSERT_TRUE(QTest::qWaitForWindowActive(app.get()));
        QCoreApplication::processEvents();
    }

    // The tool tip the tree shows for a cell, as a user pointing at it gets it.
    QWidget* toolTipOf(const QModelIndex& cell) {
        results->scrollTo(cell);
        const QRect rect = results->visualRect(cell);
        const QPoint at(rect.left() + std::min(rect.width() / 2, 40), rect.center().y());
        QHelpEvent help(QEvent::ToolTip, at, results->viewport()->mapToGlobal(at));
        QApplication::sendEvent(results->viewport(), &help);
        QWidget* tip = nullptr;
        qtWaitFor([&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->inherits("QTipLabel") && w->isVisible()) tip = w;
            return tip != nullptr;
        });
        return tip;
    }

    vormtest::LogCapture log;
    vormtest::KestrinTree tree;
    vormtest::ScriptedPrompter prompter;
    std::unique_ptr<TestApp> app;
    ModuleTab* module = nullptr;
    CLLTab* link = nullptr;
    QTreeView* results = nullptr;
};

TEST_F(ResultTree, TheToolTipOfALongResponseStaysOnTheScreenWithItsStartReadable) {
    const QAbstractItemModel* rows = results->model();
    const QModelIndex resultRow = rows->index(0, 1);
    const QString data = resultRow.data().toString();
    ASSERT_EQ(data.split(' ').size(), AnswerBytes);
    // The data column of the result row and of its "Data bytes" row.
    for (const QModelIndex& cell : {resultRow, rows->index(0, 1, rows->index(0, 0))}) {
        SCOPED_TRACE(cell.parent().isValid() ? "detail row" : "result row");
        QWidget* tip = toolTipOf(cell);
        ASSERT_TRUE(tip);
        const QRect screen = tip->screen()->geometry();
        EXPECT_TRUE(screen.contains(tip->frameGeometry()))
            << "tip " << tip->frameGeometry().top() << ".." << tip->frameGeometry().bottom() << " x "
            << tip->frameGeometry().left() << ".." << tip->frameGeometry().right() << ", screen "
            << screen.width() << "x" << screen.height();
        const QString text = tip->property("text").toString();
        const QStringList lines = text.split('\n');
        ASSERT_GE(lines.size(), 2);
        EXPECT_LE(lines.size(), 17);
        EXPECT_EQ(lines.back(), QString(QChar(0x2026))) << "the rest is left out";
        for (const QString& line : lines) EXPECT_LE(line.size(), 79) << line.toStdString();
        // The lines hold the data from its first byte on, in order.
        const QString shown = lines.mid(0, lines.size() - 1).join(' ');
        EXPECT_TRUE(data.startsWith(shown + ' ')) << shown.toStdString();
        EXPECT_GE(shown.split(' ').size(), 200);
        vormtest::shot(app.get(), cell.parent().isValid() ? "ResultTree-tooltip-detail" : "ResultTree-tooltip");
        tip->hide();
    }
    // A short value is its own tool tip; the title column has none.
    EXPECT_EQ(rows->index(2, 1, rows->index(0, 0)).data(Qt::ToolTipRole).toString(),
              rows->index(2, 1, rows->index(0, 0)).data().toString());
    EXPECT_FALSE(rows->index(0, 0).data(Qt::ToolTipRole).isValid());
}

TEST_F(ResultTree, CtrlCAndTheContextMenuCopyTheSelectedRowWhole) {
    const QAbstractItemModel* rows = results->model();
    const QModelIndex result = rows->index(0, 0);
    const QString whole = result.data().toString() + '\t' + rows->index(0, 1).data().toString();
    ASSERT_TRUE(result.data().toString().startsWith("0x"));
    QApplication::clipboard()->setText("before");

    // Ctrl+C with the focus on the tree, whichever cell of the row is current.
    for (int column : {0, 1}) {
        QApplication::clipboard()->setText("before");
        results->setCurrentIndex(rows->index(0, column));
        results->setFocus();
        ASSERT_TRUE(qtWaitFor([&] { return results->hasFocus(); }));
        QTest::keyClick(results, Qt::Key_C, Qt::ControlModifier);
        EXPECT_TRUE(qtWaitFor([&] { return QApplication::clipboard()->text() == whole; }))
            << column << ": " << QApplication::clipboard()->text().left(80).toStdString();
    }

    // "Copy" in the tree's context menu, on a detail row picked by the right click.
    const QModelIndex flags = rows->index(1, 0, result);
    results->scrollTo(flags);
    const QPoint at = results->visualRect(flags).center();
    QApplication::clipboard()->setText("before");
    QString offered;
    auto* poll = new QTimer(results);
    QObject::connect(poll, &QTimer::timeout, [&, poll] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu) return;
        poll->stop();
        for (QAction* action : menu->actions())
            if (action->text() == "Copy") {
                offered = action->text();
                EXPECT_EQ(action->shortcut(), QKeySequence(QKeySequence::Copy));
                EXPECT_TRUE(action->isEnabled());
                menu->setActiveAction(action);
            }
        QTest::keyClick(menu, offered.isEmpty() ? Qt::Key_Escape : Qt::Key_Return);
    });
    poll->start(5);
    QTest::mouseClick(results->viewport(), Qt::RightButton, {}, at);
    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, at, results->viewport()->mapToGlobal(at));
    QApplication::sendEvent(results->viewport(), &menuEvent);
    EXPECT_EQ(offered, "Copy");
    EXPECT_TRUE(qtWaitFor([&] { return QApplication::clipboard()->text() == "Rx flags\tNo flags set"; }))
        << QApplication::clipboard()->text().toStdString();
}

TEST_F(ResultTree, LoadingAnImplementationWithoutAConfigurationFileLogsNoError) {
    // No "D_PDU_API_CFG.XML" lies beside the test program: the data model goes on with defaults.
    for (const std::string& line : log.lines())
        EXPECT_EQ(line.find(" ERROR  "), std::string::npos) << line;
}

}  // namespace
