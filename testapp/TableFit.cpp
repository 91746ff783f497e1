#include "testapp/TableFit.h"

#include <QAbstractItemModel>
#include <QEvent>
#include <QHeaderView>
#include <QLayout>
#include <QPointer>
#include <QScreen>
#include <QScrollBar>
#include <QTableView>
#include <QTimer>
#include <QTreeView>

#include <algorithm>

namespace kestrin {

namespace {

// The column's contents (and its header text), at most the cap.
int fittedWidth(QAbstractItemView* view, const QHeaderView* header, int column, int cap) {
    return std::min(cap, std::max(view->sizeHintForColumn(column), header->sectionSizeHint(column)));
}

// Sizes every column to its fitted width; the sum of them.
int sizeColumns(QTableView* table) {
    QHeaderView* header = table->horizontalHeader();
    const int cap = fittedColumnCap(table);
    int sum = 0;
    for (int c = 0; c < header->count(); ++c) {
        if (header->isSectionHidden(c)) continue;
        const int width = fittedWidth(table, header, c, cap);
        header->resizeSection(c, width);
        sum += width;
    }
    return sum;
}

int screenWidth(const QWidget* window) {
    const QScreen* screen = window->screen();
    return screen ? screen->availableGeometry().width() : window->width();
}

void growToColumns(QTableView* table, QWidget* window) {
    const int columns = sizeColumns(table);
    QLayout* layout = window->layout();
    if (layout) layout->activate();
    const int rowHeader = table->verticalHeader()->isHidden() ? 0 : table->verticalHeader()->sizeHint().width();
    const int wanted = columns + rowHeader + 2 * table->frameWidth() + table->verticalScrollBar()->sizeHint().width();
    const int around = std::max(window->width() - table->width(), 0);  // margins and frames outside the table
    const int width = std::min(std::max(window->width(), wanted + around), screenWidth(window));
    if (width > window->width()) window->resize(width, window->height());
    if (!layout) return;
    // What the layout gave the table once the window has its width: the viewport must hold every
    // column beside a vertical scroll bar.
    layout->activate();
    const int scrollBar = table->verticalScrollBar()->isVisible() ? 0 : table->verticalScrollBar()->sizeHint().width();
    const int missing = columns + scrollBar - table->viewport()->width();
    if (missing > 0) window->resize(std::min(window->width() + missing, screenWidth(window)), window->height());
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

// Grows one column of a tree to its contents after rows arrived or opened, once per turn of the
// event loop (a burst of results is measured once).
class FitAsRowsArrive : public QObject {
public:
    FitAsRowsArrive(QTreeView* tree, int column) : QObject(tree), tree_(tree), column_(column) {
        timer_.setSingleShot(true);
        timer_.setInterval(0);
        connect(&timer_, &QTimer::timeout, this, &FitAsRowsArrive::fit);
        const auto later = [this] { timer_.start(); };
        if (QAbstractItemModel* model = tree->model()) {
            connect(model, &QAbstractItemModel::rowsInserted, this, later);
            connect(model, &QAbstractItemModel::modelReset, this, later);
            connect(model, &QAbstractItemModel::layoutChanged, this, later);
        }
        connect(tree, &QTreeView::expanded, this, later);
        timer_.start();
    }

private:
    void fit() {
        QHeaderView* header = tree_->header();
        if (column_ >= header->count()) return;
        const int fitted = fittedWidth(tree_, header, column_, fittedColumnCap(tree_));
        if (fitted > header->sectionSize(column_)) header->resizeSection(column_, fitted);
    }

    QTreeView* tree_;
    const int column_;
    QTimer timer_;
};

}  // namespace

int fittedColumnCap(const QWidget* widget) {
    const QScreen* screen = widget->screen();
    return std::max(screen ? screen->availableGeometry().width() / 3 : 400, 100);
}

void fitColumns(QTableView* table, QWidget* window) {
    QHeaderView* header = table->horizontalHeader();
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setStretchLastSection(true);
    table->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    sizeColumns(table);
    if (window->isVisible())
        growToColumns(table, window);
    else
        window->installEventFilter(new FitOnShow(table, window));
}

void fitColumnAsRowsArrive(QTreeView* tree, int column) {
    QHeaderView* header = tree->header();
    if (column < 0 || column >= header->count()) return;
    header->setSectionResizeMode(column, QHeaderView::Interactive);
    header->setStretchLastSection(false);
    tree->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    new FitAsRowsArrive(tree, column);
}

}  // namespace kestrin
