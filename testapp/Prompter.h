#pragma once
// Every warning, question and input box of the test application goes through one Prompter: the
// program shows QMessageBox and QInputDialog; tests install a scripted one that records what was
// asked and answers from a queue, so no test waits on a modal box.
#include <QMessageBox>
#include <QString>

#include <optional>

class QWidget;

namespace kestrin {

// One message box: icon, title, text, optional informative text and its buttons.
struct Box {
    QWidget* parent = nullptr;
    QMessageBox::Icon icon = QMessageBox::Warning;
    QString title;
    QString text;
    QString informativeText;
    QMessageBox::StandardButtons buttons = QMessageBox::Ok;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
};

class Prompter {
public:
    virtual ~Prompter() = default;
    // Shows the box modally; the button pressed (NoButton when it was closed otherwise).
    virtual QMessageBox::StandardButton show(const Box& box) = 0;
    // A text input box; nothing when cancelled.
    virtual std::optional<QString> getText(QWidget* parent, const QString& title, const QString& label,
                                           const QString& text = {}) = 0;
    // A number input box; nothing when cancelled.
    virtual std::optional<int> getInt(QWidget* parent, const QString& title, const QString& label, int value,
                                      int minimum, int maximum) = 0;

    // A warning with one OK button.
    void warning(QWidget* parent, const QString& title, const QString& text);

    // The process's prompter: the installed one, else the one showing real boxes.
    static Prompter& current();
    // Installs prompter (not owned) for every later box; null restores the real boxes.
    static void install(Prompter* prompter);
};

// The real boxes: QMessageBox and QInputDialog.
class BoxPrompter : public Prompter {
public:
    QMessageBox::StandardButton show(const Box& box) override;
    std::optional<QString> getText(QWidget* parent, const QString& title, const QString& label,
                                   const QString& text) override;
    std::optional<int> getInt(QWidget* parent, const QString& title, const QString& label, int value, int minimum,
                              int maximum) override;
};

// While the window is torn down no box can be seen: a warning becomes one line in "testapp.log"
// (appended, in the working folder) and on standard error; a question takes its default button
// (else Yes, else OK) and an input box is cancelled. Installed for its lifetime.
class LogPrompter : public Prompter {
public:
    LogPrompter();
    ~LogPrompter() override;
    LogPrompter(const LogPrompter&) = delete;
    LogPrompter& operator=(const LogPrompter&) = delete;

    QMessageBox::StandardButton show(const Box& box) override;
    std::optional<QString> getText(QWidget*, const QString&, const QString&, const QString&) override {
        return std::nullopt;
    }
    std::optional<int> getInt(QWidget*, const QString&, const QString&, int, int, int) override {
        return std::nullopt;
    }

private:
    Prompter* previous_;
};

}  // namespace kestrin
