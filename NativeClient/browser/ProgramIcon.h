#pragma once
// The program's icon: four images of one design, 16, 32, 48 and 256 pixels square.
#include <vector>

#include "platform/cef/CefWindow.h"

const std::vector<CefWindow::IconImage>& ProgramIcon();
