/*
 * Builds the page of one module by hand and runs the module's connection from a single button.
 * Clicks go through guarded slots, which either act on the module or pass the request to the link
 * tab in front. connected_ decides whether the button connects or disconnects, and changes only
 * when the library reports success. cllTabs_ keeps the links in creation order while the tab
 * widget keeps the order on screen, so opening and closing must keep both up to date. Links are
 * released before the module they belong to is disconnected.
 */
#include "testapp/ModuleTab.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>

#include "lib/PduNames.h"
#include "lib/XmlElements.h"
#include "testapp/CLLTab.h"
#include "testapp/Guarded.h"
#include "testapp/HexText.h"
#include "testapp/Prompter.h"

namespace {

QString formText(const char* text) { return QCoreApplication::translate("ModuleWidget", text); }

using kestrin::statusName;

QPushButton* button(const char* name, const char* text, QWidget* parent) {
    auto* made = new QPushButton(formText(text), parent);
    made->setObjectName(name);
    return made;
}

// A free-standing Yes/No warning; true for Yes.
bool confirm(const char* text, const char* informative) {
    kestrin::Box box;
    box.text = formText(text);
    box.informativeText = formText(informative);
    box.buttons = QMessageBox::Yes | QMessageBox::No;
    return kestrin::Prompter::current().show(box) == QMessageBox::Yes;
}

}  // namespace

ModuleTab::ModuleTab(QWidget* parent, Qt::WindowFlags flags, ModuleTabRegister* library,
                     const PDUFunctionTable* functions, XML_DESCRIPTIONS* descriptions,
                     const XML_MDF_MODULETYPE* moduleType, uint32_t hMod, uint32_t moduleTypeId,
                     CDataInstantiable* data)
    : QWidget(parent, flags),
      hMod_(hMod),
      library_(library),
      functions_(functions),
      descriptions_(descriptions),
      moduleType_(moduleType),
      moduleTypeId_(moduleTypeId),
      data_(data) {
    // The form comes first: the findChild calls below look the buttons up by object name and would
    // give null before it exists.
    buildForm();
    const auto guardedSlot = [this](const char* what, void (ModuleTab::*slot)()) {
        return kestrin::guardedSlot(this, what, slot);
    };
    connect(findChild<QPushButton*>("pushEditURIDs"), &QPushButton::clicked, this,
            guardedSlot("Edit URIDs", &ModuleTab::editURIDs));
    connect(findChild<QPushButton*>("pushNewCLL"), &QPushButton::clicked, this,
            guardedSlot("New CLL", &ModuleTab::newCLL));
    connect(findChild<QPushButton*>("pushNewCoP"), &QPushButton::clicked, this,
            guardedSlot("New CoP", &ModuleTab::newCoP));
    connect(findChild<QPushButton*>("pushCancelCoP"), &QPushButton::clicked, this,
            guardedSlot("Cancel CoP", &ModuleTab::cancelCoP));
    connect(connectButton_, &QPushButton::clicked, this, guardedSlot("PDUModuleConnect", &ModuleTab::moduleConnect));
    connect(findChild<QPushButton*>("pushCloseCLL"), &QPushButton::clicked, this,
            guardedSlot("Close CLL", qOverload<>(&ModuleTab::closeCLL)));
}

ModuleTab::~ModuleTab() {
    // Null if clearLibrary has run: the implementation has then already forgotten this tab and
    // isn't told.
    if (library_) library_->RemoveModuleTab(this);
    // Every link released (disconnected, destroyed) before the module is disconnected.
    for (CLLTab* tab : cllTabs_) tab->releaseLink();
    disconnectModule();
    // Deleted only now, since releaseLink above needs the tab objects. Deleting a child also takes
    // it out of its Qt parent, so the base destructor won't delete it again.
    qDeleteAll(cllTabs_);
    cllTabs_.clear();
}

void ModuleTab::buildForm() {
    setObjectName("ModuleWidget");
    resize(600, 600);
    setWindowTitle(formText("Form"));
    auto* central = new QWidget(this);
    central->setObjectName("centralwidget");
    central->setGeometry(0, 9, 591, 601);
    auto* top = new QWidget(central);
    top->setObjectName("horizontalLayoutWidget");
    top->setGeometry(10, 0, 561, 51);
    auto* topLayout = new QHBoxLayout(top);
    topLayout->setObjectName("horizontalLayout");
    topLayout->setContentsMargins(0, 0, 0, 0);
    moduleLabel_ = new QLabel(top);
    moduleLabel_->setObjectName("moduleLabel");
    connectButton_ = button("pushPDUModuleDisconnect", "PDUModuleConnect", top);
    connectButton_->setMinimumWidth(135);
    QFont bold = connectButton_->font();
    bold.setBold(true);
    bold.setUnderline(false);
    connectButton_->setFont(bold);
    labelStatus_ = new QLabel(top);
    labelStatus_->setObjectName("labelStatus");
    topLayout->addWidget(moduleLabel_);
    topLayout->addWidget(connectButton_);
    topLayout->addWidget(labelStatus_);
    tabWidget_ = new QTabWidget(central);
    tabWidget_->setObjectName("tabWidget");
    tabWidget_->setGeometry(10, 60, 571, 481);
    tabWidget_->setDocumentMode(false);
    tabWidget_->setTabsClosable(false);
    // The user may drag tabs, so a page's index isn't fixed and needn't match its place in
    // cllTabs_.
    tabWidget_->setMovable(true);
    auto* bottom = new QWidget(central);
    bottom->setObjectName("layoutWidget");
    bottom->setGeometry(10, 550, 571, 30);
    auto* bottomLayout = new QHBoxLayout(bottom);
    bottomLayout->setObjectName("horizontalLayout_4");
    bottomLayout->setContentsMargins(0, 0, 0, 0);
    bottomLayout->addWidget(button("pushNewCoP", "New CoP", bottom));
    bottomLayout->addWidget(button("pushEditURIDs", "Edit URIDs", bottom));
    bottomLayout->addWidget(button("pushCancelCoP", "Cancel CoP", bottom));
    bottomLayout->addSpacerItem(new QSpacerItem(288, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
    bottomLayout->addWidget(button("pushCloseCLL", "Close CLL", bottom));
    bottomLayout->addWidget(button("pushNewCLL", "New CLL", bottom));
    auto* status = new QStatusBar(this);
    status->setObjectName("statusbar");
    status->setGeometry(0, 0, 3, 21);
}

// Compares first, so a call from a register other than the owner changes nothing.
void ModuleTab::clearLibrary(const ModuleTabRegister* library) {
    if (library_ == library) library_ = nullptr;
}

CLLTab* ModuleTab::findCLLTab(uint32_t hCLL) const {
    for (CLLTab* tab : cllTabs_)
        if (tab->linkHandle() == hCLL) return tab;
    return nullptr;
}

// Null when no tab is open, because qobject_cast passes null through; the forwarding slots rely on
// this to do nothing.
CLLTab* ModuleTab::currentCLLTab() const { return qobject_cast<CLLTab*>(tabWidget_->currentWidget()); }

// Taken off the list first, so that cllTabs_ holds no dead pointer. The tab widget drops the page
// by itself when the page is deleted.
void ModuleTab::removeCLLTab(CLLTab* tab) {
    cllTabs_.removeAll(tab);
    delete tab;
}

// Leaving both the link and the ComPrimitive handle undefined asks for the state of the module
// itself. If the query fails, the label keeps its former text.
void ModuleTab::refreshState() {
    T_PDU_STATUS state{};
    UNUM32 timestamp = 0, extra = 0;
    if (functions_->PDUGetStatus(hMod_, PDU_HANDLE_UNDEF, PDU_HANDLE_UNDEF, &state, &timestamp, &extra) ==
        PDU_STATUS_NOERROR)
        labelStatus_->setText(QString::fromStdString(PduNameText(PDUStateNames, state)));
}

void ModuleTab::moduleConnect() {
    if (!connected_) {
        const T_PDU_ERROR status = functions_->PDUModuleConnect(hMod_);
        if (status == PDU_STATUS_NOERROR) {
            connectButton_->setText(formText("PDUModuleDisconnect"));
            connected_ = true;
            newCLL();
        } else {
            kestrin::Prompter::current().warning(
                this, formText("PDUModuleConnect"),
                formText("PDUModuleConnect has failed; error: %1!").arg(statusName(status)));
        }
    } else {
        // A refusal or a failed link disconnect leaves the module connected and the tabs open.
        if (!confirmCloseActiveLinks()) return;
        // The count is taken once, so the loop ends even if a close were declined. With three tabs
        // closeCLL runs three times, each time on the tab then in front.
        for (qsizetype n = cllTabs_.size(); n > 0; --n) closeCLL();
        disconnectModule();
    }
    refreshState();
}

// Does nothing unless connected, so the destructor can call it whatever the button did before. On
// failure connected_ stays true and the next click tries to disconnect again.
void ModuleTab::disconnectModule() {
    if (!connected_) return;
    const T_PDU_ERROR status = functions_->PDUModuleDisconnect(hMod_);
    if (status == PDU_STATUS_NOERROR) {
        connectButton_->setText(formText("PDUModuleConnect"));
        connected_ = false;
    } else {
        kestrin::Prompter::current().warning(
            this, formText("PDUModuleDisconnect"),
            formText("PDUModuleDisconnect has failed; error: %1!").arg(statusName(status)));
    }
}

bool ModuleTab::confirmCloseActiveLinks() {
    bool active = false;
    for (const CLLTab* tab : cllTabs_) active = active || tab->isConnected();
    if (!active) return true;
    if (!confirm("There are active CLLs.",
                 "Do you want to continue? If you continue, these CLLs will be disconnected."))
        return false;
    bool all = true;
    // disconnectLink stands left of && so that it runs for every connected link, even after one
    // failed. If the first of two fails, all becomes false, the second is still tried, and the
    // result stays false.
    for (CLLTab* tab : cllTabs_)
        if (tab->isConnected()) all = tab->disconnectLink() && all;
    return all;
}

void ModuleTab::newCLL() {
    auto* tab = new CLLTab(this, {}, functions_, descriptions_, moduleType_, hMod_, moduleTypeId_, data_);
    tabWidget_->addTab(tab, formText("New CLL"));
    // The index is looked up at each title change, since tabs can be moved or closed after this
    // point.
    connect(tab, &CLLTab::titleChanged, this,
            [this, tab](const QString& title) { tabWidget_->setTabText(tabWidget_->indexOf(tab), title); });
    // Text and user data are the name and ID that runIoctl takes. Without a module type the box
    // gets no entries here.
    if (moduleType_)
        for (const XML_BASE* ioCtl : moduleType_->ioCtls)
            tab->listIOCTL()->addItem(QString::fromStdString(ioCtl->shortName), QVariant(static_cast<uint>(ioCtl->id)));
    tabWidget_->setCurrentWidget(tab);
    cllTabs_.append(tab);
}

void ModuleTab::closeCLL() {
    CLLTab* tab = currentCLLTab();
    if (!tab) return;
    if (tab->isConnected() &&
        !confirm("This CLL is active...", "Do you want to continue? If you continue, this CLL will be disconnected."))
        return;
    removeCLLTab(tab);
}

// Closes without a question, unlike the slot above. An index out of range gives a null widget,
// which the cast passes on, so nothing happens.
void ModuleTab::closeCLL(int index) {
    if (auto* tab = qobject_cast<CLLTab*>(tabWidget_->widget(index))) removeCLLTab(tab);
}

void ModuleTab::editURIDs() {
    if (CLLTab* tab = currentCLLTab()) tab->editURIDs();
}

void ModuleTab::newCoP() {
    if (CLLTab* tab = currentCLLTab()) tab->newCoP();
}

void ModuleTab::cancelCoP() {
    if (CLLTab* tab = currentCLLTab()) tab->cancelCoP();
}
