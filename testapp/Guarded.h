#pragma once
// Runs one step of a window (a dialog's construction, a slot) so that nothing thrown escapes into
// Qt's event loop: a T_PDU_ERROR or another exception shows a warning titled `what` with the
// status name or the exception's text, and the step counts as failed.
#include <QString>

#include <functional>

class QWidget;

namespace kestrin {

// True when step ran to its end.
bool guarded(QWidget* parent, const QString& what, const std::function<void()>& step);

// A receiver for connect that runs (window->*slot)() guarded, titled what.
template <class Window>
auto guardedSlot(Window* window, const char* what, void (Window::*slot)()) {
    return [window, what, slot] { guarded(window, what, [window, slot] { (window->*slot)(); }); };
}

}  // namespace kestrin
