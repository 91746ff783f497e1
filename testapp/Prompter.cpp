/*
 * Sends message and input boxes through one replaceable object. Prompter::current() gives the
 * installed prompter or, when the pointer is null, a BoxPrompter made on first use. BoxPrompter
 * opens Qt dialogs, while LogPrompter installs itself on construction, answers without a dialog
 * and puts the former prompter back on destruction.
 */
#include "testapp/Prompter.h"

#include <QInputDialog>

#include <cstdio>

namespace kestrin {

namespace {
Prompter* installed = nullptr;
}  // namespace

void Prompter::warning(QWidget* parent, const QString& title, const QString& text) {
    show(Box{parent, QMessageBox::Warning, title, text, {}, QMessageBox::Ok, QMessageBox::NoButton});
}

Prompter& Prompter::current() {
    static BoxPrompter boxes;
    return installed ? *installed : boxes;
}

void Prompter::install(Prompter* prompter) { installed = prompter; }

QMessageBox::StandardButton BoxPrompter::show(const Box& box) {
    QMessageBox message(box.icon, box.title, box.text, box.buttons, box.parent);
    if (!box.informativeText.isEmpty()) message.setInformativeText(box.informativeText);
    if (box.defaultButton != QMessageBox::NoButton) message.setDefaultButton(box.defaultButton);
    return static_cast<QMessageBox::StandardButton>(message.exec());
}

// previous_ is read before install replaces the pointer; the other way round it would refer to
// this object itself. With nothing installed it holds the address of the static BoxPrompter, so
// the destructor installs that one instead of null.
LogPrompter::LogPrompter() : previous_(&Prompter::current()) { install(this); }

LogPrompter::~LogPrompter() { install(previous_); }

QMessageBox::StandardButton LogPrompter::show(const Box& box) {
    QString line = box.title + ": " + box.text;
    if (!box.informativeText.isEmpty()) line += " " + box.informativeText;
    // simplified() turns line breaks into blanks, so a box text of several lines stays one line of
    // the log.
    const QByteArray text = line.simplified().toUtf8() + '\n';
    std::fputs(text.constData(), stderr);
    if (FILE* log = std::fopen("testapp.log", "a+")) {
        // The line starts on a line of its own: the ComParam trace ends without a line end.
        if (std::fseek(log, -1, SEEK_END) == 0 && std::fgetc(log) != '\n') {
            std::fseek(log, 0, SEEK_END);
            std::fputc('\n', log);
        }
        // A stream opened for update needs a seek between a read and a following write, also when
        // no line end was added.
        std::fseek(log, 0, SEEK_END);
        std::fputs(text.constData(), log);
        std::fclose(log);
    }
    if (box.defaultButton != QMessageBox::NoButton) return box.defaultButton;
    return (box.buttons & QMessageBox::Yes) ? QMessageBox::Yes : QMessageBox::Ok;
}

std::optional<QString> BoxPrompter::getText(QWidget* parent, const QString& title, const QString& label,
                                            const QString& text) {
    bool ok = false;
    const QString answer = QInputDialog::getText(parent, title, label, QLineEdit::Normal, text, &ok);
    if (!ok) return std::nullopt;
    return answer;
}

std::optional<int> BoxPrompter::getInt(QWidget* parent, const QString& title, const QString& label, int value,
                                       int minimum, int maximum) {
    bool ok = false;
    const int answer = QInputDialog::getInt(parent, title, label, value, minimum, maximum, 1, &ok);
    if (!ok) return std::nullopt;
    return answer;
}

}  // namespace kestrin
