#pragma once
// Benchmark piece: Kestrin's window driven without a user: boxes answered at once, the module of
// an implementation opened and connected, a link on UDS over CAN created and connected, an
// endless cyclic ComPrimitive started on it and its results counted as they reach the window.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>

#include <optional>
#include <stdexcept>

#include "bench/BenchMain.h"
#include "testapp/CLLDataModel.h"
#include "testapp/CLLTab.h"
#include "testapp/CLibrary.h"
#include "testapp/ModuleTab.h"
#include "testapp/Prompter.h"
#include "testapp/TestApp.h"

namespace kestrinbench {

// Answers every box with OK (its text goes to standard error) and cancels every input.
class QuietPrompter : public kestrin::Prompter {
public:
    QuietPrompter() { install(this); }
    ~QuietPrompter() override { install(nullptr); }
    QMessageBox::StandardButton show(const kestrin::Box& box) override {
        fprintf(stderr, "box: %s: %s\n", qPrintable(box.title), qPrintable(box.text));
        return QMessageBox::Ok;
    }
    std::optional<QString> getText(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
    std::optional<int> getInt(QWidget*, const QString&, const QString&, int, int, int) override { return {}; }
};

// Picks the implementation of that row, opens and connects its first module and creates and
// connects a link on UDS over CAN (on the resource when one is given, else the first offered).
inline CLLTab* connectedLink(TestApp& app, int row, std::optional<UNUM32> resource = {}) {
    app.findChild<QListWidget*>("listWidget")->setCurrentRow(row);
    app.findChild<QTableView*>("tableView")->selectRow(0);
    app.findChild<QPushButton*>("pushContinue")->click();
    auto* module = qobject_cast<ModuleTab*>(app.findChild<QTabWidget*>("tabWidget")->currentWidget());
    if (!module) throw std::runtime_error("no module tab");
    module->moduleConnect();
    auto* link = qobject_cast<CLLTab*>(module->linkTabs()->currentWidget());
    auto* protocols = link->findChild<QComboBox*>("listProtocol");
    protocols->setCurrentIndex(protocols->findText("ISO_15765_3_on_ISO_15765_2"));
    if (resource) {
        auto* resources = link->findChild<QComboBox*>("listResource");
        for (int i = 0; i < resources->count(); ++i)
            if (resources->itemData(i).toUInt() == *resource) resources->setCurrentIndex(i);
    }
    link->connectClicked();
    link->connectClicked();
    return link;
}

// STARTCOMM, then the endless SENDRECV of the tester-present request with that cycle time (ms).
inline UNUM32 startCycles(const PDUFunctionTable& f, UNUM32 hCLL, UNUM32 cycleTimeMs = 0) {
    UNUM32 start = 0, hCoP = 0;
    UNUM8 testerPresent[] = {0x3E, 0x00};
    PDU_COP_CTRL_DATA control{cycleTimeMs, -1, -1, 0, {0, nullptr}, 0, nullptr};
    if (f.PDUStartComPrimitive(1, hCLL, PDU_COPT_STARTCOMM, 0, nullptr, nullptr, nullptr, &start) ||
        f.PDUStartComPrimitive(1, hCLL, PDU_COPT_SENDRECV, 2, testerPresent, &control, nullptr, &hCoP))
        throw std::runtime_error("the cyclic ComPrimitive did not start");
    return hCoP;
}

// Results reaching the link tab's result model per second, as "results/s"; an iteration is one
// pass of the event loop (the window handles a burst of items in one pass). The wait for the
// first result (the start of the cycles) is left out.
inline void countResults(benchmark::State& state, const CLLDataModel& results) {
    while (results.rowCount() == 0) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const int first = results.rowCount();
    for (auto _ : state) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    state.counters["results/s"] =
        benchmark::Counter(static_cast<double>(results.rowCount() - first), benchmark::Counter::kIsRate);
}

// The benchmarks' main: an application on the offscreen platform (unless one is set) around them.
inline int runBenchmarks(int argc, char** argv) {
    vormtest::isolateUntilExit();
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace kestrinbench
