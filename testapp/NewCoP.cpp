/*
 * Lets the user compose one ComPrimitive and starts it. The type chosen among the radio buttons
 * steers the rest: radioClicked enables the fields that type uses, and startCoP decides by it
 * whether request bytes and expected responses go into the call. Flags are edited in a dialog of
 * their own, and expected responses live in a table model that builds the array for the call. The
 * control data only points at buffers local to startCoP, so building and starting happen in one
 * function. A refused start leaves the dialog open.
 */
#include "testapp/NewCoP.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>
#include <set>

#include "lib/PduNames.h"
#include "testapp/EditCoPFlags.h"
#include "testapp/EditCoPURIDs.h"
#include "testapp/ExpectedResponseModel.h"
#include "testapp/Guarded.h"
#include "testapp/PduBytes.h"
#include "testapp/Prompter.h"
#include "testapp/URIDSelectionModel.h"

namespace {

QString formText(const char* text) { return QCoreApplication::translate("NewCoPClass", text); }

QPushButton* button(const char* name, const char* text, QWidget* parent) {
    auto* made = new QPushButton(formText(text), parent);
    made->setObjectName(name);
    return made;
}

QSpinBox* spin(const char* name, int minimum, QWidget* parent) {
    auto* made = new QSpinBox(parent);
    made->setObjectName(name);
    made->setRange(minimum, 99999);
    made->setMinimumWidth(60);
    return made;
}

}  // namespace

NewCoP::NewCoP(QWidget* parent, Qt::WindowFlags windowFlags, const PDUFunctionTable* functions, uint32_t hMod,
               uint32_t hCLL)
    : QDialog(parent, windowFlags), functions_(functions), hMod_(hMod), hCLL_(hCLL) {
    // Creates expected_, so it must run before the model is attached.
    buildForm();
    responses_ = new ExpectedResponseModel(functions, hMod, hCLL, this);
    expected_->setModel(responses_);
    expected_->horizontalHeader()->setStretchLastSection(true);
}

NewCoP::~NewCoP() = default;

void NewCoP::buildForm() {
    setObjectName("NewCoPClass");
    resize(600, 600);
    setWindowTitle(formText("New CoP"));
    auto* layout = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    auto* typeLabel = new QLabel(formText("CoP Type:"), this);
    typeLabel->setObjectName("label");
    grid->addWidget(typeLabel, 0, 0);
    // Qt makes radio buttons with the same parent exclusive, so this box of their own keeps two
    // types from being chosen at once.
    auto* typeBox = new QWidget(this);
    auto* typeGrid = new QGridLayout(typeBox);
    // One row per type: object name, caption, API value and grid cell. radioClicked and startCoP
    // compare the same values, so a new type that carries request bytes must be added to their
    // conditions as well.
    const struct {
        const char* name;
        const char* text;
        uint32_t type;
        int row, column;
    } types[] = {{"radioSTARTCOMM", "STARTCOMM", PDU_COPT_STARTCOMM, 0, 0},
                 {"radioSENDRECV", "SENDRECV", PDU_COPT_SENDRECV, 0, 1},
                 {"radioUPDATEPARAM", "UPDATEPARAM", PDU_COPT_UPDATEPARAM, 0, 2},
                 {"radioSTOPCOMM", "STOPCOMM", PDU_COPT_STOPCOMM, 1, 0},
                 {"radioDELAY", "DELAY", PDU_COPT_DELAY, 1, 1},
                 {"radioRESTOREPARAM", "RESTOREPARAM", PDU_COPT_RESTORE_PARAM, 1, 2}};
    for (const auto& t : types) {
        auto* radio = new QRadioButton(formText(t.text), typeBox);
        radio->setObjectName(t.name);
        typeGrid->addWidget(radio, t.row, t.column);
        types_.emplace_back(radio, t.type);
    }
    types_.front().first->setChecked(true);
    grid->addWidget(typeBox, 0, 1, 1, 2);

    auto* pduLabel = new QLabel(formText("PDU:"), this);
    pduLabel->setObjectName("label_2");
    pdu_ = new QLineEdit(this);
    pdu_->setObjectName("PDU");
    grid->addWidget(pduLabel, 1, 0);
    grid->addWidget(pdu_, 1, 1, 1, 2);
    auto* flagsLabel = new QLabel(formText("Flags:"), this);
    flagsLabel->setObjectName("label_3");
    flagsText_ = new QLineEdit(this);
    flagsText_->setObjectName("flags");
    flagsText_->setEnabled(false);
    auto* pushFlags = button("pushFlagsEdit", "Edit...", this);
    grid->addWidget(flagsLabel, 2, 0);
    grid->addWidget(flagsText_, 2, 1);
    grid->addWidget(pushFlags, 2, 2);
    auto* counts = new QHBoxLayout;
    const auto labelled = [&](const char* name, const char* text, QSpinBox* box) {
        auto* label = new QLabel(formText(text), this);
        label->setObjectName(name);
        counts->addWidget(label);
        counts->addWidget(box);
    };
    txCount_ = spin("txCount", -1, this);
    rxCount_ = spin("rxCount", -2, this);
    cycleTime_ = spin("cycleTime", 0, this);
    labelled("label_4", "Tx Count:", txCount_);
    labelled("label_5", "Rx Count:", rxCount_);
    counts->addStretch();
    labelled("label_6", "Cycle / Delay Time:", cycleTime_);
    grid->addLayout(counts, 3, 0, 1, 3);
    layout->addLayout(grid);

    tabs_ = new QTabWidget(this);
    tabs_->setObjectName("tabWidget");
    auto* paramsTab = new QWidget;
    paramsTab->setObjectName("tabComParams");
    auto* paramsLayout = new QVBoxLayout(paramsTab);
    auto* comParams = new QTableView(paramsTab);
    comParams->setObjectName("comParams");
    comParams->setSelectionMode(QAbstractItemView::NoSelection);
    paramsLayout->addWidget(comParams);
    tabs_->addTab(paramsTab, formText("ComParams"));
    auto* responsesTab = new QWidget;
    responsesTab->setObjectName("tabExpectedResponses");
    auto* responsesLayout = new QVBoxLayout(responsesTab);
    auto* note = new QLabel(formText("<b>Note</b>: Unless you create some entries, an expected response against the "
                                     "PDU_ID_UNDEF URID will be assumed."),
                            responsesTab);
    note->setObjectName("label_7");
    note->setWordWrap(true);
    note->setTextFormat(Qt::RichText);
    responsesLayout->addWidget(note);
    expected_ = new QTableView(responsesTab);
    expected_->setObjectName("expectedResponses");
    // deleteResponseClicked asks for selectedRows, which counts only rows selected across all
    // columns, so clicking one cell has to select the whole row.
    expected_->setSelectionBehavior(QAbstractItemView::SelectRows);
    expected_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    responsesLayout->addWidget(expected_);
    auto* rowButtons = new QHBoxLayout;
    auto* pushDelete = button("pushDeleteResponse", "Delete", responsesTab);
    auto* pushAdd = button("pushAddResponse", "Add Entry", responsesTab);
    rowButtons->addWidget(pushDelete);
    rowButtons->addStretch();
    rowButtons->addWidget(pushAdd);
    responsesLayout->addLayout(rowButtons);
    tabs_->addTab(responsesTab, formText("Expected Responses"));
    layout->addWidget(tabs_);

    auto* buttons = new QHBoxLayout;
    auto* cancel = button("cancelButton", "Cancel", this);
    auto* start = button("buttonStart", "Start", this);
    QFont bold = start->font();
    bold.setBold(true);
    start->setFont(bold);
    buttons->addWidget(cancel);
    buttons->addStretch();
    buttons->addWidget(start);
    layout->addLayout(buttons);

    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(start, &QPushButton::clicked, this, kestrin::guardedSlot(this, "NewCoP", &NewCoP::startClicked));
    connect(pushFlags, &QPushButton::clicked, this, kestrin::guardedSlot(this, "NewCoP", &NewCoP::flagsClicked));
    connect(pushAdd, &QPushButton::clicked, this, kestrin::guardedSlot(this, "NewCoP", &NewCoP::addResponseClicked));
    connect(pushDelete, &QPushButton::clicked, this,
            kestrin::guardedSlot(this, "NewCoP", &NewCoP::deleteResponseClicked));
    // A lambda, because itemDoubleClicked needs the index this signal carries; it calls guarded
    // itself instead of using guardedSlot.
    connect(expected_, &QTableView::doubleClicked, this, [this](const QModelIndex& index) {
        kestrin::guarded(this, "NewCoP", [this, &index] { itemDoubleClicked(index); });
    });
    // After the preset type, so that every field starts enabled.
    for (const auto& [radio, type] : types_) connect(radio, &QRadioButton::toggled, this, &NewCoP::radioClicked);
}

void NewCoP::setFlags(const CoPFlags& flags) {
    flags_ = flags;
    flagsText_->setText(flags_.names());
}

// Works the state out anew from the checked button, since toggled fires both for the button going
// off and for the one going on. STARTCOMM, STOPCOMM and SENDRECV enable all fields handled here;
// DELAY leaves only the time; UPDATEPARAM and RESTOREPARAM disable request, counts, time and
// response table but keep the tabs enabled.
void NewCoP::radioClicked() {
    uint32_t type = 0;
    for (const auto& [radio, value] : types_)
        if (radio->isChecked()) type = value;
    const bool withRequest = type == PDU_COPT_STARTCOMM || type == PDU_COPT_STOPCOMM || type == PDU_COPT_SENDRECV;
    for (QWidget* field : {static_cast<QWidget*>(pdu_), static_cast<QWidget*>(txCount_),
                           static_cast<QWidget*>(rxCount_), static_cast<QWidget*>(expected_)})
        field->setEnabled(withRequest);
    cycleTime_->setEnabled(withRequest || type == PDU_COPT_DELAY);
    tabs_->setEnabled(type != PDU_COPT_DELAY);
}

void NewCoP::flagsClicked() {
    EditCoPFlags editor(flags_, this);
    if (editor.exec() == QDialog::Accepted) setFlags(editor.flags());
}

// Appends: with three rows, 0 to 2, the new one goes in at 3.
void NewCoP::addResponseClicked() { responses_->insertEntry(responses_->rowCount()); }

void NewCoP::deleteResponseClicked() {
    // Highest row first, because each removal shifts the rows below it up. For rows 1 and 3,
    // removing 3 leaves 1 in place; the other way round, old row 3 would have become 2.
    std::set<int, std::greater<int>> rows;
    for (const QModelIndex& index : expected_->selectionModel()->selectedRows()) rows.insert(index.row());
    for (int row : rows) responses_->removeEntry(row);
}

void NewCoP::itemDoubleClicked(const QModelIndex& index) {
    // Columns count from 0, so only a double click in the fifth opens the URID editor.
    if (!index.isValid() || index.column() != 4) return;
    EditCoPURIDs editor(responses_->urids(index.row()), this);
    editor.exec();
}

void NewCoP::startClicked() {
    // The dialog stays open when the start fails, so the input can be corrected.
    if (startCoP()) accept();
}

bool NewCoP::parseRequest(std::vector<uint8_t>& bytes) const { return parsePduBytes(pdu_->text(), bytes); }

bool NewCoP::startCoP() {
    // TxFlag keeps a pointer into this array, so it has to live until the library call below.
    std::array<uint8_t, 4> txFlagBytes = flags_.txFlagBytes();
    // Zeroed, so the response count and array stay 0 and null for a DELAY.
    PDU_COP_CTRL_DATA control{};
    control.Time = static_cast<UNUM32>(cycleTime_->value());
    control.NumSendCycles = txCount_->value();
    control.NumReceiveCycles = rxCount_->value();
    control.TempParamUpdate = flags_.TempParamUpdate ? 1 : 0;
    control.TxFlag = {4, txFlagBytes.data()};

    uint32_t type = 0;
    for (const auto& [radio, value] : types_)
        if (radio->isChecked()) type = value;
    // 0 stands for no button checked; this way out shows no warning.
    if (!type) return false;
    // Negative counts pass: Tx -1 with Rx 0 goes on, only 0 with 0 is refused.
    if (type == PDU_COPT_SENDRECV && control.NumReceiveCycles == 0 && control.NumSendCycles == 0) {
        kestrin::Prompter::current().warning(this, formText("No cycles!"),
                                             formText("SENDRECV CoP must have at least one Tx or Rx cycle!"));
        return false;
    }
    std::vector<uint8_t> request;
    const bool withRequest = type == PDU_COPT_STARTCOMM || type == PDU_COPT_STOPCOMM || type == PDU_COPT_SENDRECV;
    // The PDU text is parsed only for types that send it. Bad text left in the disabled field
    // therefore doesn't stop a DELAY or a parameter update.
    if (withRequest && !parseRequest(request)) return false;
    // With a receive count other than 0, an empty table gets one entry. It is added to the shown
    // model itself, so it remains after a failed start, and a second attempt finds one row and
    // adds none.
    if (control.NumReceiveCycles != 0 && responses_->rowCount() == 0) addResponseClicked();

    // Holds the array that control points to, so it is declared outside the branch that fills it
    // and outlives the call.
    ExpectedResponses expected;
    // Stays null for UPDATEPARAM and RESTOREPARAM, which go out without control data, whatever the
    // fields hold.
    PDU_COP_CTRL_DATA* handed = nullptr;
    if (type == PDU_COPT_DELAY) {
        handed = &control;
    } else if (withRequest) {
        // Must run before count and data are read, or control would describe the array as it was
        // before filling.
        responses_->buildResponses(expected);
        control.NumPossibleExpectedResponses = expected.count();
        control.pExpectedResponseArray = expected.data();
        handed = &control;
    }
    UNUM32 hCoP = 0;
    // Without a function table, or without this function in it, the status becomes
    // PDU_ERR_FCT_FAILED, so that case shares the warning below. An empty request goes out as size
    // 0 with a null pointer.
    const T_PDU_ERROR status =
        functions_ && functions_->PDUStartComPrimitive
            ? functions_->PDUStartComPrimitive(hMod_, hCLL_, static_cast<T_PDU_COPT>(type),
                                               static_cast<UNUM32>(request.size()),
                                               request.empty() ? nullptr : request.data(), handed, nullptr, &hCoP)
            : PDU_ERR_FCT_FAILED;
    if (status != PDU_STATUS_NOERROR) {
        kestrin::Prompter::current().warning(this, formText("PDUStartComPrimitive"),
                                             formText("Failed to create ComPrimitive. Error: %1")
                                                 .arg(QString::fromStdString(PduNameText(PDUStatusNames, status))));
        return false;
    }
    // Set only on success, with the handle the library just returned, so a failed start creates no
    // entry for takeEntry.
    entry_ = std::make_unique<CoPEntry>(CoPEntry{hCoP, type, PDU_COPST_IDLE});
    return true;
}
