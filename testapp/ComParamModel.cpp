/*
 * Joins the module description's ComParams with the values read from the library and with the
 * values typed by the user. The constructor fixes the rows, then fills library_ either from the
 * given entry references or through readLibraryValues. data() reads these layers, setData() writes
 * only to overrides_, and apply() or applyToEntry() later carries the overrides to the link or to
 * a table entry. library_ and overrides_ are keyed by ComParam id, not by row, so rows that share
 * an id also share those values.
 */
#include "testapp/ComParamModel.h"

#include <QCoreApplication>
#include <QFont>

#include <cstdio>
#include <exception>
#include <optional>

#include "lib/CData.h"
#include "lib/CLog.h"
#include "lib/CURTable.h"
#include "lib/CUtil.h"
#include "lib/PduNames.h"
#include "testapp/HexText.h"
#include "testapp/PduBytes.h"
#include "testapp/Prompter.h"
#include "testapp/TypedNumber.h"

namespace {

// Bits of a number type; 0 marks a type that is not typed as a number, which sends setData() on to
// its byte field branch.
int widthOf(uint32_t dataType) {
    switch (dataType) {
        case PDU_PT_UNUM8:
        case PDU_PT_SNUM8:
            return 8;
        case PDU_PT_UNUM16:
        case PDU_PT_SNUM16:
            return 16;
        case PDU_PT_UNUM32:
        case PDU_PT_SNUM32:
            return 32;
        default:
            return 0;
    }
}

// Narrows the typed bits to the ComParam's own type, so 0xFF becomes 255 for UNUM8 and -1 for
// SNUM8. The default branch treats the rest as SNUM32, so dataType must be one for which widthOf()
// is not 0.
CComParamData scalarOf(uint32_t dataType, uint32_t bits) {
    switch (dataType) {
        case PDU_PT_UNUM8:
            return CComParamData(static_cast<uint8_t>(bits));
        case PDU_PT_SNUM8:
            return CComParamData(static_cast<int8_t>(bits));
        case PDU_PT_UNUM16:
            return CComParamData(static_cast<uint16_t>(bits));
        case PDU_PT_SNUM16:
            return CComParamData(static_cast<int16_t>(bits));
        case PDU_PT_UNUM32:
            return CComParamData(bits);
        default:
            return CComParamData(static_cast<int32_t>(bits));
    }
}

// The file's value of a reference; a definition the data model cannot make gives no value.
CComParamData fileValueOf(const XML_MDF_COMPARAM_REF& ref) {
    try {
        const CComParamRef temporary(ref);
        return temporary.OwnValue().HasValue() ? temporary.OwnValue() : temporary.Definition().Default();
    } catch (T_PDU_ERROR status) {
        CLOG_FILE(CLog::WARN, CLog::COMPARAM)
            << "No file value for ComParam " << ref.comParam->shortName << ": status " << status;
    } catch (const std::exception& e) {
        CLOG_FILE(CLog::WARN, CLog::COMPARAM)
            << "No file value for ComParam " << ref.comParam->shortName << ": " << e.what();
    }
    // Reached after either logged failure: the row is still made, with an empty file value.
    return {};
}

}  // namespace

QString comParamText(const CComParamData& value) {
    if (!value.HasValue()) return {};
    const uint32_t slot = value.Scalar();
    switch (value.DataType()) {
        case PDU_PT_UNUM8:
        case PDU_PT_UNUM16:
        case PDU_PT_UNUM32:
            return kestrin::hex(slot);
        // Signed values as their 64-bit two's complement: an SNUM8 of -1 reads 0x and sixteen f.
        case PDU_PT_SNUM8:
            // The cast to the narrow type has to come first, as it restores the sign before
            // widening: slot 0xFF becomes int8_t -1 and then 64 bits of ones. Widening the
            // unsigned slot directly would give 0xff.
            return kestrin::hex(static_cast<uint64_t>(int64_t{static_cast<int8_t>(slot)}));
        case PDU_PT_SNUM16:
            return kestrin::hex(static_cast<uint64_t>(int64_t{static_cast<int16_t>(slot)}));
        case PDU_PT_SNUM32:
            return kestrin::hex(static_cast<uint64_t>(int64_t{static_cast<int32_t>(slot)}));
        case PDU_PT_BYTEFIELD:
            return kestrin::byteList(value.Bytes().data(), static_cast<uint32_t>(value.Bytes().size()));
        default:
            return {};
    }
}

ComParamModel::ComParamModel(const XML_MDF_PROTOCOL* protocol, const XML_MDF_PROTOCOL* busType,
                             const std::map<uint32_t, CComParamRef*>& entryRefs, const PDUFunctionTable* functions,
                             uint32_t hMod, uint32_t hCLL, const CData* data, bool uniqueIdMode, QObject* parent)
    : QAbstractTableModel(parent), data_(data) {
    FILE* log = std::fopen("testapp.log", "w");
    // The class test must equal the mode: with uniqueIdMode false a unique-id reference compares
    // true and is left out, with uniqueIdMode true only such references pass.
    if (protocol)
        for (const auto& ref : protocol->comParamRefs)
            if (ref->comParam && (ref->comParam->paramClass == PDU_PC_UNIQUE_ID) == uniqueIdMode)
                rows_.push_back({ref.get(), fileValueOf(*ref)});
    if (log)
        std::fprintf(log, "\nbusType: %016llX", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(busType)));
    // Bus type rows follow the protocol's rows and are not filtered by class.
    if (!uniqueIdMode && busType)
        for (const auto& ref : busType->comParamRefs)
            if (ref->comParam) rows_.push_back({ref.get(), fileValueOf(*ref)});
    if (log) {
        std::fprintf(log, "\nshowURIDs: %d", uniqueIdMode ? 1 : 0);
        std::fclose(log);
    }
    if (uniqueIdMode) {
        // Keyed anew by the definition's id, because libraryValue() looks values up by the id of
        // the row's ComParam. The references stay the caller's and must live as long as the model
        // reads them.
        for (const auto& [id, ref] : entryRefs)
            if (ref) library_[ref->Definition().Id()] = ref;
    } else {
        readLibraryValues(functions, hMod, hCLL);
    }
}

ComParamModel::~ComParamModel() = default;

// Asks the library for each row's ComParam and keeps the answer as a CComParamRef built from the
// row's reference. A row without an answer gets no entry in library_, so libraryValue() falls back
// to its file value. A missing function table or function counts as PDU_ERR_FCT_FAILED, which
// brings up the box for each row.
void ComParamModel::readLibraryValues(const PDUFunctionTable* functions, uint32_t hMod, uint32_t hCLL) {
    for (const Row& row : rows_) {
        const uint32_t id = row.ref->comParam->id;
        PDU_PARAM_ITEM* item = nullptr;
        const T_PDU_ERROR status = functions && functions->PDUGetComParam
                                       ? functions->PDUGetComParam(hMod, hCLL, id, &item)
                                       : PDU_ERR_FCT_FAILED;
        if (status == PDU_STATUS_NOERROR && item) {
            try {
                auto ref = std::make_unique<CComParamRef>(*row.ref);
                // The item's data has to be taken here, before PDUDestroyItem below releases the
                // item.
                ref->SetValue(CComParamData(item->ComParamDataType, item->pComParamData), true);
                // library_ only points to the reference, while ownedLibrary_ keeps it alive. In
                // unique-id mode library_ points to references owned elsewhere, hence the two
                // containers.
                library_[id] = ref.get();
                ownedLibrary_.push_back(std::move(ref));
            } catch (...) {
                CLOG(CLog::WARN, CLog::COMPARAM) << "ComParam " << id << " from the library not taken";
            }
        }
        // Runs after a caught exception too, so an item whose value was not taken is still
        // released. A non-null item can only come from a call through functions, so functions
        // needs no test of its own here.
        if (item && functions->PDUDestroyItem) functions->PDUDestroyItem(reinterpret_cast<PDU_ITEM*>(item));
        // Success without an item counts as a failed read. A value that was delivered but not
        // taken is only logged, without a box.
        if (status != PDU_STATUS_NOERROR || !item) {
            kestrin::Box box;
            box.title = tr("ComParamModel");
            box.text = tr("ComParamModel");
            box.informativeText = tr("Unable to get ComParam %1 from the library!")
                                      .arg(QString::fromStdString(row.ref->comParam->shortName));
            box.buttons = QMessageBox::Yes;
            kestrin::Prompter::current().show(box);
        }
    }
}

// Does not check row, so callers must pass one within rows_.
uint32_t ComParamModel::idOf(int row) const { return rows_[static_cast<std::size_t>(row)].ref->comParam->id; }

// Prefers the library's value and falls back to the file's when the id has no entry or the entry
// holds no content. The result refers to data held by the model or by the entry's references, not
// to a copy.
const CComParamData& ComParamModel::libraryValue(int row) const {
    const auto found = library_.find(idOf(row));
    if (found != library_.end()) {
        const CComParamData& value = static_cast<const CComParamRef*>(found->second)->GetValue();
        if (value.HasValue()) return value;
    }
    return rows_[static_cast<std::size_t>(row)].fileValue;
}

int ComParamModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int ComParamModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 5; }

QVariant ComParamModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const uint32_t id = idOf(index.row());
    // The font goes by id and ignores the column, so an override turns the whole row bold.
    if (role == Qt::FontRole) {
        if (!overrides_.count(id)) return {};
        QFont bold;
        bold.setBold(true);
        return bold;
    }
    // The value columns may show a value cut: the whole value is its tool tip.
    if (role == Qt::ToolTipRole) return index.column() >= 2 ? data(index, Qt::DisplayRole) : QVariant();
    // Display and edit share one text, so an editor opens with the value that is shown.
    if (role != Qt::DisplayRole && role != Qt::EditRole) return {};
    const Row& row = rows_[static_cast<std::size_t>(index.row())];
    switch (index.column()) {
        case 0:
            return QString::fromStdString(row.ref->comParam->shortName);
        case 1:
            return QString::fromStdString(PduNameText(PDUParamTypeNames, row.ref->comParam->dataType));
        case 2:
            return comParamText(row.fileValue);
        case 3:
            return comParamText(libraryValue(index.row()));
        // The override wins, then the library's value, then the file's. A row without an override
        // thus shows a value here although apply() does not send it.
        case 4: {
            const auto found = overrides_.find(id);
            if (found != overrides_.end())
                return comParamText(static_cast<const CComParamRef&>(*found->second).GetValue());
            return comParamText(libraryValue(index.row()));
        }
        default:
            return {};
    }
}

bool ComParamModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != Qt::EditRole || !index.isValid() || index.row() >= rowCount()) return false;
    const Row& row = rows_[static_cast<std::size_t>(index.row())];
    const uint32_t id = row.ref->comParam->id;
    const QString text = value.toString().trimmed();
    // Signals all five columns, because setting or clearing an override changes the font of the
    // whole row.
    const auto changed = [&] { emit dataChanged(this->index(index.row(), 0), this->index(index.row(), 4)); };
    // Empty or blank input clears the override, and the last column goes back to libraryValue().
    // Clearing a row that has none is accepted without a signal.
    if (text.isEmpty()) {
        if (overrides_.erase(id)) changed();
        return true;
    }
    const uint32_t dataType = row.ref->comParam->dataType;
    std::optional<CComParamData> typed;
    if (const int width = widthOf(dataType)) {
        const auto number = kestrin::readTypedNumber(text, width);
        if (!number) {
            kestrin::Prompter::current().warning(
                nullptr, tr("Invalid data"), tr("Unable to parse your input. Please check carefully and try again."));
            return false;
        }
        typed.emplace(scalarOf(dataType, *number));
    } else if (dataType == PDU_PT_BYTEFIELD) {
        std::vector<uint8_t> bytes;
        // Text that does not parse leaves an earlier override untouched.
        if (!parsePduBytes(text, bytes)) return false;
        typed.emplace(bytes);
    } else {
        return false;
    }
    auto found = overrides_.find(id);
    // Remembers whether this call makes the override, so that a failure removes only a new one and
    // keeps an entry that was there before.
    const bool created = found == overrides_.end();
    try {
        if (created) {
            auto definition = std::make_shared<const CComParamDef>(*row.ref->comParam);
            found = overrides_.emplace(id, std::make_unique<CComParamRef>(definition, nullptr, nullptr, nullptr)).first;
        }
        if (found->second->SetValue(*typed, true) != 0 && created) overrides_.erase(found);
    } catch (...) {
        // found is still end() if making the definition or the reference threw, and end() must not
        // be erased.
        if (created && found != overrides_.end()) overrides_.erase(found);
        CLOG(CLog::WARN, CLog::COMPARAM) << "No definition for ComParam " << id;
    }
    changed();
    return true;
}

QVariant ComParamModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole) return {};
    if (orientation == Qt::Vertical) {
        if (section < 0 || section >= rowCount()) return {};
        // Rows are labelled with their ComParam id in hex.
        return kestrin::hex(idOf(section));
    }
    static const char* const Headers[] = {"Name", "Type", "Value (XML: MDF)", "Value (In: API)", "Value (Out)"};
    if (section < 0 || section > 4) return {};
    return tr(Headers[section]);
}

Qt::ItemFlags ComParamModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    if (index.column() == 4) return Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsEnabled;
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled;
}

// Leaves overrides_ as they are, so a second call sends them all again, including those that were
// taken the first time.
bool ComParamModel::apply(const PDUFunctionTable* functions, uint32_t hMod, uint32_t hCLL) {
    bool allSent = true;
    for (const auto& [id, ref] : overrides_) {
        PDU_PARAM_ITEM* item = nullptr;
        T_PDU_ERROR status = static_cast<T_PDU_ERROR>(ref->GetComParam(&item));
        if (status == PDU_STATUS_NOERROR)
            status = functions && functions->PDUSetComParam ? functions->PDUSetComParam(hMod, hCLL, item)
                                                            : PDU_ERR_FCT_FAILED;
        if (status != PDU_STATUS_NOERROR) {
            allSent = false;
            kestrin::Prompter::current().warning(
                nullptr, tr("PDUSetComParam"),
                tr("Failed to set ComParam %1; error: %2!")
                    .arg(kestrin::hex(id), QString::fromStdString(PduNameText(PDUStatusNames, status))));
        }
        // The item was made by GetComParam() on our side, so DestroyItem() releases it, not the
        // library's PDUDestroyItem as in readLibraryValues(). This happens whether or not sending
        // worked.
        if (item) DestroyItem(reinterpret_cast<PDU_ITEM*>(item));
    }
    return allSent;
}

void ComParamModel::applyToEntry(CURData& entry) const {
    // Without the data model an id cannot be turned into the index SetComParam() needs, so nothing
    // is written.
    if (!data_) return;
    for (const auto& [id, ref] : overrides_)
        entry.SetComParam(data_->GetComParamIndex(id), static_cast<const CComParamRef&>(*ref).GetValue());
}
