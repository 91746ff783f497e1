/*
 * Shows one row per subsystem and moves levels both ways between the cells and the mapped level
 * table. A timer calls refresh, which reads the table into the cells; an edit raises itemChanged,
 * whose handler hands the level to storeLevel. Cells rewritten by refresh raise the same signal,
 * so refreshing_ tells the two apart.
 */
#include "debugtool/DebugTable.h"

#include <QCoreApplication>
#include <QHeaderView>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>

#include "debugtool/DebugLevelEditor.h"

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
    auto* timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, &DebugTable::refresh);
    timer->start(RefreshInterval);
}

void DebugTable::refresh() {
    const bool mapped = CLog::LevelsAvailable();
    // setText raises itemChanged before it returns. The flag keeps onItemChanged from writing back
    // what was just read, so an entry shown as "Invalid Level" stays in the file as it is.
    refreshing_ = true;
    for (int row = 0; row < CLog::SubsystemCount; ++row) {
        const int level = mapped ? CLog::GetLevel(row) : static_cast<int>(CLog::WARN);
        const QString shown = QString::fromStdString(CLog::LevelName(level));
        if (item(row, 1)->text() != shown) item(row, 1)->setText(shown);
    }
    refreshing_ = false;
}

QSize DebugTable::sizeHint() const {
    const int frame = 2 * frameWidth();
    // The Level column also fits the chooser that edits it.
    const int level =
        std::max({sizeHintForColumn(1), horizontalHeader()->sectionSizeHint(1),
                  horizontalHeader()->defaultSectionSize(), DebugLevelEditor(nullptr).sizeHint().width()});
    const int name = std::max(sizeHintForColumn(0), horizontalHeader()->sectionSizeHint(0));
    const int width = frame + name + level + verticalScrollBar()->sizeHint().width();
    // The vertical header is hidden, but its length is still the sum of the row heights.
    const int height = frame + horizontalHeader()->sizeHint().height() + verticalHeader()->length();
    return {width, height};
}

void DebugTable::onItemChanged(QTableWidgetItem* item) {
    if (refreshing_) return;
    const std::string text = item->text().toStdString();
    // A name cell carries no row number and would count as row 0; it is not editable, so a user's
    // edits come from Level cells alone.
    const int subsystem = item->data(Qt::UserRole).toInt();
    mirelo::storeLevel(subsystem, CLog::LevelFromName(text));
}
