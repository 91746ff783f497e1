/*
 * Edits a link's unique response id table as a local copy and writes it back as a whole. The
 * constructor reads the link's table into table_; the first page adds and removes entries there,
 * and the second edits one entry's ComParams through a ComParamModel. Applying the second page
 * changes table_ only, and the link gets the result when accept() exports it. List rows stand for
 * positions in table_, so rebuildList() must follow each change to its entries.
 */
#include "testapp/EditURIDs.h"

#include <QCoreApplication>
#include <QFont>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableView>
#include <QVBoxLayout>

#include <map>

#include "lib/CData.h"
#include "lib/CURTable.h"
#include "lib/CUtil.h"
#include "lib/PduNames.h"
#include "testapp/ComParamModel.h"
#include "testapp/Guarded.h"
#include "testapp/HexText.h"
#include "testapp/Prompter.h"
#include "testapp/TableFit.h"
#include "testapp/TypedNumber.h"

namespace {

QString formText(const char* text) { return QCoreApplication::translate("URIDWindowClass", text); }

// Gives the undefined id its name, the same spelling that newClicked() accepts as input.
QString uridText(uint32_t id) { return id == PDU_ID_UNDEF ? QStringLiteral("PDU_ID_UNDEF") : kestrin::hex(id); }

using kestrin::statusName;

QPushButton* button(const char* name, const char* text, QWidget* parent, bool bold = false) {
    auto* made = new QPushButton(formText(text), parent);
    made->setObjectName(name);
    if (bold) {
        QFont font = made->font();
        font.setBold(true);
        made->setFont(font);
    }
    return made;
}

}  // namespace

// Builds the form first, since rebuildList() fills its list. Then come the set of unique-id
// ComParams, the table over it, and the link's current table. Without a data model the set stays
// empty.
EditURIDs::EditURIDs(QWidget* parent, Qt::WindowFlags flags, const PDUFunctionTable* functions, uint32_t hMod,
                     uint32_t hCLL, const XML_MDF_PROTOCOL* protocol, uint32_t resourceId, const CData* data)
    : QDialog(parent, flags), functions_(functions), hMod_(hMod), hCLL_(hCLL), protocol_(protocol), data_(data) {
    buildForm();
    if (data_) {
        CComParamRefSet::Map refs;
        data_->GetComParamRefs(resourceId, PDU_PC_UNIQUE_ID, false, refs);
        // Moves each reference out of the local map, so linkSet_ owns it from here on.
        for (auto& [index, ref] : refs) linkSet_.Insert(index, std::move(ref));
    }
    // The table is given the address of linkSet_, which is therefore filled before.
    table_ = std::make_unique<CURTable>(&linkSet_, data_);
    PDU_UNIQUE_RESP_ID_TABLE_ITEM* item = nullptr;
    const T_PDU_ERROR read = functions_ && functions_->PDUGetUniqueRespIdTable
                                 ? functions_->PDUGetUniqueRespIdTable(hMod_, hCLL_, &item)
                                 : PDU_ERR_FCT_FAILED;
    if (read == PDU_STATUS_NOERROR) {
        const uint32_t taken = table_->Assign(item);
        // Released only after Assign() has read it, and also when Assign() refused it.
        if (item && functions_->PDUDestroyItem) functions_->PDUDestroyItem(reinterpret_cast<PDU_ITEM*>(item));
        if (taken != 0)
            kestrin::Prompter::current().warning(
                nullptr, formText("PDUGetUniqueRespIdTable"),
                formText("The link's table does not fit its module description and is not shown: %1")
                    .arg(statusName(taken)));
        // Runs also when Assign() refused the table, so the list shows whatever table_ holds then.
        // After a failed read the list stays empty until an entry is added.
        rebuildList();
    }
}

EditURIDs::~EditURIDs() = default;

// Makes two stacked pages: the id list at index 0 and the ComParam table of one entry at index 1.
// The other methods switch between them by these numbers.
void EditURIDs::buildForm() {
    setObjectName("URIDWindowClass");
    resize(600, 600);
    setWindowTitle(formText("Edit URID Table"));
    auto* layout = new QVBoxLayout(this);
    stack_ = new QStackedWidget(this);
    stack_->setObjectName("stackedWidget");
    layout->addWidget(stack_);

    auto* page = new QWidget;
    page->setObjectName("page");
    auto* grid = new QGridLayout(page);
    auto* idLabel = new QLabel(formText("URID ID:"), page);
    idLabel->setObjectName("label_2");
    idLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    uridText_ = new QLineEdit(page);
    uridText_->setObjectName("URIDID");
    auto* pushNew = button("pushNew", "Add New", page);
    grid->addWidget(idLabel, 0, 0);
    grid->addWidget(uridText_, 0, 1);
    grid->addWidget(pushNew, 0, 2);
    list_ = new QListWidget(page);
    list_->setObjectName("URIDs");
    grid->addWidget(list_, 1, 0, 1, 3);
    auto* hint = new QLabel(formText("To edit an existing URID, double-click on the entry above."), page);
    hint->setObjectName("label");
    grid->addWidget(hint, 2, 0, 1, 3);
    auto* pageButtons = new QHBoxLayout;
    auto* pushDelete = button("pushDelete", "Delete", page);
    auto* pushCancel = button("pushCancel", "Cancel", page);
    auto* pushApply = button("pushApply", "Apply", page, true);
    pageButtons->addWidget(pushDelete);
    pageButtons->addStretch();
    pageButtons->addWidget(pushCancel);
    pageButtons->addWidget(pushApply);
    grid->addLayout(pageButtons, 3, 0, 1, 3);
    stack_->addWidget(page);

    auto* page2 = new QWidget;
    page2->setObjectName("page_2");
    auto* column = new QVBoxLayout(page2);
    editLabel_ = new QLabel(formText("Label"), page2);
    editLabel_->setObjectName("labelEditURID");
    comParams_ = new QTableView(page2);
    comParams_->setObjectName("comParams");
    comParams_->setSelectionMode(QAbstractItemView::NoSelection);
    comParams_->horizontalHeader()->setStretchLastSection(true);
    column->addWidget(editLabel_);
    column->addWidget(comParams_);
    auto* editButtons = new QHBoxLayout;
    auto* pushEditCancel = button("pushEditCancel", "Cancel", page2);
    auto* pushEditApply = button("pushEditApply", "Apply", page2, true);
    editButtons->addStretch();
    editButtons->addWidget(pushEditCancel);
    editButtons->addWidget(pushEditApply);
    column->addLayout(editButtons);
    stack_->addWidget(page2);
    stack_->setCurrentIndex(0);

    connect(pushCancel, &QPushButton::clicked, this, &QDialog::reject);
    // This Apply sends the table and closes the dialog; the one on the second page only takes over
    // the edited entry.
    connect(pushApply, &QPushButton::clicked, this, kestrin::guardedSlot(this, "EditURIDs", &EditURIDs::accept));
    connect(pushDelete, &QPushButton::clicked, this,
            kestrin::guardedSlot(this, "EditURIDs", &EditURIDs::deleteClicked));
    connect(pushNew, &QPushButton::clicked, this, kestrin::guardedSlot(this, "EditURIDs", &EditURIDs::newClicked));
    connect(pushEditApply, &QPushButton::clicked, this,
            kestrin::guardedSlot(this, "EditURIDs", &EditURIDs::editApplyClicked));
    connect(pushEditCancel, &QPushButton::clicked, this,
            kestrin::guardedSlot(this, "EditURIDs", &EditURIDs::editCancelClicked));
    connect(list_, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
        kestrin::guarded(this, "EditURIDs", [this, item] { itemDoubleClicked(item); });
    });
}

void EditURIDs::rebuildList() {
    const int current = list_->currentRow();
    list_->clear();
    // At least one line is listed, even at a row count of 0, so position 0 has to yield an entry.
    const uint32_t rows = std::max<uint32_t>(1, table_->GetRowCount());
    for (uint32_t position = 0; position < rows; ++position)
        list_->addItem(formText("ID: %1").arg(uridText(table_->GetEntry(position)->Id())));
    // Selects by row, not by id, and stays within the list: if the last of four rows was selected
    // and deleted, min(3, 2) selects row 2. Without a selection current is -1 and none is made.
    if (current >= 0) list_->setCurrentRow(std::min(current, list_->count() - 1));
}

void EditURIDs::newClicked() {
    // Blanks around the number are no part of it; "31abc" stays refused.
    const QString text = uridText_->text().trimmed();
    std::optional<uint32_t> id;
    if (text == "PDU_ID_UNDEF")
        id = PDU_ID_UNDEF;
    else
        id = kestrin::readTypedNumber(text, 32);
    if (!id) {
        kestrin::Prompter::current().warning(
            nullptr, formText("Invalid data"),
            formText("Unable to parse your input. Please check carefully and try again."));
        return;
    }
    // AddEntry() is not called when the id is found, so an existing entry keeps its values.
    if (table_->FindEntry(*id) || table_->AddEntry(*id) != 0) {
        kestrin::Prompter::current().warning(nullptr, formText("Invalid data"),
                                             formText("This ID already exists in the table. I will not overwrite it."));
        return;
    }
    rebuildList();
}

void EditURIDs::deleteClicked() {
    const int row = list_->currentRow();
    if (row < 0) return;
    // The row is turned into its id first, because RemoveEntry() works by id. The link's own table
    // does not change until accept().
    table_->RemoveEntry(table_->GetEntry(static_cast<uint32_t>(row))->Id());
    rebuildList();
}

// Opens the second page for the entry at the clicked row, with a new model over that entry's
// references.
void EditURIDs::itemDoubleClicked(QListWidgetItem* item) {
    const int row = list_->row(item);
    if (row < 0) return;
    CURData* entry = table_->GetEntry(static_cast<uint32_t>(row));
    std::map<uint32_t, CComParamRef*> refs;
    // Only pointers are collected; the entry keeps its references.
    for (auto& [index, ref] : entry->MutableComParams().MutableRefs()) refs[index] = ref.get();
    // The dialog is the model's parent, so without this delete the old models would pile up until
    // the dialog is gone. Values typed for the previous entry go with it.
    delete entryModel_;
    // No functions or handles are needed, since in unique-id mode the model takes its values from
    // refs and does not call the library.
    entryModel_ = new ComParamModel(protocol_, nullptr, refs, nullptr, 0, 0, data_, true, this);
    comParams_->setModel(entryModel_);
    editLabel_->setText(formText("You are editing URID ID: %1").arg(uridText(entry->Id())));
    // editApplyClicked() finds the entry again through the current row, so it must be the row
    // opened here.
    list_->setCurrentRow(row);
    stack_->setCurrentIndex(1);
    // Fitted once the page is shown: a hidden page's table has no width of its own yet.
    kestrin::fitColumns(comParams_, this);
}

// Copies the typed values into the entry in table_. A cleared or untouched ComParam has no
// override and keeps the entry's value.
void EditURIDs::editApplyClicked() {
    const int row = list_->currentRow();
    if (entryModel_ && row >= 0) entryModel_->applyToEntry(*table_->GetEntry(static_cast<uint32_t>(row)));
    stack_->setCurrentIndex(0);
}

// Typed values are not copied to the entry; they stay in entryModel_ until the next double-click
// replaces it.
void EditURIDs::editCancelClicked() { stack_->setCurrentIndex(0); }

// Exports table_ to an item, hands it to the link and closes only on success. After an error the
// dialog stays open with the table unchanged, so Apply can be tried again. Without a usable
// function table the status is PDU_ERR_FCT_FAILED, which takes the same path.
void EditURIDs::accept() {
    PDU_UNIQUE_RESP_ID_TABLE_ITEM* item = nullptr;
    T_PDU_ERROR status = static_cast<T_PDU_ERROR>(table_->Export(&item));
    if (status == PDU_STATUS_NOERROR)
        status = functions_ && functions_->PDUSetUniqueRespIdTable
                     ? functions_->PDUSetUniqueRespIdTable(hMod_, hCLL_, item)
                     : PDU_ERR_FCT_FAILED;
    // The item comes from Export() on our side, hence DestroyItem() and not the library's
    // PDUDestroyItem. It is released before the status is judged, so the early return does not
    // leak it.
    if (item) DestroyItem(reinterpret_cast<PDU_ITEM*>(item));
    if (status != PDU_STATUS_NOERROR) {
        kestrin::Prompter::current().warning(nullptr, formText("PDUSetUniqueRespIdTable"),
                                             formText("Received error: %1").arg(statusName(status)));
        return;
    }
    QDialog::accept();
}
