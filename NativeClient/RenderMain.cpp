// The program's start-up inside a web process, where the layer's render library runs it.
#include "NativeClient/WinMain.h"

int CefRenderProcessMain(const CefMainArgs& args) { return WinMain(args); }
