#pragma once
// The results of one link as a tree: one row per result in arrival order, each with nine detail
// rows; two columns. Rows are only ever added. Read-only; window thread only.
#include <QAbstractItemModel>

#include <memory>
#include <vector>

#include "testapp/ResultEntry.h"

class CLLDataModel : public QAbstractItemModel {
    Q_OBJECT

public:
    explicit CLLDataModel(QObject* parent = nullptr);
    ~CLLDataModel() override;

    // Appends one result row at the end, copying the result (the item may go right after).
    void addResult(const PDU_EVENT_ITEM& item, const PDU_RESULT_DATA* result);

    // While a ResultBatch lives, added results are held back and appended as one insertion per
    // model when the outermost batch ends, so that views and proxy models take a burst at once.
    class ResultBatch {
    public:
        ResultBatch();
        ~ResultBatch();
        ResultBatch(const ResultBatch&) = delete;
        ResultBatch& operator=(const ResultBatch&) = delete;
    };

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& index) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    ResultNode* resultNode(int row) const;
    ResultNode* detailNode(ResultNode* result, int row) const;

    void appendHeldBack();

    std::vector<std::unique_ptr<ResultEntry>> entries_;
    std::vector<std::unique_ptr<ResultEntry>> heldBack_;  // added during a ResultBatch
    // Result-row nodes by row, made when a row is first asked for.
    mutable std::vector<std::unique_ptr<ResultNode>> nodes_;
};
