/*
 * Main window that loads implementations, lists their modules and shows opened modules as tabs.
 * The constructor fills the list from the root file; choosing an entry loads its library and fills
 * the module table, and Continue opens the chosen module. Events come in as posted PDUEvents:
 * customEvent finds the library by its tag, and drainEvents fetches the queued items and hands
 * them to it. libraries_ finds a library by short name and loadOrder_ keeps the order of loading;
 * both hold the same owned pointers and must change together.
 */
#include "testapp/TestApp.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelection>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "lib/CData.h"
#include "lib/CLog.h"
#include "lib/PduNames.h"
#include "platform/env/Environment.h"
#include "outside/pdu/PduApiBinding.h"
#include "platform/registry/Registry.h"
#include "testapp/CLLDataModel.h"
#include "testapp/CLibrary.h"
#include "testapp/Guarded.h"
#include "testapp/HexText.h"
#include "testapp/KestrinResources.h"
#include "testapp/ModuleTab.h"
#include "testapp/PDUEvent.h"
#include "testapp/Prompter.h"
#include "testapp/VendorText.h"

namespace {

QString formText(const char* text) { return QCoreApplication::translate("TestAppClass", text); }

// The constructor looks up pushNewModule and pushCloseModule by this object name, so a button
// renamed here must be renamed there too.
QPushButton* button(const char* name, const char* text, QWidget* parent) {
    auto* made = new QPushButton(formText(text), parent);
    made->setObjectName(name);
    return made;
}

}  // namespace

// The environment variable wins over the registry. A registry value above 255 characters, or an
// exception while reading it, gives nothing, which the constructor turns into its own exception.
std::optional<std::string> TestApp::rootFilePath() {
    if (auto value = vorm::platform::getEnvironment("PDU_ROOT_FILE")) return *value;
    try {
        std::string path = vorm::registry::getString("HKEY_LOCAL_MACHINE\\SOFTWARE\\D-PDU API", "Root File");
        if (path.size() > 255) return std::nullopt;
        return path;
    } catch (const std::exception& e) {
        CLOG_FILE(CLog::WARN, CLog::APP) << "Root File: " << e.what();
        return std::nullopt;
    }
}

// The root path is read first, so that a failure throws before the window is published and CXML
// initialised; the destructor, which undoes both, does not run after a throwing constructor.
TestApp::TestApp(QWidget* parent, Qt::WindowFlags flags) : QMainWindow(parent, flags) {
    const std::optional<std::string> root = rootFilePath();
    if (!root) throw std::runtime_error("Unable to read key!");
    buildForm();
    kestrin::publishEventWindow(this);
    CXML::Initialise();
    const std::string local = CXML::LocalPath(*root);
    std::error_code error;
    // The status call reports through error instead of throwing. A file known to be missing is
    // logged and not parsed, which leaves the list empty; other outcomes, such as a denied access,
    // still go to the parser.
    if (std::filesystem::status(local, error).type() == std::filesystem::file_type::not_found) {
        const char* namedBy = vorm::platform::getEnvironment("PDU_ROOT_FILE")
                                  ? "PDU_ROOT_FILE"
                                  : "\"Root File\" under HKLM\\SOFTWARE\\D-PDU API";
        CLOG_FILE(CLog::ERROR, CLog::APP)
            << "the root file named by " << namedBy << " is not found: \"" << local << "\"";
    } else {
        xml_.ParseRDF(root->c_str(), &records_, nullptr, nullptr);
    }
    // List rows follow records_ index for index; apiSelected uses the current row to pick the
    // record, so the list must not be sorted on its own.
    for (const XML_RDF_API& api : records_)
        listWidget_->addItem(
            QString::fromStdString(api.shortName + " (" + api.supplierName + ", " + api.description + ")"));
    // The model is set before the connections below because setModel gives the view a new
    // selection model, and a connection to the former one would miss later selections.
    tableView_->setModel(&moduleModel_);
    stackedWidget_->setCurrentIndex(0);
    connect(listWidget_, &QListWidget::itemSelectionChanged, this,
            kestrin::guardedSlot(this, "Load failure", &TestApp::apiSelected));
    connect(tableView_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this](const QItemSelection& selected) { moduleSelected(selected); });
    connect(findChild<QPushButton*>("pushNewModule"), &QPushButton::clicked, this, &TestApp::newModule);
    connect(pushContinue_, &QPushButton::clicked, this,
            kestrin::guardedSlot(this, "New Module", &TestApp::continueClicked));
    connect(findChild<QPushButton*>("pushCloseModule"), &QPushButton::clicked, this,
            kestrin::guardedSlot(this, "Close Module", &TestApp::closeModule));
    connect(pushModules_, &QPushButton::clicked, this, &TestApp::modulesClicked);
}

TestApp::~TestApp() {
    // Posting stops first, so no callback can post to the window while its tabs and libraries go.
    kestrin::publishEventWindow(nullptr);
    // No window is left to carry a box: failures of the tear-down are logged.
    const kestrin::LogPrompter logged;
    // Module tabs first (links and modules disconnected while loaded), then the implementations
    // in load order (PDUDestruct, unload).
    while (tabWidget_->count() > 0) delete tabWidget_->widget(0);
    for (CLibrary* lib : loadOrder_) delete lib;
    loadOrder_.clear();
    libraries_.clear();
    CXML::Terminate();
}

// Builds two stacked pages whose order of adding fixes the indexes used elsewhere: 0 selects
// implementation and module, 1 holds the module tabs. The resources are initialised before the
// window icon is read from its ":/" path.
void TestApp::buildForm() {
    initKestrinResources();
    setObjectName("TestAppClass");
    resize(615, 690);
    setWindowIcon(QIcon(":/TestApp/Icons/icon-16x16.png"));
    setWindowTitle(formText("Harlund D-PDU Test Application"));
    auto* central = new QWidget(this);
    central->setObjectName("centralWidget");
    auto* outer = new QHBoxLayout(central);
    outer->setObjectName("horizontalLayout_2");
    outer->setSpacing(0);
    outer->setContentsMargins(0, 0, 0, 0);
    stackedWidget_ = new QStackedWidget(central);
    stackedWidget_->setObjectName("stackedWidget");
    stackedWidget_->setFrameShape(QFrame::NoFrame);
    outer->addWidget(stackedWidget_);

    auto* page = new QWidget;
    page->setObjectName("page");
    auto* pageLayout = new QVBoxLayout(page);
    pageLayout->setObjectName("verticalLayout");
    pageLayout->setSpacing(6);
    pageLayout->setContentsMargins(11, 11, 11, 11);
    auto* label = new QLabel(formText("Select a D-PDU API implementation and module to test:"), page);
    label->setObjectName("label");
    listWidget_ = new QListWidget(page);
    listWidget_->setObjectName("listWidget");
    listWidget_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    listWidget_->setMaximumHeight(100);
    listWidget_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    listWidget_->setSelectionMode(QAbstractItemView::SingleSelection);
    tableView_ = new QTableView(page);
    tableView_->setObjectName("tableView");
    tableView_->setEnabled(false);
    tableView_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tableView_->setAlternatingRowColors(true);
    tableView_->setSelectionMode(QAbstractItemView::SingleSelection);
    tableView_->setSelectionBehavior(QAbstractItemView::SelectRows);
    tableView_->verticalHeader()->hide();
    auto* buttons = new QHBoxLayout;
    buttons->setObjectName("horizontalLayout");
    buttons->setSpacing(6);
    pushModules_ = button("pushModules", "Modules", page);
    pushModules_->setEnabled(false);
    pushContinue_ = button("pushContinue", "Continue", page);
    pushContinue_->setEnabled(false);
    buttons->addWidget(pushModules_);
    buttons->addSpacerItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    buttons->addWidget(pushContinue_);
    pageLayout->addWidget(label);
    pageLayout->addWidget(listWidget_);
    pageLayout->addWidget(tableView_);
    pageLayout->addLayout(buttons);
    stackedWidget_->addWidget(page);

    auto* page2 = new QWidget;
    page2->setObjectName("page_2");
    auto* page2Layout = new QVBoxLayout(page2);
    page2Layout->setObjectName("verticalLayout_3");
    page2Layout->setSpacing(6);
    page2Layout->setContentsMargins(11, 11, 11, 11);
    auto* row = new QHBoxLayout;
    row->setObjectName("horizontalLayout_3");
    row->setSpacing(6);
    auto* newModule = button("pushNewModule", "New Module", page2);
    newModule->setMinimumWidth(135);
    auto* closeModule = button("pushCloseModule", "Close Module", page2);
    closeModule->setMinimumWidth(135);
    row->addWidget(newModule);
    row->addWidget(closeModule);
    tabWidget_ = new QTabWidget(page2);
    tabWidget_->setObjectName("tabWidget");
    tabWidget_->setDocumentMode(false);
    tabWidget_->setTabsClosable(false);
    tabWidget_->setMovable(true);
    page2Layout->addLayout(row);
    page2Layout->addWidget(tabWidget_);
    stackedWidget_->addWidget(page2);
    setCentralWidget(central);
}

void TestApp::addModuleTab(QWidget* tab, const QString& title, const QString& toolTip) {
    const int index = tabWidget_->addTab(tab, title);
    tabWidget_->setTabToolTip(index, toolTip);
    tabWidget_->setCurrentIndex(index);
    stackedWidget_->setCurrentIndex(1);
}

// Also runs when closeModule clears the list selection, and then returns at once. A library
// already loaded under the record's short name is reused, so it is not loaded again until
// closeModule has dropped it.
void TestApp::apiSelected() {
    if (listWidget_->selectedItems().isEmpty()) return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    struct RestoreCursor {
        ~RestoreCursor() { QApplication::restoreOverrideCursor(); }
    } restore;
    // Both stay off until they have something to act on: moduleStatusChanged enables the table for
    // a non-empty list, and moduleSelected enables Continue.
    tableView_->setEnabled(false);
    pushContinue_->setEnabled(false);
    const int row = listWidget_->currentRow();
    if (row < 0 || row >= static_cast<int>(records_.size())) return;
    const XML_RDF_API& record = records_[static_cast<std::size_t>(row)];
    const auto loaded = libraries_.find(record.shortName);
    if (loaded != libraries_.end()) {
        current_ = record.shortName;
        moduleStatusChanged(loaded->second);
        return;
    }
    const std::string path = vorm::pdu::libraryPath(record.libraryFile);
    CLibrary* lib = nullptr;
    // Only a T_PDU_ERROR is handled here; other exceptions leave the function. When the
    // constructor throws, nothing has been entered in libraries_ or loadOrder_.
    try {
        lib = new CLibrary(this, {}, path, record.shortName, &records_);
    } catch (T_PDU_ERROR status) {
        const QString name = kestrin::statusName(static_cast<uint32_t>(status));
        // A data model that could not be built names its cause (a description file) on a line below.
        QString text = formText("CLibrary instantiation failed: ") + QString::number(static_cast<uint32_t>(status));
        if (const std::string cause = CData::LastFailure(); !cause.empty())
            text += "\n" + QString::fromStdString(cause);
        kestrin::Prompter::current().show(
            kestrin::Box{this, QMessageBox::Warning, formText("Load failure"), text,
                         name.isEmpty() ? QString() : name + " (" + QString::fromStdString(path) + ")",
                         QMessageBox::Ok, QMessageBox::NoButton});
        return;
    }
    // The library is entered before its callback is registered, so that libraryOfTag can find it
    // for the events that follow.
    libraries_[record.shortName] = lib;
    loadOrder_.push_back(lib);
    current_ = record.shortName;
    lib->RegisterEventCallback(&PDUEventCallback);
    moduleStatusChanged(lib);
}

// Rebuilds the module table from the implementation's current list. When the list cannot be had,
// the old table stays, since the model is cleared only after the call succeeded.
void TestApp::moduleStatusChanged(CLibrary* lib) {
    if (!lib || !lib->functions()) return;
    const PDUFunctionTable& pdu = *lib->functions();
    PDU_MODULE_ITEM* list = nullptr;
    if (pdu.PDUGetModuleIds(&list) != PDU_STATUS_NOERROR || !list) return;
    moduleModel_.clear();
    tableView_->setEnabled(list->NumEntries > 0);
    for (UNUM32 i = 0; i < list->NumEntries; ++i) {
        const PDU_MODULE_DATA& module = list->pModuleData[i];
        const QString name = module.pVendorModuleName ? QString::fromUtf8(module.pVendorModuleName) : QString();
        const QString info = module.pVendorAdditionalInfo ? QString::fromUtf8(module.pVendorAdditionalInfo) : QString();
        const QStringList nameTokens = kestrin::vendorTokens(name);
        const QStringList infoTokens = kestrin::vendorTokens(info);
        // With a '=' in the name, evenTokens supplies extra column headers and oddTokens the
        // cells; without it the name tokens go in from the pVendorModuleName column on.
        const bool keyed = name.contains('=');
        if (i == 0) {
            QStringList headers{"hMod", "ModuleType", "Status"};
            headers << (keyed ? kestrin::evenTokens(nameTokens) : QStringList{"pVendorModuleName"});
            headers << kestrin::evenTokens(infoTokens);
            moduleModel_.setHorizontalHeaderLabels(headers);
        }
        QList<QStandardItem*> cells;
        // moduleSelected reads columns 0 and 1 back as decimal numbers, so their place and format
        // must stay.
        cells << new QStandardItem(QString::number(module.hMod))
              << new QStandardItem(QString::number(module.ModuleTypeId))
              << new QStandardItem(QString::fromStdString(PduNameText(PDUStateNames, module.ModuleStatus)));
        for (const QString& text : keyed ? kestrin::oddTokens(nameTokens) : nameTokens)
            cells << new QStandardItem(text);
        for (const QString& text : kestrin::oddTokens(infoTokens)) cells << new QStandardItem(text);
        moduleModel_.appendRow(cells);
    }
    tableView_->resizeColumnsToContents();
    tableView_->horizontalHeader()->setStretchLastSection(true);
    // The list goes back to the implementation once its texts have been copied into the model;
    // module points into it until then.
    pdu.PDUDestroyItem(reinterpret_cast<PDU_ITEM*>(list));
}

// The signal passes only newly selected cells, so a cleared selection arrives empty and leaves the
// last choice as it was.
void TestApp::moduleSelected(const QItemSelection& selected) {
    const QModelIndexList indexes = selected.indexes();
    if (indexes.isEmpty()) return;
    // The row's cells in column order (whole-row selection).
    QModelIndexList cells = indexes;
    std::sort(cells.begin(), cells.end(),
              [](const QModelIndex& a, const QModelIndex& b) { return a.column() < b.column(); });
    selectedModule_ = cells.value(0).data().toString().toUInt();
    selectedModuleType_ = cells.value(1).data().toString().toUInt();
    pushContinue_->setEnabled(true);
}

// Acts on the last choices of apiSelected and moduleSelected. Continue is switched off after
// opening, so a new table selection is needed before the next one.
void TestApp::continueClicked() {
    const auto found = libraries_.find(current_);
    if (current_.empty() || found == libraries_.end() || !found->second) return;
    CLibrary* lib = found->second;
    if (lib->HasModule(selectedModule_)) {
        kestrin::Prompter::current().warning(this, formText("New Module"),
                                             formText("Can't open the same module on the same library twice!  "));
        return;
    }
    lib->OpenModule(selectedModule_, static_cast<uint32_t>(listWidget_->currentRow()), selectedModuleType_);
    pushContinue_->setEnabled(false);
}

void TestApp::modulesClicked() { stackedWidget_->setCurrentIndex(1); }

void TestApp::newModule() {
    stackedWidget_->setCurrentIndex(0);
    pushModules_->setEnabled(!libraries_.empty());
}

// Takes the library out of both containers without deleting it, which is the caller's task.
// current_ is cleared when it names this library, so that continueClicked does nothing until
// another one is chosen.
void TestApp::forget(CLibrary* lib) {
    for (auto it = libraries_.begin(); it != libraries_.end(); ++it)
        if (it->second == lib) {
            if (it->first == current_) current_.clear();
            libraries_.erase(it);
            break;
        }
    loadOrder_.erase(std::remove(loadOrder_.begin(), loadOrder_.end(), lib), loadOrder_.end());
}

// Compares the addresses of the ModuleTabRegister base, the type the tab holds; that base may lie
// at another address than the CLibrary itself.
CLibrary* TestApp::libraryOf(const ModuleTab* tab) const {
    for (CLibrary* lib : loadOrder_)
        if (static_cast<ModuleTabRegister*>(lib) == tab->library()) return lib;
    return nullptr;
}

void TestApp::closeModule() {
    auto* tab = qobject_cast<ModuleTab*>(tabWidget_->currentWidget());
    if (!tab) return;
    if (CLibrary* lib = libraryOf(tab)) {
        // A true result of CloseModule makes the window forget and then delete the library, in
        // this order, so that no container keeps a dangling pointer.
        if (lib->CloseModule(tab->moduleHandle())) {
            forget(lib);
            delete lib;
            // Without clearing, a click on the same entry would change no selection and so would
            // not load the implementation again.
            listWidget_->clearSelection();
            tableView_->setEnabled(false);
        }
        // The same module can be picked again only if its row is deselected first, because
        // moduleSelected reacts to changes.
        tableView_->clearSelection();
    }
    if (libraries_.empty()) {
        stackedWidget_->setCurrentIndex(0);
        pushContinue_->setEnabled(false);
        pushModules_->setEnabled(false);
    }
}

void TestApp::closeEvent(QCloseEvent* event) {
    kestrin::publishEventWindow(nullptr);
    event->accept();
}

// Looks the tag up among the loaded libraries, so an event whose tag belongs to none of them gives
// null and is dropped by customEvent.
CLibrary* TestApp::libraryOfTag(const void* apiTag) const {
    for (const auto& [name, lib] : libraries_)
        if (lib && lib->apiTag() == apiTag) return lib;
    return nullptr;
}

void TestApp::customEvent(QEvent* event) {
    if (event->type() != PDUEvent::EventType) return;
    const auto* pduEvent = static_cast<const PDUEvent*>(event);
    if (pduEvent->eventType != PDU_EVT_DATA_AVAILABLE) return;
    // Must come before the drain. If the mark were removed afterwards, an item queued between the
    // last fetch and the removal would post nothing and wait in its queue until a later item
    // arrives.
    kestrin::takeDelivery(*pduEvent);
    CLibrary* lib = libraryOfTag(pduEvent->apiTag);
    if (!lib || !lib->functions()) return;
    kestrin::guarded(this, "PDUGetEventItem", [&] { drainEvents(lib, pduEvent->hMod, pduEvent->hCLL); });
}

// Fetches until the queue gives nothing or DrainBatch items were taken. The follow-up event is
// posted directly, past the callback's mark, so a second delivery for the same queue may also be
// waiting; one that finds the queue empty ends at its first fetch.
void TestApp::drainEvents(CLibrary* lib, uint32_t hMod, uint32_t hCLL) {
    const PDUFunctionTable& pdu = *lib->functions();
    CLLDataModel::ResultBatch batch;  // the results of this delivery reach the views at once
    for (int taken = 0;; ++taken) {
        if (taken == DrainBatch) {
            // An implementation that keeps producing (a cyclic ComPrimitive) must not hold the
            // window: the rest is fetched by a further delivery after the queued events.
            QCoreApplication::postEvent(
                this, new PDUEvent(PDU_EVT_DATA_AVAILABLE, hMod, hCLL, nullptr, const_cast<void*>(lib->apiTag())));
            return;
        }
        PDU_EVENT_ITEM* item = nullptr;
        if (pdu.PDUGetEventItem(hMod, hCLL, &item) != PDU_STATUS_NOERROR || !item) return;
        // Returns the item on each way out of the pass, also when a handler throws; whatever a
        // handler keeps must be copied out before.
        struct GiveBack {
            const PDUFunctionTable& pdu;
            PDU_EVENT_ITEM* item;
            ~GiveBack() { pdu.PDUDestroyItem(reinterpret_cast<PDU_ITEM*>(item)); }
        } giveBack{pdu, item};
        // Stays false for results and errors; the status or info handler decides whether the
        // module table must be rebuilt.
        bool rebuild = false;
        switch (item->ItemType) {
            case PDU_IT_RESULT:
                lib->HandleResult(hMod, hCLL, item);
                break;
            case PDU_IT_STATUS:
                rebuild = lib->HandleStatus(hMod, hCLL, item);
                break;
            case PDU_IT_ERROR:
                lib->HandleError(hMod, hCLL, item);
                break;
            case PDU_IT_INFO:
                rebuild = CLibrary::HandleInfo(hMod, hCLL, item);
                break;
            default:
                break;
        }
        // Only the table of the implementation shown is rebuilt; another one's is rebuilt when
        // it is selected.
        if (rebuild && libraries_.count(current_) && libraries_.at(current_) == lib) moduleStatusChanged(lib);
    }
}
