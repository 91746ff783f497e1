/*
 * Runs one logical link of a module through the function table of the D-PDU API. The choice of a
 * protocol fills the bus types, a bus type fills the resources, and a resource is checked for
 * conflicts. One button then creates the link from that resource and afterwards connects or
 * disconnects it. hCLL_ and connected_ hold where the link stands, and the dialogs for parameters,
 * identifiers and primitives open only once hCLL_ is set. Results reach the tree through a filter
 * model on top of the data model.
 */
#include "testapp/CLLTab.h"

#include <QAction>
#include <QClipboard>
#include <QComboBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "lib/CDataInstantiable.h"
#include "lib/PduNames.h"
#include "lib/XmlElements.h"
#include "testapp/CLLDataFilterModel.h"
#include "testapp/CLLDataModel.h"
#include "testapp/CLLEventsModel.h"
#include "testapp/CommandBox.h"
#include "testapp/ComParamsDialog.h"
#include "testapp/ComPrimitiveModel.h"
#include "testapp/EditURIDs.h"
#include "testapp/Guarded.h"
#include "testapp/HexText.h"
#include "testapp/IoctlRunner.h"
#include "testapp/KestrinResources.h"
#include "testapp/NewCoP.h"
#include "testapp/Prompter.h"
#include "testapp/TableFit.h"

namespace {

// Every text is looked up in the translation context "CLLWidget", so a new text must be entered
// there to be translated.
QString formText(const char* text) { return QCoreApplication::translate("CLLWidget", text); }

using kestrin::statusName;

QLabel* label(const char* name, const char* text, QWidget* parent) {
    auto* made = new QLabel(formText(text), parent);
    made->setObjectName(name);
    return made;
}

QComboBox* combo(const char* name, const char* placeholder, QWidget* parent) {
    auto* made = new QComboBox(parent);
    made->setObjectName(name);
    // The placeholder is item 0 and carries no data. The handlers recognize it by its invalid
    // itemData and ignore it.
    made->addItem(formText(placeholder));
    return made;
}

QPushButton* button(const char* name, const char* text, QWidget* parent) {
    auto* made = new QPushButton(formText(text), parent);
    made->setObjectName(name);
    return made;
}

}  // namespace

CLLTab::CLLTab(QWidget* parent, Qt::WindowFlags flags, const PDUFunctionTable* functions,
               XML_DESCRIPTIONS* descriptions, const XML_MDF_MODULETYPE* moduleType, uint32_t hMod,
               uint32_t moduleTypeId, CDataInstantiable* data)
    : QWidget(parent, flags),
      functions_(functions),
      descriptions_(descriptions),
      moduleType_(moduleType),
      hMod_(hMod),
      moduleTypeId_(moduleTypeId),
      data_(data),
      copModel_(new ComPrimitiveModel(this)),
      dataModel_(new CLLDataModel(this)),
      filterModel_(new CLLDataFilterModel(this)),
      eventsModel_(new CLLEventsModel(this)) {
    // The tree shows the filter model, so its indexes are not those of dataModel_ and must be
    // mapped when passing from one to the other.
    filterModel_->setSourceModel(dataModel_);
    filterModel_->setDynamicSortFilter(true);
    buildForm();
    viewCoP_->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    viewEvents_->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    flagMenu_ = new QMenu(createFlags_);
    flagMenu_->setObjectName("LinkFlagMenu");
    rawMode_ = flagMenu_->addAction(formText("RawMode"));
    rawMode_->setCheckable(true);
    checksumMode_ = flagMenu_->addAction(formText("ChecksumMode"));
    checksumMode_->setCheckable(true);
    fillProtocols();
    viewCoP_->setModel(copModel_);
    viewEvents_->setModel(eventsModel_);
    viewData_->setModel(filterModel_);
    // Result rows differ mostly at their ends ("0x3 @ 29..."): the titles show whole, and the data
    // as far as a third of the screen (the rest by scrolling, widening it or its tool tip).
    viewData_->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    kestrin::fitColumnAsRowsArrive(viewData_, 1);
    // The selected rows whole, on Ctrl+C and from the tree's context menu.
    copyResults_ = new QAction(formText("Copy"), viewData_);
    copyResults_->setObjectName("copyResults");
    copyResults_->setShortcut(QKeySequence::Copy);
    // Ctrl+C copies results only while the tree or a widget inside it has the focus, so the other
    // views keep their own copying.
    copyResults_->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    copyResults_->setEnabled(false);
    viewData_->addAction(copyResults_);
    viewData_->setContextMenuPolicy(Qt::ActionsContextMenu);
    connect(copyResults_, &QAction::triggered, this, &CLLTab::copyResults);
    // Must come after setModel, which gives the view a new selection model; a connection made
    // earlier would listen to the old one.
    connect(viewData_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { copyResults_->setEnabled(viewData_->selectionModel()->hasSelection()); });

    // Makes a handler from a member function that takes the index. The call runs inside guarded,
    // because an exception must not leave a slot and enter Qt's event loop.
    const auto slot = [this](const char* what, auto member) {
        return [this, what, member](int index) { kestrin::guarded(this, what, [&] { (this->*member)(index); }); };
    };
    connect(listProtocol_, &QComboBox::currentIndexChanged, this, slot("Protocol", &CLLTab::listProtocolChanged));
    connect(listBusType_, &QComboBox::currentIndexChanged, this, slot("Bus Type", &CLLTab::listBusTypeChanged));
    connect(listResource_, &QComboBox::currentIndexChanged, this, slot("Resource", &CLLTab::listResourceChanged));
    // A command menu: an IOCTL runs on an explicit choice only.
    kestrin::makeCommandBox(listIOCTL_);
    // activated comes only from a choice by the user, also when the same entry is chosen again.
    // The return to item 0 after a run therefore starts nothing.
    connect(listIOCTL_, &QComboBox::activated, this, slot("Execute IOCTL", &CLLTab::listIOCTLChanged));
    connect(viewDataDropDown_, &QComboBox::currentIndexChanged, this, slot("Data", &CLLTab::listViewDataChanged));
    connect(connectButton_, &QPushButton::clicked, this,
            kestrin::guardedSlot(this, "Connect", &CLLTab::connectClicked));
    connect(createFlags_, &QPushButton::clicked, this, &CLLTab::createFlagsClicked);
    // The button has no member of its own and is found by its object name, so the name here and in
    // buildForm must agree.
    connect(findChild<QPushButton*>("pushComParams"), &QPushButton::clicked, this,
            kestrin::guardedSlot(this, "ComParams", &CLLTab::comParams));
}

// A link whose release was already tried (and reported) is not tried again here, after its module
// may have gone.
CLLTab::~CLLTab() {
    if (!releaseTried_) releaseLink();
}

void CLLTab::buildForm() {
    // The resources must be registered before the icon path further down is used.
    initKestrinResources();
    setObjectName("CLLWidget");
    setWindowTitle(formText("Form"));
    resize(600, 395);
    auto* outer = new QVBoxLayout(this);
    outer->setObjectName("verticalLayout");
    auto* grid = new QGridLayout;
    grid->setObjectName("gridLayout");
    listProtocol_ = combo("listProtocol", " Pick Protocol", this);
    listBusType_ = combo("listBusType", "Pick Bus Type", this);
    // Disabled until a protocol is chosen; listProtocolChanged fills and enables it.
    listBusType_->setEnabled(false);
    listResource_ = combo("listResource", "Pick Resource", this);
    listResource_->setEnabled(false);
    listIOCTL_ = combo("listIOCTL", "Pick IOCTL", this);
    resourceConflicts_ = new QLineEdit(formText("No conflicts"), this);
    resourceConflicts_->setObjectName("resourceConflicts");
    resourceConflicts_->setEnabled(false);
    auto* conflictsButton = button("conflictsButton", "...", this);
    conflictsButton->setEnabled(false);
    conflictsButton->setFixedWidth(32);
    auto* conflictsRow = new QHBoxLayout;
    conflictsRow->addWidget(resourceConflicts_);
    conflictsRow->addWidget(conflictsButton);
    labelStatus_ = new QLabel(this);
    labelStatus_->setObjectName("labelStatus");
    QFont bold = labelStatus_->font();
    bold.setBold(true);
    labelStatus_->setFont(bold);
    auto* statusRow = new QHBoxLayout;
    statusRow->setSpacing(0);
    statusRow->addWidget(label("label_5", "Connect:", this));
    statusRow->addSpacerItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    statusRow->addWidget(labelStatus_);
    connectButton_ = button("connectButton", "PDUCreateComLogicalLink", this);
    QFont boldButton = connectButton_->font();
    boldButton.setBold(true);
    boldButton.setUnderline(false);
    connectButton_->setFont(boldButton);
    createFlags_ = button("createFlags", "", this);
    createFlags_->setIcon(QIcon(":/TestApp/Icons/downIcon.png"));
    auto* connectRow = new QHBoxLayout;
    connectRow->addWidget(connectButton_);
    connectRow->addWidget(button("pushComParams", "ComParams", this));
    connectRow->addWidget(createFlags_);
    // Labels take rows 0, 2 and 4, with their controls one row below. The left column holds the
    // three choices that depend on each other from top to bottom.
    grid->addWidget(label("label", "Protocol:", this), 0, 0);
    grid->addWidget(label("label_2", "Resource Conflicts:", this), 0, 1);
    grid->addWidget(listProtocol_, 1, 0);
    grid->addLayout(conflictsRow, 1, 1);
    grid->addWidget(label("label_3", "Bus Type:", this), 2, 0);
    grid->addWidget(label("label_4", "Run IOCTL:", this), 2, 1);
    grid->addWidget(listBusType_, 3, 0);
    grid->addWidget(listIOCTL_, 3, 1);
    grid->addWidget(label("label_6", "Resource [module pins]:", this), 4, 0);
    grid->addLayout(statusRow, 4, 1);
    grid->addWidget(listResource_, 5, 0);
    grid->addLayout(connectRow, 5, 1);
    outer->addLayout(grid);

    tabWidget_ = new QTabWidget(this);
    tabWidget_->setObjectName("tabWidget");
    // The pages start without a parent; addTab hands them to the tab widget, which then owns them.
    auto* copPage = new QWidget;
    copPage->setObjectName("tabCoPStatus");
    auto* copLayout = new QVBoxLayout(copPage);
    viewCoP_ = new QTableView(copPage);
    viewCoP_->setObjectName("viewCoP");
    viewCoP_->setSelectionBehavior(QAbstractItemView::SelectRows);
    copLayout->addWidget(viewCoP_);
    auto* dataPage = new QWidget;
    dataPage->setObjectName("tabData");
    auto* dataLayout = new QVBoxLayout(dataPage);
    viewDataDropDown_ = combo("viewDataDropDown", "Show all CoPs", dataPage);
    viewData_ = new QTreeView(dataPage);
    viewData_->setObjectName("viewData");
    // Lets the tree take the height of one row for all instead of measuring each, which matters
    // with many results. Every row must then stay equally high.
    viewData_->setUniformRowHeights(true);
    dataLayout->addWidget(viewDataDropDown_);
    dataLayout->addWidget(viewData_);
    auto* eventsPage = new QWidget;
    eventsPage->setObjectName("tabEvents");
    auto* eventsLayout = new QVBoxLayout(eventsPage);
    viewEvents_ = new QTableView(eventsPage);
    viewEvents_->setObjectName("viewEvents");
    viewEvents_->verticalHeader()->hide();
    eventsLayout->addWidget(viewEvents_);
    tabWidget_->addTab(copPage, formText("CoP Status"));
    tabWidget_->addTab(dataPage, formText("Data"));
    tabWidget_->addTab(eventsPage, formText("Events"));
    tabWidget_->setCurrentIndex(0);
    outer->addWidget(tabWidget_);
}

void CLLTab::fillProtocols() {
    // Without a module description the list keeps just its placeholder.
    if (!moduleType_) return;
    std::vector<const XML_MDF_PROTOCOL*> protocols;
    // Several resources may use one protocol, so each protocol is taken once, compared by address.
    for (const XML_MDF_RESOURCE* resource : moduleType_->resources)
        if (resource->protocol && std::find(protocols.begin(), protocols.end(), resource->protocol) == protocols.end())
            protocols.push_back(resource->protocol);
    // Filling and sorting must not run listProtocolChanged.
    const QSignalBlocker quiet(listProtocol_);
    for (const XML_MDF_PROTOCOL* protocol : protocols)
        listProtocol_->addItem(QString::fromStdString(protocol->shortName), QString::fromStdString(protocol->eid));
    // The placeholder is sorted along with the names. The space at the start of " Pick Protocol"
    // puts it before names that begin with a letter or digit, so it stays item 0.
    listProtocol_->model()->sort(0);
}

void CLLTab::failure(const char* title, T_PDU_ERROR status) {
    kestrin::Prompter::current().warning(this, formText(title), formText("Failure: %1").arg(statusName(status)));
}

void CLLTab::setStatus(uint32_t state) {
    // Kept besides the label because newCoP uses it to choose the type that it offers first.
    state_ = state;
    labelStatus_->setText(QString::fromStdString(PduNameText(PDUStateNames, state)));
}

void CLLTab::listProtocolChanged(int index) {
    // Read before the list is changed below, since removing the placeholder shifts the rows: the
    // entry chosen at index 2 is then at index 1.
    const QVariant chosen = listProtocol_->itemData(index);
    if (!chosen.isValid()) return;
    // True only at the first real choice. Afterwards item 0 is a protocol and has data.
    if (!listProtocol_->itemData(0).isValid()) {
        // Removing the placeholder moves the current index: no second run for the same choice.
        const QSignalBlocker quiet(listProtocol_);
        listProtocol_->removeItem(0);
    }
    {
        // Clearing emits index changes, which would run the dependent handlers on lists that are
        // being rebuilt.
        const QSignalBlocker quietBus(listBusType_);
        const QSignalBlocker quietResource(listResource_);
        listBusType_->clear();
        listBusType_->setEnabled(false);
        listResource_->clear();
        listResource_->setEnabled(false);
    }
    std::vector<const XML_MDF_PROTOCOL*> busTypes;
    if (moduleType_)
        for (const XML_MDF_RESOURCE* resource : moduleType_->resources) {
            if (!resource->protocol || !resource->busType) continue;
            // The list holds the protocol's eid and not a pointer, so resources are matched by
            // that text.
            if (QString::fromStdString(resource->protocol->eid) != chosen.toString()) continue;
            // Kept for the ComParams and URID dialogs, which take the protocol object itself.
            protocol_ = resource->protocol;
            if (std::find(busTypes.begin(), busTypes.end(), resource->busType) == busTypes.end())
                busTypes.push_back(resource->busType);
        }
    listBusType_->setEnabled(!busTypes.empty());
    // The first item added to an empty box becomes current and emits a change. listBusTypeChanged
    // then fills the resources at once, without a choice by the user.
    for (const XML_MDF_PROTOCOL* busType : busTypes)
        listBusType_->addItem(QString::fromStdString(busType->shortName), QString::fromStdString(busType->eid));
}

void CLLTab::listBusTypeChanged(int index) {
    const QVariant bus = listBusType_->itemData(index);
    const QVariant protocol = listProtocol_->currentData();
    // Both choices are needed to find the resources, so a missing one leaves the resource list as
    // it is.
    if (!bus.isValid() || !protocol.isValid()) return;
    {
        const QSignalBlocker quiet(listResource_);
        listResource_->clear();
        listResource_->setEnabled(false);
    }
    struct Entry {
        QString text;
        uint id;
    };
    std::vector<Entry> entries;
    if (moduleType_)
        for (const XML_MDF_RESOURCE* resource : moduleType_->resources) {
            if (!resource->protocol || !resource->busType) continue;
            // Both must match: one protocol may run on several bus types, and one bus type may
            // carry several protocols.
            if (QString::fromStdString(resource->protocol->eid) != protocol.toString() ||
                QString::fromStdString(resource->busType->eid) != bus.toString())
                continue;
            busType_ = resource->busType;
            QStringList pins;
            // The pin numbers tell apart resources with the same description: pins 6 and 14 give a
            // text that ends in " [6, 14]".
            for (const auto& [pin, type] : resource->pins) pins << QString::number(pin);
            entries.push_back(
                {QString::fromStdString(resource->description) + " [" + pins.join(", ") + "]", resource->id});
        }
    listResource_->setEnabled(!entries.empty());
    // As with the bus types, the first item becomes current and starts listResourceChanged, so its
    // conflicts are shown right away.
    for (const Entry& entry : entries) listResource_->addItem(entry.text, QVariant(entry.id));
}

void CLLTab::listResourceChanged(int index) {
    const QVariant resource = listResource_->itemData(index);
    if (!resource.isValid()) return;
    // A list with this module as its only entry, which limits the question to conflicts on this
    // module.
    PDU_MODULE_DATA module{moduleTypeId_, hMod_, nullptr, nullptr, PDU_MODST_NOT_READY};
    PDU_MODULE_ITEM modules{PDU_IT_MODULE_ID, 1, &module};
    PDU_RSC_CONFLICT_ITEM* conflicts = nullptr;
    const T_PDU_ERROR status = functions_->PDUGetConflictingResources(resource.toUInt(), &modules, &conflicts);
    if (status == PDU_STATUS_NOERROR) {
        // No list and an empty list both mean that nothing conflicts.
        if (!conflicts || conflicts->NumEntries == 0)
            resourceConflicts_->setText(formText("No conflicts"));
        else
            resourceConflicts_->setText(formText("%1 conflicts").arg(conflicts->NumEntries));
    } else {
        resourceConflicts_->setText(formText("Failure getting conflicts; error %1!").arg(statusName(status)));
    }
    // The API allocated the list, so it goes back through PDUDestroyItem and not through delete.
    // This happens whatever the status was, as long as there is a list.
    if (conflicts) functions_->PDUDestroyItem(reinterpret_cast<PDU_ITEM*>(conflicts));
}

void CLLTab::listIOCTLChanged(int index) {
    const QVariant id = listIOCTL_->itemData(index);
    if (index > 0 && id.isValid()) {
        // Back to "Pick IOCTL" also when the run throws (the guard shows it).
        struct Reset {
            QComboBox* list;
            ~Reset() { list->setCurrentIndex(0); }
        } reset{listIOCTL_};
        // No link is asked for here: hCLL_ is passed as it stands, also while it is
        // PDU_HANDLE_UNDEF.
        kestrin::runIoctl(listIOCTL_->itemText(index), id.toUInt(), *functions_, hMod_, hCLL_,
                          kestrin::Prompter::current(), this);
        return;
    }
    listIOCTL_->setCurrentIndex(0);
}

void CLLTab::listViewDataChanged(int index) {
    // Item 0 shows all results, and -1, the index of a box without a current item, is treated the
    // same way.
    if (index <= 0)
        filterModel_->setCoPFilter(false, 0);
    else
        filterModel_->setCoPFilter(true, viewDataDropDown_->itemData(index).toUInt());
}

// exec returns when the menu closes. The choice stays in the two checkable actions, and
// connectClicked reads it when it creates the link.
void CLLTab::createFlagsClicked() { flagMenu_->exec(createFlags_->mapToGlobal(QPoint(0, createFlags_->height()))); }

void CLLTab::connectClicked() {
    // The two state fields decide what a click does. The first click creates the link, the second
    // connects it, and later ones disconnect and connect in turn. A step that fails leaves the
    // state unchanged, so the next click tries the same step again.
    if (hCLL_ == PDU_HANDLE_UNDEF) {
        const QVariant resource = listResource_->currentData();
        if (!resource.isValid()) {
            kestrin::Prompter::current().warning(this, formText("Unknown Resource"),
                                                 formText("You must select a resource before continuing..."));
            return;
        }
        UNUM8 flagByte = 0;
        // One bit for each mode in a single byte: raw mode alone gives 0x80, checksum mode alone
        // 0x40, and both give 0xC0.
        if (rawMode_->isChecked()) flagByte |= 0x80;
        if (checksumMode_->isChecked()) flagByte |= 0x40;
        // Points to the local byte, which is enough because it lives until the create call has
        // returned.
        PDU_FLAG_DATA flags{1, &flagByte};
        resourceId_ = resource.toUInt();
        // A local handle, so hCLL_ stays undefined if the call fails.
        UNUM32 hCLL = PDU_HANDLE_UNDEF;
        // The resource is named by its id, without separate resource data. The tab itself goes
        // along as the link's tag, which the API hands back with the link's events, so the tab
        // must outlive the link.
        const T_PDU_ERROR status =
            functions_->PDUCreateComLogicalLink(hMod_, nullptr, resourceId_, this, &hCLL, &flags);
        if (status != PDU_STATUS_NOERROR) {
            failure("PDUCreateComLogicalLink", status);
            return;
        }
        hCLL_ = hCLL;
        // A new link makes the destructor responsible for a release again.
        releaseTried_ = false;
        connectButton_->setText(formText("PDUConnect"));
        emit titleChanged(formText("CLL %1").arg(hCLL_));
        // Protocol, bus type, resource and flags went into the link when it was created, so they
        // are locked from here on.
        for (QWidget* list : {static_cast<QWidget*>(listProtocol_), static_cast<QWidget*>(listBusType_),
                              static_cast<QWidget*>(listResource_)})
            list->setEnabled(false);
        rawMode_->setEnabled(false);
        checksumMode_->setEnabled(false);
    } else if (!connected_) {
        const T_PDU_ERROR status = functions_->PDUConnect(hMod_, hCLL_);
        if (status != PDU_STATUS_NOERROR) {
            failure("PDUConnect", status);
            return;
        }
        connected_ = true;
        connectButton_->setText(formText("PDUDisconnect"));
    } else {
        disconnectLink();
    }
}

bool CLLTab::disconnectLink() {
    // Nothing to disconnect counts as success, so releaseLink can call this in every state.
    if (!connected_) return true;
    const T_PDU_ERROR status = functions_->PDUDisconnect(hMod_, hCLL_);
    if (status != PDU_STATUS_NOERROR) {
        failure("PDUDisconnect", status);
        // connected_ and the button text stay as they are, so another click tries the disconnect
        // again.
        return false;
    }
    connected_ = false;
    connectButton_->setText(formText("PDUConnect"));
    return true;
}

bool CLLTab::releaseLink() {
    if (hCLL_ == PDU_HANDLE_UNDEF) return true;
    // Set before the calls, so that a failed release also counts as tried and the destructor does
    // not repeat it.
    releaseTried_ = true;
    // The result is only remembered: the link is destroyed even when the disconnect failed.
    const bool disconnected = disconnectLink();
    const T_PDU_ERROR status = functions_->PDUDestroyComLogicalLink(hMod_, hCLL_);
    if (status != PDU_STATUS_NOERROR) {
        failure("PDUDestroyComLogicalLink", status);
        // hCLL_ keeps its value, because the link still exists for the API.
        return false;
    }
    hCLL_ = PDU_HANDLE_UNDEF;
    connected_ = false;
    // False here means that the link is gone but its disconnect had failed.
    return disconnected;
}

void CLLTab::scrollToNewestResult() {
    // A burst of results asks for one scroll only; the flag stays set until the timer has run.
    if (scrollPending_) return;
    scrollPending_ = true;
    // Runs when control is back in the event loop, after the pending insertions. With this as
    // context, the call is dropped if the tab is destroyed first.
    QTimer::singleShot(0, this, [this] {
        scrollPending_ = false;
        const QModelIndex newest = dataModel_->index(dataModel_->rowCount() - 1, 0);
        // Invalid when the filter hides the newest result, and also when there are no results, as
        // row -1 has no index. The view then stays where it is.
        const QModelIndex shown = filterModel_->mapFromSource(newest);
        if (shown.isValid()) viewData_->scrollTo(shown, QAbstractItemView::PositionAtBottom);
    });
}

bool CLLTab::requireLink() {
    // Only the existence of the link is tested, not whether it is connected.
    if (hCLL_ != PDU_HANDLE_UNDEF) return true;
    kestrin::Prompter::current().warning(this, formText("No CLL is available"),
                                         formText("You must run PDUCreateComLogicalLink to continue..."));
    return false;
}

void CLLTab::comParams() {
    if (!requireLink()) return;
    ComParamsDialog dialog(this, {}, functions_, hMod_, hCLL_, protocol_, busType_, data_);
    dialog.exec();
}

void CLLTab::editURIDs() {
    if (!requireLink()) return;
    EditURIDs dialog(this, {}, functions_, hMod_, hCLL_, protocol_, resourceId_, data_);
    dialog.exec();
}

void CLLTab::newCoP() {
    if (!requireLink()) return;
    NewCoP dialog(this, {}, functions_, hMod_, hCLL_);
    // The fields are found by object name and start with the values of the last accepted dialog.
    dialog.findChild<QLineEdit*>("PDU")->setText(lastPdu_);
    dialog.findChild<QSpinBox*>("txCount")->setValue(lastTxCount_);
    dialog.findChild<QSpinBox*>("rxCount")->setValue(lastRxCount_);
    dialog.findChild<QSpinBox*>("cycleTime")->setValue(lastCycleTime_);
    dialog.setFlags(lastFlags_);
    // Until communication has started, the offer is the primitive that starts it; afterwards it is
    // send and receive.
    const char* type = state_ == PDU_CLLST_COMM_STARTED ? "radioSENDRECV" : "radioSTARTCOMM";
    // click and not setChecked, so that the dialog's handlers for a click run as if the user had
    // chosen.
    if (auto* radio = dialog.findChild<QRadioButton*>(type)) radio->click();
    // A cancelled dialog leaves the remembered values untouched.
    if (dialog.exec() != QDialog::Accepted) return;
    // The entry may be null, in which case no row is added, but the input is still remembered
    // below.
    if (std::unique_ptr<CoPEntry> entry = dialog.takeEntry()) copModel_->addCoP(std::move(entry));
    lastPdu_ = dialog.findChild<QLineEdit*>("PDU")->text();
    lastTxCount_ = dialog.findChild<QSpinBox*>("txCount")->value();
    lastRxCount_ = dialog.findChild<QSpinBox*>("rxCount")->value();
    lastCycleTime_ = dialog.findChild<QSpinBox*>("cycleTime")->value();
    lastFlags_ = dialog.flags();
}

void CLLTab::cancelCoP() {
    // Each selected row once, however many of its cells are selected.
    std::set<int> rows;
    for (const QModelIndex& index : viewCoP_->selectionModel()->selectedIndexes()) rows.insert(index.row());
    // All handles are read before the first cancel, so rows that move meanwhile cannot lead to a
    // wrong primitive.
    std::vector<uint32_t> handles;
    for (int row : rows) handles.push_back(copModel_->entryAt(row).handle);
    for (uint32_t handle : handles) functions_->PDUCancelComPrimitive(hMod_, hCLL_, handle);
}

// One line per selected row, top to bottom, its two cells whole and joined by a tab.
void CLLTab::copyResults() {
    QModelIndexList rows = viewData_->selectionModel()->selectedRows(0);
    if (rows.isEmpty()) return;
    // The sort key is the result's row, then the detail's row, with -1 for the result itself.
    // Result 2 gives (2, -1), its first detail (2, 0) and result 3 (3, -1), so a result comes
    // before its details and these before the next result.
    const auto place = [](const QModelIndex& row) {
        const QModelIndex result = row.parent().isValid() ? row.parent() : row;
        return std::pair(result.row(), row.parent().isValid() ? row.row() : -1);
    };
    // A selection lists its rows in no dependable order, so they are sorted into the order on
    // screen.
    std::sort(rows.begin(), rows.end(), [&](const QModelIndex& a, const QModelIndex& b) { return place(a) < place(b); });
    QStringList lines;
    for (const QModelIndex& row : rows)
        lines.append(row.data().toString() + QLatin1Char('\t') + row.siblingAtColumn(1).data().toString());
    // Lines are joined by a newline with none after the last, so a single row is copied as one
    // plain line.
    QGuiApplication::clipboard()->setText(lines.join(QLatin1Char('\n')));
}
