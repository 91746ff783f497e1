#pragma once
// The results of one ComPrimitive handle: a proxy of a link's CLLDataModel that keeps the result
// rows whose title begins with "0x<handle> @" (so handle 0x1 keeps 0x1 and drops 0x1a), each with
// all nine detail rows. Without a filter every row stays, in arrival order.
#include <QSortFilterProxyModel>
#include <QString>

#include <cstdint>

class CLLDataFilterModel : public QSortFilterProxyModel {
    Q_OBJECT

public:
    explicit CLLDataFilterModel(QObject* parent = nullptr);
    ~CLLDataFilterModel() override;

    // on: keep only the results of handle; off: keep everything. Re-applies the filter.
    void setCoPFilter(bool on, uint32_t handle);
    const QString& filterText() const { return filter_; }

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

private:
    QString filter_;  // null while no filter is set
};
