#pragma once
// The main window of Kestrin (form "TestAppClass"): lists the implementations of the root
// description file, loads the one picked as a CLibrary, shows its modules and opens a module in a
// module tab. Receives the implementations' events (PDUEvent) and drains their items on the
// window thread. Tear-down: module tabs first, then every implementation in load order.
#include <QMainWindow>
#include <QStandardItemModel>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "lib/CXML.h"
#include "testapp/TabOwners.h"

class CLibrary;
class ModuleTab;
class QItemSelection;
class QListWidget;
class QPushButton;
class QStackedWidget;
class QTabWidget;
class QTableView;

class TestApp : public QMainWindow, public ModuleTabHost {
    Q_OBJECT

public:
    // Items one event delivery fetches at most before it hands the rest to a further delivery.
    static constexpr int DrainBatch = 256;

    // Throws std::runtime_error "Unable to read key!" when no root file is named.
    explicit TestApp(QWidget* parent = nullptr, Qt::WindowFlags flags = {});
    ~TestApp() override;

    // "PDU_ROOT_FILE" (even empty), else "Root File" under HKLM\SOFTWARE\D-PDU API (at most 255
    // bytes), else nothing.
    static std::optional<std::string> rootFilePath();

    // The loaded implementations by short name, and in load order.
    const std::map<std::string, CLibrary*>& libraries() const { return libraries_; }
    const std::vector<CLibrary*>& loadOrder() const { return loadOrder_; }
    const std::string& currentLibrary() const { return current_; }
    QStandardItemModel& moduleModel() { return moduleModel_; }
    // Adds a module tab titled title, makes it current and shows the module page
    // (CLibrary::OpenModule); toolTip names its implementation.
    void addModuleTab(QWidget* tab, const QString& title, const QString& toolTip = {}) override;

public slots:
    void apiSelected();
    void moduleSelected(const QItemSelection& selected);
    void continueClicked();
    void moduleStatusChanged(CLibrary* lib);
    void modulesClicked();
    void newModule();
    void closeModule();

protected:
    void closeEvent(QCloseEvent* event) override;
    void customEvent(QEvent* event) override;

private:
    void buildForm();
    void drainEvents(CLibrary* lib, uint32_t hMod, uint32_t hCLL);
    CLibrary* libraryOfTag(const void* apiTag) const;
    // The loaded implementation that opened the tab, or null when it forgot the tab.
    CLibrary* libraryOf(const ModuleTab* tab) const;
    void forget(CLibrary* lib);

    CXML xml_{"HARLUND_DS_D_PDU_API"};
    std::vector<XML_RDF_API> records_;
    QStandardItemModel moduleModel_;
    uint32_t selectedModule_ = 0xFFFFFFFF;
    uint32_t selectedModuleType_ = 0xFFFFFFFF;
    std::string current_;
    std::map<std::string, CLibrary*> libraries_;
    std::vector<CLibrary*> loadOrder_;

    QStackedWidget* stackedWidget_ = nullptr;
    QListWidget* listWidget_ = nullptr;
    QTableView* tableView_ = nullptr;
    QPushButton* pushModules_ = nullptr;
    QPushButton* pushContinue_ = nullptr;
    QTabWidget* tabWidget_ = nullptr;
};
