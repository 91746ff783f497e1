/*
 * Copies a link's response-id table into three parallel vectors and serves them as a one-column
 * check list. The constructor is the sole reader of the library; afterwards the view reads rows
 * through data() and ticks them through setData(), and selectedIds() collects the result. Entry i
 * of ids_, ticked_ and labels_ describes the same row, so the three must grow together.
 */
#include "testapp/URIDSelectionModel.h"

#include "testapp/HexText.h"

URIDSelectionModel::URIDSelectionModel(const PDUFunctionTable* functions, uint32_t hMod, uint32_t hCLL, QObject* parent)
    : QAbstractTableModel(parent) {
    // Without the function the model stays valid and has no rows.
    if (!functions || !functions->PDUGetUniqueRespIdTable) return;
    PDU_UNIQUE_RESP_ID_TABLE_ITEM* table = nullptr;
    if (functions->PDUGetUniqueRespIdTable(hMod, hCLL, &table) != PDU_STATUS_NOERROR || !table) return;
    // A null pUniqueData ends the loop at once, whatever NumEntries says, and the table is still
    // handed back below.
    for (UNUM32 i = 0; table->pUniqueData && i < table->NumEntries; ++i) {
        const PDU_ECU_UNIQUE_RESP_DATA& entry = table->pUniqueData[i];
        const uint32_t id = entry.UniqueRespIdentifier;
        ids_.push_back(id);
        ticked_.push_back(table->NumEntries == 1);
        labels_.push_back(QString("%1 (%2 ComParams)")
                              .arg(id == PDU_ID_UNDEF ? QString("PDU_ID_UNDEF") : kestrin::hex(id))
                              .arg(entry.NumParamItems));
    }
    // The library owns the table's memory. It goes back after the loop, since entry refers into
    // it; the vectors hold copies.
    if (functions->PDUDestroyItem) functions->PDUDestroyItem(reinterpret_cast<PDU_ITEM*>(table));
}

URIDSelectionModel::~URIDSelectionModel() = default;

int URIDSelectionModel::selectedCount() const {
    return static_cast<int>(std::count(ticked_.begin(), ticked_.end(), true));
}

std::vector<uint32_t> URIDSelectionModel::selectedIds() const {
    std::vector<uint32_t> ids;
    for (std::size_t i = 0; i < ids_.size(); ++i)
        if (ticked_[i]) ids.push_back(ids_[i]);
    return ids;
}

int URIDSelectionModel::rowCount(const QModelIndex& parent) const {
    // Rows have no children, so a valid parent must give 0, as Qt expects of a flat table.
    return parent.isValid() ? 0 : static_cast<int>(ids_.size());
}

int URIDSelectionModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 1; }

QVariant URIDSelectionModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    const auto row = static_cast<std::size_t>(index.row());
    if (role == Qt::CheckStateRole) return ticked_[row] ? Qt::Checked : Qt::Unchecked;
    if (role == Qt::DisplayRole) return labels_[row];
    return {};
}

bool URIDSelectionModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != Qt::CheckStateRole || !index.isValid()) return false;
    // Every state but Unchecked counts as ticked, Qt::PartiallyChecked included.
    ticked_[static_cast<std::size_t>(index.row())] = value.toInt() != Qt::Unchecked;
    emit dataChanged(index, index, {Qt::CheckStateRole});
    return true;
}

QVariant URIDSelectionModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section != 0) return {};
    return tr("Name");
}

Qt::ItemFlags URIDSelectionModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled;
}
