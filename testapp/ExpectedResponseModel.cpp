/*
 * Keeps the expected responses typed for a ComPrimitive as editable table rows and turns them into
 * D-PDU records. Row changes run between Qt's begin and end calls so that attached views stay in
 * step, and setData checks typed text before storing it. buildResponses later parses the stored
 * text again into an ExpectedResponses, whose records point into that object's own arrays, so it
 * must outlive every use of the records.
 */
#include "testapp/ExpectedResponseModel.h"

#include <algorithm>

#include "testapp/PduBytes.h"
#include "testapp/TypedNumber.h"
#include "testapp/URIDSelectionModel.h"

ExpectedResponseModel::ExpectedResponseModel(const PDUFunctionTable* functions, uint32_t hMod, uint32_t hCLL,
                                             QObject* parent)
    : QAbstractTableModel(parent), functions_(functions), hMod_(hMod), hCLL_(hCLL) {}

ExpectedResponseModel::~ExpectedResponseModel() = default;

bool ExpectedResponseModel::insertEntry(int row, const QModelIndex& parent) {
    // Out-of-range rows are accepted: with 3 rows, -1 becomes 0 and 9 becomes 3, which appends.
    row = std::clamp(row, 0, rowCount());
    beginInsertRows(parent, row, row);
    Row made;
    // Being a child of this object, the selection model is freed with the table unless removeEntry
    // deletes it first; copying a Row copies just the pointer.
    made.urids = new URIDSelectionModel(functions_, hMod_, hCLL_, this);
    rows_.insert(rows_.begin() + row, made);
    endInsertRows();
    return true;
}

bool ExpectedResponseModel::removeEntry(int row, const QModelIndex& parent) {
    if (row < 0 || row >= rowCount()) return false;
    beginRemoveRows(parent, row, row);
    // erase would drop just the pointer, so the selection model is deleted here; a pointer
    // obtained earlier from urids() dangles afterwards.
    delete rows_[static_cast<std::size_t>(row)].urids;
    rows_.erase(rows_.begin() + row);
    endRemoveRows();
    return true;
}

void ExpectedResponseModel::buildResponses(ExpectedResponses& out) const {
    const std::size_t n = rows_.size();
    // The assigns discard what out held before, so pointers taken from an earlier build end here.
    out.records_.assign(n, PDU_EXP_RESP_DATA{});
    out.masks_.assign(n, {});
    out.patterns_.assign(n, {});
    out.ids_.assign(n, {});
    for (std::size_t i = 0; i < n; ++i) {
        const Row& row = rows_[i];
        parsePduBytes(row.mask, out.masks_[i]);
        parsePduBytes(row.pattern, out.patterns_[i]);
        // A mask of 3 bytes with a pattern of 2 gives 2 pairs, and the third mask byte is dropped.
        // The cut comes before data() is taken, as the records keep those addresses.
        const std::size_t common = std::min(out.masks_[i].size(), out.patterns_[i].size());
        out.masks_[i].resize(common);
        out.patterns_[i].resize(common);
        out.ids_[i] = row.urids->selectedIds();
        PDU_EXP_RESP_DATA& record = out.records_[i];
        record.ResponseType = row.positive ? 1 : 0;
        record.AcceptanceId = row.acceptanceId;
        record.NumMaskPatternBytes = static_cast<UNUM32>(common);
        record.pMaskData = common ? out.masks_[i].data() : nullptr;
        record.pPatternData = common ? out.patterns_[i].data() : nullptr;
        record.NumUniqueRespIds = static_cast<UNUM32>(out.ids_[i].size());
        record.pUniqueRespIds = out.ids_[i].empty() ? nullptr : out.ids_[i].data();
    }
}

int ExpectedResponseModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int ExpectedResponseModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 5; }

QVariant ExpectedResponseModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    const Row& row = rows_[static_cast<std::size_t>(index.row())];
    if (index.column() == 0) {
        if (role == Qt::CheckStateRole) return row.positive ? Qt::Checked : Qt::Unchecked;
        return {};
    }
    if (role != Qt::DisplayRole && role != Qt::EditRole) return {};
    switch (index.column()) {
        case 1:
            return row.acceptanceId;
        case 2:
            return row.mask;
        case 3:
            return row.pattern;
        default:
            return tr("%1/%2 URIDs").arg(row.urids->selectedCount()).arg(row.urids->rowCount());
    }
}

bool ExpectedResponseModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid()) return false;
    Row& row = rows_[static_cast<std::size_t>(index.row())];
    if (role == Qt::CheckStateRole) {
        row.positive = value.toInt() != Qt::Unchecked;
    } else if (role == Qt::EditRole) {
        const QString text = value.toString().trimmed();
        if (index.column() == 1) {
            // Text that gives no 32-bit number is refused and the row keeps its old id.
            const auto id = kestrin::readTypedNumber(text, 32);
            if (!id) return false;
            row.acceptanceId = *id;
        } else if (index.column() == 2 || index.column() == 3) {
            // The parsed bytes are thrown away: parsing only decides whether the text is accepted,
            // and the cell keeps the text as typed, without outer blanks.
            std::vector<uint8_t> bytes;
            if (!parsePduBytes(text, bytes)) return false;
            (index.column() == 2 ? row.mask : row.pattern) = text;
        } else {
            return true;
        }
    } else {
        return false;
    }
    // Refused input has returned before this point, so views hear only of accepted values.
    emit dataChanged(index, index);
    return true;
}

QVariant ExpectedResponseModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole) return {};
    static const char* const Headers[] = {"+/-", "Acceptance ID", "Mask Data", "Pattern Data", "URIDs"};
    if (orientation == Qt::Horizontal && section >= 0 && section < 5) return tr(Headers[section]);
    // Row headers show the bare section number, counted from 0.
    return section;
}

Qt::ItemFlags ExpectedResponseModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    switch (index.column()) {
        // The tick is switched without an editor, hence checkable but not editable.
        case 0:
            return Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled;
        case 4:
            return Qt::ItemIsSelectable | Qt::ItemIsEnabled;
        default:
            return Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsEnabled;
    }
}
