#pragma once
// Test piece: a Prompter that records every box and input box and answers from queues; installed
// for its lifetime. An unexpected input box (empty queue) answers "cancelled".
#include <QString>

#include <deque>
#include <optional>
#include <vector>

#include "testapp/Prompter.h"

namespace vormtest {

class ScriptedPrompter : public kestrin::Prompter {
public:
    struct Asked {
        QString kind;  // "box", "text" or "int"
        QString title;
        QString text;  // the box's text or the input's label
        QString informativeText;
    };

    ScriptedPrompter() { install(this); }
    ~ScriptedPrompter() override { install(nullptr); }

    QMessageBox::StandardButton show(const kestrin::Box& box) override;
    std::optional<QString> getText(QWidget*, const QString& title, const QString& label, const QString&) override;
    std::optional<int> getInt(QWidget*, const QString& title, const QString& label, int, int, int) override;

    std::deque<QMessageBox::StandardButton> buttons;  // answers to boxes; empty: the first button
    std::deque<QString> texts;                        // a null text answers "cancelled"
    std::deque<std::optional<int>> ints;
    std::vector<Asked> asked;
};

}  // namespace vormtest
