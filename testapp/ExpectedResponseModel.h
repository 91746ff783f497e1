#pragma once
// The expected responses of a new ComPrimitive, five columns: "+/-" (a tick), "Acceptance ID",
// "Mask Data", "Pattern Data" (byte lists as typed) and "URIDs" ("1/3 URIDs": ticked of the link's
// URIDs, each row with its own URIDSelectionModel read when the row was added).
#include <QAbstractTableModel>
#include <QString>

#include <cstdint>
#include <vector>

#include "lib/PDUFunctionTable.h"

class URIDSelectionModel;

// PDU_EXP_RESP_DATA records with the byte and id arrays they point to, owned together.
class ExpectedResponses {
public:
    ExpectedResponses() = default;
    ExpectedResponses(const ExpectedResponses&) = delete;
    ExpectedResponses& operator=(const ExpectedResponses&) = delete;
    UNUM32 count() const { return static_cast<UNUM32>(records_.size()); }
    PDU_EXP_RESP_DATA* data() { return records_.empty() ? nullptr : records_.data(); }

private:
    friend class ExpectedResponseModel;
    std::vector<PDU_EXP_RESP_DATA> records_;
    std::vector<std::vector<uint8_t>> masks_, patterns_;
    std::vector<std::vector<uint32_t>> ids_;
};

class ExpectedResponseModel : public QAbstractTableModel {
    Q_OBJECT

public:
    ExpectedResponseModel(const PDUFunctionTable* functions, uint32_t hMod, uint32_t hCLL, QObject* parent = nullptr);
    ~ExpectedResponseModel() override;

    // Inserts an unticked row with acceptance id 0, no mask and pattern, and the link's URIDs.
    bool insertEntry(int row, const QModelIndex& parent = {});
    bool removeEntry(int row, const QModelIndex& parent = {});
    URIDSelectionModel* urids(int row) const { return rows_[static_cast<std::size_t>(row)].urids; }
    // One record per row: mask and pattern read as byte lists and cut to the shorter.
    void buildResponses(ExpectedResponses& out) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    struct Row {
        bool positive = false;
        uint32_t acceptanceId = 0;
        QString mask;
        QString pattern;
        URIDSelectionModel* urids = nullptr;  // a child of this model
    };
    const PDUFunctionTable* functions_;
    uint32_t hMod_;
    uint32_t hCLL_;
    std::vector<Row> rows_;
};
