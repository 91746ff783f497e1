#pragma once
// The window of Mirelo: the debug table alone in a grid layout. Building it installs
// DebugLevelEditor as the process-wide editor of text cells (every item view of the process).
#include <QWidget>

class DebugTable;

class Window : public QWidget {
    Q_OBJECT

public:
    Window();
    DebugTable* table() const { return table_; }

private:
    DebugTable* table_;
};
