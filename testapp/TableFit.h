#pragma once
// Columns of a table of values: each starts at the width of its contents and stays resizable by
// hand (the last one takes the rest); the window grows, within its screen, so that every column
// shows at once.
class QTableView;
class QWidget;

namespace kestrin {

void fitColumns(QTableView* table, QWidget* window);

}  // namespace kestrin
