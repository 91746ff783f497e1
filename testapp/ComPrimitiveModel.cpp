/*
 * Keeps the table of a link's ComPrimitives and updates their state by handle. entries_ owns the
 * entries in display order, while byHandle_ points into them so that setStatus() finds one without
 * knowing its row. Both are filled together in addCoP(), and no entry is removed.
 */
#include "testapp/ComPrimitiveModel.h"

#include <algorithm>

#include "lib/PduNames.h"
#include "testapp/HexText.h"

ComPrimitiveModel::ComPrimitiveModel(QObject* parent) : QAbstractTableModel(parent) {}

ComPrimitiveModel::~ComPrimitiveModel() = default;

void ComPrimitiveModel::addCoP(std::unique_ptr<CoPEntry> entry) {
    beginInsertRows({}, 0, 0);
    // The raw pointer must be taken before the move empties entry. It stays valid as the vector
    // grows, since only the unique_ptr moves, not the entry. If a handle comes twice, the newer
    // entry replaces the older one in the hash, and later states reach only the newer row.
    byHandle_.insert(entry->handle, entry.get());
    entries_.insert(entries_.begin(), std::move(entry));
    endInsertRows();
}

// A row outside the table, -1 included, makes at() throw std::out_of_range.
const CoPEntry& ComPrimitiveModel::entryAt(int row) const { return *entries_.at(static_cast<std::size_t>(row)); }

void ComPrimitiveModel::setStatus(uint32_t handle, uint32_t state) {
    CoPEntry* entry = byHandle_.value(handle, nullptr);
    if (!entry) return;
    entry->state = state;
    // The row is searched for each time because inserting at the top shifts the others: an entry
    // added at row 0 is at row 2 after two more.
    const auto found = std::find_if(entries_.begin(), entries_.end(), [&](const auto& e) { return e.get() == entry; });
    const int row = static_cast<int>(found - entries_.begin());
    emit dataChanged(index(row, 0), index(row, 1));
}

int ComPrimitiveModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(entries_.size());
}

int ComPrimitiveModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 2; }

QVariant ComPrimitiveModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || role != Qt::DisplayRole) return {};
    const CoPEntry& entry = entryAt(index.row());
    if (index.column() == 0) return QString::fromStdString(PduNameText(PDUComPrimitiveTypeNames, entry.type));
    return QString::fromStdString(PduNameText(PDUStateNames, entry.state));
}

QVariant ComPrimitiveModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole) return {};
    if (orientation == Qt::Vertical) {
        if (section < 0 || section >= rowCount()) return {};
        return kestrin::hex(entryAt(section).handle);
    }
    if (section == 0) return tr("CoP Type");
    if (section == 1) return tr("Status");
    return {};
}

Qt::ItemFlags ComPrimitiveModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;  // Qt's model contract: no flags off the table
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled;
}
