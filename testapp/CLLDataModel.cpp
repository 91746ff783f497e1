/*
 * Presents a growing list of results to Qt views as a two-level tree. entries_ owns the results,
 * and nodes_ holds one slot per result for the node that an index points to, so both vectors must
 * grow together. Nodes are made on demand by index, and parent, rowCount and data read them back
 * from the index. While a batch is open, addResult puts results aside, and the end of the
 * outermost batch inserts them with a single notification.
 */
#include "testapp/CLLDataModel.h"

#include "testapp/ResultText.h"

#include <QPointer>

using kestrin::ResultDetailRows;

namespace {

// Shared by all models: an open batch holds back the results of every one of them.
int batchDepth = 0;                              // window thread only
std::vector<QPointer<CLLDataModel>> heldBackIn;  // models holding results back

}  // namespace

CLLDataModel::ResultBatch::ResultBatch() { ++batchDepth; }

CLLDataModel::ResultBatch::~ResultBatch() {
    // An inner batch ends without effect; only the last one out delivers.
    if (--batchDepth > 0) return;
    // The list is taken over before any insertion, so a batch that starts while views react fills
    // a fresh list and not the one being walked.
    auto models = std::move(heldBackIn);
    heldBackIn.clear();
    // The QPointer turns null when a model is destroyed during the batch, and such a model is
    // skipped.
    for (const auto& model : models)
        if (model) model->appendHeldBack();
}

void CLLDataModel::appendHeldBack() {
    if (heldBack_.empty()) return;
    const int first = static_cast<int>(entries_.size());
    // Qt wants the last row inclusive: with 5 rows present and 3 held back, the new ones are 5 to
    // 7.
    beginInsertRows({}, first, first + static_cast<int>(heldBack_.size()) - 1);
    for (auto& entry : heldBack_) {
        entries_.push_back(std::move(entry));
        // An empty slot keeps nodes_ as long as entries_; resultNode fills it later.
        nodes_.emplace_back();
    }
    heldBack_.clear();
    endInsertRows();
}

CLLDataModel::CLLDataModel(QObject* parent) : QAbstractItemModel(parent) {}

CLLDataModel::~CLLDataModel() = default;

void CLLDataModel::addResult(const PDU_EVENT_ITEM& item, const PDU_RESULT_DATA* result) {
    static const PDU_RESULT_DATA Empty{};
    if (batchDepth > 0) {
        // Only the first held result registers the model, so it appears once in the list for each
        // batch.
        if (heldBack_.empty()) heldBackIn.emplace_back(this);
        heldBack_.push_back(std::make_unique<ResultEntry>(item, result ? *result : Empty));
        return;
    }
    const int row = static_cast<int>(entries_.size());
    beginInsertRows({}, row, row);
    entries_.push_back(std::make_unique<ResultEntry>(item, result ? *result : Empty));
    nodes_.emplace_back();
    endInsertRows();
}

ResultNode* CLLDataModel::resultNode(int row) const {
    auto& node = nodes_[static_cast<std::size_t>(row)];
    // Indexes keep the node's raw address. It stays valid as nodes_ grows, because growth moves
    // the owning pointers and not the nodes.
    if (!node) node = std::make_unique<ResultNode>(entries_[static_cast<std::size_t>(row)].get(), nullptr, row);
    return node.get();
}

ResultNode* CLLDataModel::detailNode(ResultNode* result, int row) const {
    // All detail nodes are made at the first request, so a non-empty list is complete.
    if (result->children.empty())
        for (int i = 0; i < ResultDetailRows; ++i)
            result->children.push_back(std::make_unique<ResultNode>(result->entry, result, i));
    return result->children[static_cast<std::size_t>(row)].get();
}

QModelIndex CLLDataModel::index(int row, int column, const QModelIndex& parent) const {
    // Checks against rowCount and columnCount, so a detail row, which has no rows, is refused as a
    // parent. Past this line a valid parent is a result row.
    if (!hasIndex(row, column, parent)) return {};
    if (!parent.isValid()) return createIndex(row, column, resultNode(row));
    auto* result = static_cast<ResultNode*>(parent.internalPointer());
    return createIndex(row, column, detailNode(result, row));
}

QModelIndex CLLDataModel::parent(const QModelIndex& index) const {
    if (!index.isValid()) return {};
    const ResultNode* node = static_cast<ResultNode*>(index.internalPointer());
    if (!node->parent) return {};
    // Column 0, because only the first column carries children.
    return createIndex(node->parent->row, 0, node->parent);
}

int CLLDataModel::rowCount(const QModelIndex& parent) const {
    if (!parent.isValid()) return static_cast<int>(entries_.size());
    if (parent.column() > 0) return 0;
    const ResultNode* node = static_cast<ResultNode*>(parent.internalPointer());
    return node->parent ? 0 : ResultDetailRows;
}

int CLLDataModel::columnCount(const QModelIndex&) const { return 2; }

QVariant CLLDataModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    // The data column may show a value cut: its tool tip shows it in lines, as much as fits a
    // screen (the whole value is copied from the tree).
    if (role == Qt::ToolTipRole)
        return index.column() == 1 ? kestrin::toolTipText(data(index, Qt::DisplayRole).toString()) : QVariant();
    if (role != Qt::DisplayRole) return {};
    const ResultNode* node = static_cast<ResultNode*>(index.internalPointer());
    const ResultEntry& entry = *node->entry;
    if (!node->parent) {
        if (index.column() == 0) return kestrin::resultTitle(entry);
        // A result row shows the value of its first detail row in the data column, so it tells
        // something while collapsed.
        return kestrin::detailValue(entry, 0);
    }
    const int row = index.row();
    if (index.column() == 0) return kestrin::detailLabel(row);
    // These four rows return the entry's fields directly; the others take their value from
    // detailValue.
    switch (row) {
        case 2:
            return entry.uniqueRespIdentifier;
        case 3:
            return entry.acceptanceId;
        case 5:
            return entry.txMsgDoneTimestamp;
        case 6:
            return entry.startMsgTimestamp;
        default:
            return kestrin::detailValue(entry, row);
    }
}

QVariant CLLDataModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    if (section == 0) return tr("hCoP");
    if (section == 1) return tr("Data");
    return {};
}

Qt::ItemFlags CLLDataModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled;
}
