#pragma once
// A combo box used as a command menu: its command runs only on an explicit choice from the open
// list (QComboBox::activated). Qt also emits activated for a wheel notch over the closed box and
// for arrow, paging and letter keys while it is closed, so the box takes none of these: a
// command never runs from a wheel or a key passing over it. Space, F4 and Alt+Down still open
// the list.
class QComboBox;

namespace kestrin {

void makeCommandBox(QComboBox* box);

}  // namespace kestrin
