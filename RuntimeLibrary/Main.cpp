// The sequence runtime VormRuntime: an extension process that serves its requests on standard
// input and output until its input ends.
#include "RuntimeLibrary/RuntimeMain.h"

int main(int argc, char* argv[]) { return vorm::RuntimeMain(argc, argv); }
