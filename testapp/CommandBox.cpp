/*
 * Keeps a closed combo box from choosing an entry through the wheel or the keyboard, by an event
 * filter that swallows such events before the box sees them.
 */
#include "testapp/CommandBox.h"

#include <QComboBox>
#include <QEvent>
#include <QKeyEvent>
#include <QWheelEvent>

namespace kestrin {

namespace {

// Belongs to the box as its child, so it lives as long as the box. Returning true ends the event
// here; false lets the box handle it as usual.
class PassingInput : public QObject {
public:
    explicit PassingInput(QComboBox* box) : QObject(box), box_(box) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != box_) return false;
        if (event->type() == QEvent::Wheel) {
            event->ignore();  // the surrounding view may scroll
            return true;
        }
        if (event->type() != QEvent::KeyPress) return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        switch (key->key()) {
            case Qt::Key_Up:
            case Qt::Key_PageUp:
            case Qt::Key_PageDown:
            case Qt::Key_Home:
            case Qt::Key_End:
                return true;
            case Qt::Key_Down:
                return !(key->modifiers() & Qt::AltModifier);  // Alt+Down opens the list
            // Needs its own case, as a space is printable and the default branch would swallow it.
            case Qt::Key_Space:
                return false;
            default:
                // A letter selects by keyboard search and would run the entry found.
                return !key->text().isEmpty() && key->text().at(0).isPrint();
        }
    }

private:
    QComboBox* box_;
};

}  // namespace

void makeCommandBox(QComboBox* box) {
    // StrongFocus takes focus by Tab and click but not by the wheel.
    box->setFocusPolicy(Qt::StrongFocus);
    box->installEventFilter(new PassingInput(box));
}

}  // namespace kestrin
