#pragma once
// The table of Mirelo: row i is debug subsystem i (0 to 18); column 0 its name (neither
// selectable nor editable), column 1 its level tag from the mapped level table, editable, with
// the row number under Qt::UserRole. A committed Level cell stores its level into the table at
// once. The table follows the file: levels that other processes write, and a file put in place of
// the one mapped, show within RefreshInterval.
#include <QTableWidget>

class DebugTable : public QTableWidget {
    Q_OBJECT

public:
    explicit DebugTable(QWidget* parent = nullptr);
    // Room for every row and both columns, so that the window opens showing all subsystems.
    QSize sizeHint() const override;
    static constexpr int RefreshInterval = 200;  // milliseconds

public slots:
    // Shows the levels the level file holds now; stores nothing.
    void refresh();

private slots:
    // Stores the level named by the item's text for the item's subsystem.
    void onItemChanged(QTableWidgetItem* item);

private:
    bool refreshing_ = false;
};
