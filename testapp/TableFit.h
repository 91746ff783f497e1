#pragma once
// Columns of a table of values: each starts at the width of its contents, but at most about a
// third of the screen (the models give a cut value whole as its tool tip), and stays resizable by
// hand; the view scrolls sideways when the columns are wider than it.
class QTableView;
class QTreeView;
class QWidget;

namespace kestrin {

// The widest a column fitted to its contents gets: a third of the widget's screen.
int fittedColumnCap(const QWidget* widget);

// The last column takes the rest; the window grows, within its screen, so that every column shows
// at once: when it is first shown, or at once when it is visible.
void fitColumns(QTableView* table, QWidget* window);

// A column of a tree (its model set) whose rows arrive over time: it grows to its contents, up to
// the cap, as rows come or open, and is never made narrower than the user left it; the tree no
// longer stretches its last column over the rest.
void fitColumnAsRowsArrive(QTreeView* tree, int column);

}  // namespace kestrin
