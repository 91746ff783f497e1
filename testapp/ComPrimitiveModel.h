#pragma once
// The ComPrimitives started on one link, newest first, with their type and last state; rows stay
// after a ComPrimitive has finished. Read-only; window thread only.
#include <QAbstractTableModel>
#include <QHash>

#include <cstdint>
#include <memory>
#include <vector>

#include "testapp/CoPEntry.h"

class ComPrimitiveModel : public QAbstractTableModel {
    Q_OBJECT

public:
    explicit ComPrimitiveModel(QObject* parent = nullptr);
    ~ComPrimitiveModel() override;

    // Inserts entry as row 0 and takes it over.
    void addCoP(std::unique_ptr<CoPEntry> entry);
    // The entry shown in row (which must exist).
    const CoPEntry& entryAt(int row) const;
    // Stores state for handle and signals the change of that row; an unknown handle is ignored.
    void setStatus(uint32_t handle, uint32_t state);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    std::vector<std::unique_ptr<CoPEntry>> entries_;  // newest first
    QHash<uint32_t, CoPEntry*> byHandle_;
};
