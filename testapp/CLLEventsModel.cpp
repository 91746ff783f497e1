/*
 * Serves a link's events to a table view as two columns of text, straight from a vector kept in
 * display order. addEvent is the only change, and it puts the new event before all others.
 */
#include "testapp/CLLEventsModel.h"

CLLEventsModel::CLLEventsModel(QObject* parent) : QAbstractTableModel(parent) {}

CLLEventsModel::~CLLEventsModel() = default;

void CLLEventsModel::addEvent(const EventEntry& event) {
    // The rows already there move down by one, so a plain row number kept from before now names
    // another event.
    beginInsertRows({}, 0, 0);
    events_.insert(events_.begin(), event);
    endInsertRows();
}

int CLLEventsModel::rowCount(const QModelIndex& parent) const {
    // A flat table has no rows beneath its cells, hence 0 for a valid parent.
    return parent.isValid() ? 0 : static_cast<int>(events_.size());
}

int CLLEventsModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 2; }

QVariant CLLEventsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || role != Qt::DisplayRole) return {};
    // No range check here: the index must come from this model.
    const EventEntry& event = events_[static_cast<std::size_t>(index.row())];
    if (index.column() == 0) return event.timestamp;
    return event.text;
}

QVariant CLLEventsModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    if (section == 0) return tr("Timestamp");
    if (section == 1) return tr("Event");
    return {};
}

Qt::ItemFlags CLLEventsModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;  // Qt's model contract: no flags off the table
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled;
}
