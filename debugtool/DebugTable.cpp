#include "debugtool/DebugTable.h"

#include <QCoreApplication>
#include <QHeaderView>

#include "debugtool/LevelTable.h"
#include "lib/CLog.h"

DebugTable::DebugTable(QWidget* parent) : QTableWidget(CLog::SubsystemCount, 2, parent) {
    setObjectName("DebugTable");
    setHorizontalHeaderLabels(
        {QCoreApplication::translate("Window", "SubSystem"), QCoreApplication::translate("Window", "Level")});
    verticalHeader()->hide();
    const bool mapped = CLog::LevelsAvailable();
    for (int row = 0; row < CLog::SubsystemCount; ++row) {
        auto* name = new QTableWidgetItem(QString::fromStdString(CLog::SubsystemName(row)));
        name->setFlags(Qt::ItemIsEnabled);
        setItem(row, 0, name);
        const int level = mapped ? CLog::GetLevel(row) : static_cast<int>(CLog::WARN);
        auto* cell = new QTableWidgetItem(QString::fromStdString(CLog::LevelName(level)));
        cell->setData(Qt::UserRole, row);
        setItem(row, 1, cell);
    }
    horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    horizontalHeader()->setStretchLastSection(true);
    // Connected after the items are in place, so building the table writes nothing.
    connect(this, &QTableWidget::itemChanged, this, &DebugTable::onItemChanged);
}

void DebugTable::onItemChanged(QTableWidgetItem* item) {
    const std::string text = item->text().toStdString();
    const int subsystem = item->data(Qt::UserRole).toInt();
    mirelo::storeLevel(subsystem, CLog::LevelFromName(text));
}
