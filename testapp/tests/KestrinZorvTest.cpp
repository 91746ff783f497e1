// The whole test application on zorvEmbPDU in local-server mode: the Kestrin tree of
// scripts/demo-setup.sh in a temp folder, the library starting the tree's ZORV_EMB, the scripted
// run through the real window from picking the implementation to closing it; then a run in which
// the server drops the connection. Built twice: offscreen, and on the xcb platform under Xvfb
// (KESTRIN_ON_XCB) where every box and dialog is shown for real and grabbed whole-screen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableView>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "simulators/ZorvEmbServer/tests/KestrinTreeLayout.h"
#include "testapp/CLLDataModel.h"
#include "testapp/CLLEventsModel.h"
#include "testapp/CLLTab.h"
#include "testapp/CLibrary.h"
#include "testapp/ComParamModel.h"
#include "testapp/ComParamsDialog.h"
#include "testapp/ComPrimitiveModel.h"
#include "testapp/EditURIDs.h"
#include "testapp/ModuleTab.h"
#include "testapp/NewCoP.h"
#include "testapp/TestApp.h"
#include "testapp/tests/ComboChoice.h"
#include "testapp/tests/ScriptedPrompter.h"
#include "testsupport/QtTest.h"
#include "testsupport/TestEnv.h"
#include "testsupport/XProbe.h"

#ifndef KESTRIN_ON_XCB
#define KESTRIN_ON_XCB 0
#endif

namespace {

namespace fs = std::filesystem;
using vormtest::qtWaitFor;

constexpr UNUM32 CanResource = 406;

// Grabs the whole screen once the top-level window of that title is mapped: only on xcb.
class ScreenGrabs {
public:
    ScreenGrabs() {
        if (KESTRIN_ON_XCB) x_.emplace();
    }
    void grab(const QString& title, const std::string& name) {
        if (!x_) return;
        const std::string caption = title.toStdString();
        EXPECT_TRUE(qtWaitFor([&] {
            for (const vormtest::WindowInfo& window : x_->windows())
                if (window.title == caption && window.mapped) return true;
            return false;
        })) << caption;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget->isVisible()) widget->repaint();
        QCoreApplication::processEvents();
        vormtest::screenshot(*x_, name);
        ++count;
    }
    bool active() const { return x_.has_value(); }
    int count = 0;

private:
    std::optional<vormtest::XProbe> x_;
};

// Answers as the scripted prompter does; on xcb each box is also shown for real and grabbed
// before it is answered.
class RunPrompter : public vormtest::ScriptedPrompter {
public:
    explicit RunPrompter(ScreenGrabs& grabs) : grabs_(grabs) {}
    QMessageBox::StandardButton show(const kestrin::Box& box) override {
        const QMessageBox::StandardButton answer = ScriptedPrompter::show(box);
        if (!grabs_.active()) return answer;
        QMessageBox real(box.icon, box.title, box.text, box.buttons, box.parent);
        real.setInformativeText(box.informativeText);
        const std::string name = std::string("Zorv-") +
                                 ::testing::UnitTest::GetInstance()->current_test_info()->name() + "-box-" +
                                 std::to_string(asked.size());
        // Held by value: the action outlives this call when another hand closes the box.
        vormtest::whenModalShown([this, title = box.title, name, shown = QPointer<QMessageBox>(&real), answer](QWidget*) {
            if (!shown) return;
            grabs_.grab(title, name);
            shown->done(answer);
        });
        real.exec();
        return answer;
    }

private:
    ScreenGrabs& grabs_;
};

class KestrinOnZorv : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(vormtest::layOutKestrinTree(tree.path()));
        ::unsetenv("PDU_ROOT_FILE");
        ::setenv("VORM_REGISTRY", (tree / "registry.reg").c_str(), 1);
        // The server's standard streams go nowhere: in a sanitizer build its reports go to files
        // of the tree instead (the options are read at start-up, so this reaches the server only).
        for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
            const char* options = ::getenv(name);
            saved.emplace_back(name, options ? std::optional<std::string>(options) : std::nullopt);
            const std::string logPath = "log_path=" + (tree / "sanitizer").string();
            ::setenv(name, (options ? std::string(options) + ":" + logPath : logPath).c_str(), 1);
        }
    }
    void TearDown() override {
        app.reset();
        EXPECT_TRUE(vormtest::waitFor([&] { return vormtest::noProcessRuns(tree / "ZORV_EMB"); }))
            << "the server ended";
        for (const fs::directory_entry& entry : fs::directory_iterator(tree.path()))
            EXPECT_NE(entry.path().filename().string().rfind("sanitizer", 0), 0u) << vormtest::readFile(entry.path());
        for (const auto& [name, options] : saved) {
            if (options)
                ::setenv(name.c_str(), options->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }

    template <class T = QWidget>
    T* child(QObject* parent, const char* name) const {
        T* found = parent->findChild<T*>(name);
        EXPECT_TRUE(found) << name;
        return found;
    }
    // Runs action on the dialog the next exec() opens, after grabbing it on xcb.
    template <class Dialog>
    void inDialog(const std::string& shotName, const std::function<void(Dialog*)>& action) {
        vormtest::whenModalShown([this, shotName, action](QWidget* shown) {
            auto* dialog = qobject_cast<Dialog*>(shown);
            ASSERT_TRUE(dialog);
            grabs.grab(dialog->windowTitle(), shotName);
            action(dialog);
            if (dialog->isVisible()) dialog->reject();
        });
    }
    // Picks ZORV, opens its module, connects it (one link tab) and chooses UDS on CAN, resource 406.
    CLLTab* moduleWithLinkChoice() {
        app = std::make_unique<TestApp>();
        if (grabs.active()) {
            app->show();
            grabs.grab(app->windowTitle(), "Zorv-selection-page");
        }
        auto* list = child<QListWidget>(app.get(), "listWidget");
        EXPECT_EQ(list->item(1)->text(), "ZORV (Harlund, zorvEmbPDU with its local server)");
        list->setCurrentRow(1);
        // The module table from the server's module and its vendor text.
        const QStandardItemModel& modules = app->moduleModel();
        EXPECT_EQ(modules.rowCount(), 1);
        QStringList cells;
        for (int c = 0; c < modules.columnCount(); ++c)
            cells << (modules.item(0, c) ? modules.item(0, c)->text() : "-");
        // The vendor additional information is one key without value.
        EXPECT_EQ(cells, QStringList({"1", "1", "PDU_MODST_AVAIL", "Zorv Embedded", "2001", "-"}));
        child<QTableView>(app.get(), "tableView")->selectRow(0);
        child<QPushButton>(app.get(), "pushContinue")->click();
        module = qobject_cast<ModuleTab*>(child<QTabWidget>(app.get(), "tabWidget")->currentWidget());
        if (!module) return nullptr;
        child<QPushButton>(module, "pushPDUModuleDisconnect")->click();
        EXPECT_EQ(module->linkTabs()->count(), 1);
        auto* link = qobject_cast<CLLTab*>(module->linkTabs()->currentWidget());
        if (!link) return nullptr;
        auto* protocols = child<QComboBox>(link, "listProtocol");
        protocols->setCurrentIndex(protocols->findText("ISO_15765_3_on_ISO_15765_2"));
        auto* resources = child<QComboBox>(link, "listResource");
        for (int i = 0; i < resources->count(); ++i)
            if (resources->itemData(i).toUInt() == CanResource) resources->setCurrentIndex(i);
        EXPECT_EQ(resources->currentData().toUInt(), CanResource);
        return link;
    }
    void startCoP(const char* type, const QString& pdu) {
        inDialog<NewCoP>(std::string("Zorv-NewCoP-") + type, [&](NewCoP* dialog) {
            child<QRadioButton>(dialog, type)->click();
            child<QLineEdit>(dialog, "PDU")->setText(pdu);
            child<QSpinBox>(dialog, "txCount")->setValue(1);
            child<QSpinBox>(dialog, "rxCount")->setValue(1);
            dialog->startClicked();
        });
        module->newCoP();
    }
    // Picks the IOCTL in the link tab's list; the list is back at its placeholder afterwards.
    void pickIoctl(CLLTab* link, const char* name) {
        QComboBox* ioctls = link->listIOCTL();
        const int index = ioctls->findText(name);
        ASSERT_GT(index, 0) << name;
        vormtest::chooseFromList(ioctls, index);
        EXPECT_EQ(ioctls->currentText(), "Pick IOCTL");
    }
    std::string serverLog() const { return vormtest::readFile(tree / "zorv-emb.log"); }

    vormtest::TempDir tree;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;  // sanitizer options
    ScreenGrabs grabs;
    RunPrompter prompter{grabs};
    std::unique_ptr<TestApp> app;
    ModuleTab* module = nullptr;
};

TEST_F(KestrinOnZorv, TheScriptedRunFromPickingToClosingTheWindow) {
    CLLTab* link = moduleWithLinkChoice();
    ASSERT_TRUE(link);
    auto* connect = child<QPushButton>(link, "connectButton");
    connect->click();
    ASSERT_NE(link->linkHandle(), PDU_HANDLE_UNDEF);
    EXPECT_EQ(module->linkTabs()->tabText(0), QString("CLL %1").arg(link->linkHandle()));
    connect->click();
    ASSERT_TRUE(link->isConnected());

    // ComParams: CP_P2Max from 50 to 75, "Set".
    inDialog<ComParamsDialog>("Zorv-ComParams", [&](ComParamsDialog* dialog) {
        ComParamModel& model = *dialog->model();
        int row = -1;
        for (int r = 0; r < model.rowCount(); ++r)
            if (model.index(r, 0).data().toString() == "CP_P2Max") row = r;
        ASSERT_GE(row, 0);
        EXPECT_EQ(model.index(row, 3).data().toString(), "0x32");
        ASSERT_TRUE(model.setData(model.index(row, 4), "75", Qt::EditRole));
        child<QPushButton>(dialog, "buttonSet")->click();
    });
    child<QPushButton>(link, "pushComParams")->click();

    // URIDs: one entry with the link's unique-id ComParams, "Apply".
    inDialog<EditURIDs>("Zorv-URIDs", [&](EditURIDs* dialog) {
        child<QLineEdit>(dialog, "URIDID")->setText("0x1");
        child<QPushButton>(dialog, "pushNew")->click();
        child<QPushButton>(dialog, "pushApply")->click();
        EXPECT_EQ(dialog->result(), QDialog::Accepted);
    });
    module->editURIDs();

    startCoP("radioSTARTCOMM", "0x10 0x01");
    ASSERT_TRUE(qtWaitFor([&] { return link->linkState() == PDU_CLLST_COMM_STARTED; }));
    startCoP("radioSENDRECV", "0x22 0xF1 0x90");
    ASSERT_EQ(link->copModel()->rowCount(), 2);
    EXPECT_TRUE(qtWaitFor(
        [&] { return link->copModel()->entryAt(0).state == PDU_COPST_FINISHED && link->dataModel()->rowCount() > 0; }));
    EXPECT_EQ(link->copModel()->entryAt(0).type, uint32_t(PDU_COPT_SENDRECV));
    EXPECT_TRUE(prompter.asked.empty()) << prompter.asked[0].title.toStdString() << ": "
                                        << prompter.asked[0].text.toStdString();
    if (grabs.active()) {
        child<QTabWidget>(link, "tabWidget")->setCurrentIndex(1);
        grabs.grab(app->windowTitle(), "Zorv-results");
    }

    pickIoctl(link, "PDU_IOCTL_READ_VBATT");
    ASSERT_EQ(prompter.asked.size(), 1u);
    EXPECT_EQ(prompter.asked[0].title, "Execute IOCTL");
    EXPECT_EQ(prompter.asked[0].text, "READ_VBATT result: 12000 mV");

    child<QPushButton>(app.get(), "pushCloseModule")->click();
    EXPECT_TRUE(app->libraries().empty());
    app->close();
    app.reset();
    EXPECT_EQ(prompter.asked.size(), 1u) << prompter.asked.back().text.toStdString();
    if (grabs.active()) {
        EXPECT_GE(grabs.count, 7);
    }

    // The server's line log: the ComParam, URID table and ComPrimitive payloads, then the
    // tear-down in order and nothing after it.
    const std::string log = serverLog();
    const std::string cll = "00000010,";
    const std::vector<std::string> inOrder = {
        "SIMU,4312," + cll + "01000000001200000c00000005010000010000004b000000\n",  // CP_P2Max 75
        "SIMU,4310," + cll +  // one URID, CP_CanPhysReqId 0x7E0 and CP_CanRespUSDTId 0x7E8
            "0100000000170000010000000100000002000000"
            "00120000780000000501000006000000e0070000001200007b0000000501000006000000e8070000\n",
        "SIMU,4313," + cll + "0100000001800000020000001001",    // STARTCOMM 10 01
        "SIMU,4313," + cll + "01000000048000000300000022f190",  // SENDRECV 22 F1 90
        "SIMU,4250,01000000\n",                                 // READ_VBATT
        "SIMU,4317," + cll + "01000000\n",                      // the link disconnected,
        "SIMU,4315," + cll + "01000000\n",                      // destroyed,
        "SIMU,420a,01000000\n",                                 // then the module
    };
    std::size_t at = 0;
    for (const std::string& piece : inOrder) {
        const std::size_t found = log.find(piece, at);
        ASSERT_NE(found, std::string::npos) << piece << "\nin\n" << log;
        at = found + piece.size();
    }
    EXPECT_EQ(at, log.size()) << "nothing after the module's disconnect:\n" << log.substr(at);
}

TEST_F(KestrinOnZorv, AServerThatDropsTheConnectionIsToldAndTheWindowStillCloses) {
    {
        std::ofstream scenario(tree / "ZORV_EMB.scenario", std::ios::app);
        scenario << "fault close 0x4250\n";
    }
    CLLTab* link = moduleWithLinkChoice();
    ASSERT_TRUE(link);
    child<QPushButton>(link, "connectButton")->click();
    ASSERT_NE(link->linkHandle(), PDU_HANDLE_UNDEF);
    // A second tab without a link shows the module's items (they go to the tab of the undefined
    // link handle).
    module->newCLL();
    auto* open = qobject_cast<CLLTab*>(module->linkTabs()->currentWidget());
    ASSERT_TRUE(open && open != link);

    pickIoctl(open, "PDU_IOCTL_READ_VBATT");
    ASSERT_EQ(prompter.asked.size(), 1u);
    EXPECT_EQ(prompter.asked[0].title, "Execute IOCTL");
    EXPECT_EQ(prompter.asked[0].text, "IOCTL PDU_IOCTL_READ_VBATT returned error: PDU_ERR_COMM_PC_TO_VCI_FAILED...")
        << prompter.asked[0].text.toStdString();
    // The module-level error item, fetched, shown and given back: the queue is empty after it.
    ASSERT_TRUE(qtWaitFor([&] { return open->eventsModel()->rowCount() > 0; }));
    EXPECT_EQ(open->eventsModel()->index(0, 1).data().toString(), "Error 0x106; ExtraErrorInfoId: 0x0");
    PDU_EVENT_ITEM* item = nullptr;
    EXPECT_EQ(app->libraries().at("ZORV")->functions()->PDUGetEventItem(1, PDU_HANDLE_UNDEF, &item),
              PDU_ERR_EVENT_QUEUE_EMPTY);

    // Closing: no window is left for a box; the calls that need the server name their status in
    // "testapp.log" and on standard error, and the tear-down goes on (the server is gone
    // afterwards, see TearDown).
    prompter.asked.clear();
    std::filesystem::remove("testapp.log");
    app->close();
    testing::internal::CaptureStderr();
    app.reset();
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(prompter.asked.empty());
    const std::string logged = vormtest::readFile("testapp.log");
    std::filesystem::remove("testapp.log");
    EXPECT_NE(logged.find("PDU_ERR_MODULE_NOT_CONNECTED\n"), std::string::npos) << logged;
    EXPECT_NE(said.find(logged), std::string::npos) << said;
}

}  // namespace
