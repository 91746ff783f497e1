/*
 * Narrows a link's results to one handle by comparing the start of each title with the handle's
 * text.
 */
#include "testapp/CLLDataFilterModel.h"

#include "testapp/HexText.h"

CLLDataFilterModel::CLLDataFilterModel(QObject* parent) : QSortFilterProxyModel(parent) { setDynamicSortFilter(true); }

CLLDataFilterModel::~CLLDataFilterModel() = default;

void CLLDataFilterModel::setCoPFilter(bool on, uint32_t handle) {
    filter_ = on ? kestrin::hex(handle) + " @" : QString();
    invalidateFilter();
}

bool CLLDataFilterModel::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const {
    // Detail rows pass unchecked, since they can show only under an accepted result row.
    if (filter_.isNull() || sourceParent.isValid()) return true;
    const QModelIndex title = sourceModel()->index(sourceRow, 0, sourceParent);
    return sourceModel()->data(title, Qt::DisplayRole).toString().startsWith(filter_, Qt::CaseSensitive);
}
