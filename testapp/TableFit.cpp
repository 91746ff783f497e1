#include "testapp/TableFit.h"

#include <QEvent>
#include <QHeaderView>
#include <QLayout>
#include <QPointer>
#include <QScreen>
#include <QScrollBar>
#include <QTableView>

#include <algorithm>

namespace kestrin {

namespace {

void growToColumns(QTableView* table, QWidget* window) {
    table->resizeColumnsToContents();
    if (QLayout* layout = window->layout()) layout->activate();
    const QHeaderView* header = table->horizontalHeader();
    int columns = 0;
    for (int c = 0; c < header->count(); ++c)
        if (!header->isSectionHidden(c)) columns += std::max(header->sectionSize(c), header->sectionSizeHint(c));
    const int rowHeader = table->verticalHeader()->isHidden() ? 0 : table->verticalHeader()->width();
    const int wanted = columns + rowHeader + 2 * table->frameWidth() + table->verticalScrollBar()->sizeHint().width();
    const int around = std::max(window->width() - table->width(), 0);  // margins and frames outside the table
    int width = std::max(window->width(), wanted + around);
    if (const QScreen* screen = window->screen()) width = std::min(width, screen->availableGeometry().width());
    if (width > window->width()) window->resize(width, window->height());
}

// Sizes the window when it is first shown, with the style's fonts and the table's final rows.
class FitOnShow : public QObject {
public:
    FitOnShow(QTableView* table, QWidget* window) : QObject(window), table_(table) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && table_) {
            auto* window = static_cast<QWidget*>(watched);
            window->removeEventFilter(this);
            growToColumns(table_, window);
            deleteLater();
        }
        return false;
    }

private:
    QPointer<QTableView> table_;
};

}  // namespace

void fitColumns(QTableView* table, QWidget* window) {
    QHeaderView* header = table->horizontalHeader();
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setStretchLastSection(true);
    table->resizeColumnsToContents();
    if (window->isVisible())
        growToColumns(table, window);
    else
        window->installEventFilter(new FitOnShow(table, window));
}

}  // namespace kestrin
