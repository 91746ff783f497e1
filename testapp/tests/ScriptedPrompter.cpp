/*
 * Answers the program's message boxes and input boxes without showing them. Each request is first
 * recorded in asked and then answered from the front of its queue.
 */
#include "testapp/tests/ScriptedPrompter.h"

namespace vormtest {

QMessageBox::StandardButton ScriptedPrompter::show(const kestrin::Box& box) {
    asked.push_back({"box", box.title, box.text, box.informativeText});
    if (buttons.empty()) {
        // With no queued answer the lowest offered button bit wins: of Yes (0x4000) and No
        // (0x10000) it is Yes.
        for (int bit = 1; bit; bit <<= 1)
            if (box.buttons & bit) return static_cast<QMessageBox::StandardButton>(bit);
        return QMessageBox::NoButton;
    }
    const auto answer = buttons.front();
    buttons.pop_front();
    return answer;
}

std::optional<QString> ScriptedPrompter::getText(QWidget*, const QString& title, const QString& label, const QString&) {
    asked.push_back({"text", title, label, {}});
    if (texts.empty()) return std::nullopt;
    const QString answer = texts.front();
    texts.pop_front();
    // A null QString cancels, while an empty one that is not null is handed back as typed text.
    if (answer.isNull()) return std::nullopt;
    return answer;
}

std::optional<int> ScriptedPrompter::getInt(QWidget*, const QString& title, const QString& label, int, int, int) {
    asked.push_back({"int", title, label, {}});
    if (ints.empty()) return std::nullopt;
    auto answer = ints.front();
    ints.pop_front();
    return answer;
}

}  // namespace vormtest
