#pragma once
// The error events of one link, newest first: time stamp and text. Read-only; window thread only.
#include <QAbstractTableModel>
#include <QString>

#include <cstdint>
#include <vector>

struct EventEntry {
    uint32_t timestamp = 0;
    QString text;
};

class CLLEventsModel : public QAbstractTableModel {
    Q_OBJECT

public:
    explicit CLLEventsModel(QObject* parent = nullptr);
    ~CLLEventsModel() override;

    // Inserts a copy of event as row 0.
    void addEvent(const EventEntry& event);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    std::vector<EventEntry> events_;  // newest first
};
