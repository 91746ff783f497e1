// VormNativeClient: the web client's program (browser process).
#include "NativeClient/WinMain.h"

int main(int argc, char** argv) { return WinMain(CefMainArgs(argc, argv)); }
