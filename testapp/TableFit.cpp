#include "testapp/TableFit.h"

#include <QHeaderView>
#include <QLayout>
#include <QScreen>
#include <QScrollBar>
#include <QTableView>

#include <algorithm>

namespace kestrin {

void fitColumns(QTableView* table, QWidget* window) {
    QHeaderView* header = table->horizontalHeader();
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setStretchLastSection(true);
    table->resizeColumnsToContents();
    if (QLayout* layout = window->layout()) layout->activate();
    int columns = 0;
    for (int c = 0; c < header->count(); ++c)
        if (!header->isSectionHidden(c)) columns += header->sectionSize(c);
    const int rowHeader = table->verticalHeader()->isHidden() ? 0 : table->verticalHeader()->sizeHint().width();
    const int wanted = columns + rowHeader + 2 * table->frameWidth() + table->verticalScrollBar()->sizeHint().width();
    const int around = std::max(window->width() - table->width(), 0);  // margins and frames outside the table
    int width = std::max(window->width(), wanted + around);
    if (const QScreen* screen = window->screen()) width = std::min(width, screen->availableGeometry().width());
    if (width > window->width()) window->resize(width, window->height());
}

}  // namespace kestrin
