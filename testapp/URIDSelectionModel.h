#pragma once
// The URIDs of a link's unique-response-id table as check boxes, in the implementation's order,
// as the table was when the model was made: "0x10 (3 ComParams)", "PDU_ID_UNDEF (0 ComParams)".
// A table with exactly one entry starts with it ticked.
#include <QAbstractTableModel>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

#include "lib/PDUFunctionTable.h"

class URIDSelectionModel : public QAbstractTableModel {
    Q_OBJECT

public:
    // Reads the table with PDUGetUniqueRespIdTable; a failed read gives no rows.
    URIDSelectionModel(const PDUFunctionTable* functions, uint32_t hMod, uint32_t hCLL, QObject* parent = nullptr);
    ~URIDSelectionModel() override;

    int selectedCount() const;
    // The ticked URIDs in row order.
    std::vector<uint32_t> selectedIds() const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::CheckStateRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    std::vector<uint32_t> ids_;
    std::vector<bool> ticked_;
    std::vector<QString> labels_;
};
