// The customer native extension KydExtension: an extension process that serves the web page's
// native methods on its standard input and output until its input ends.
#include "KydExtension/KydMain.h"

#ifdef KYD_TRIGGER_WINDOW_SECONDS
int main(int argc, char* argv[]) { return kyd::KydMain(argc, argv, std::chrono::seconds(KYD_TRIGGER_WINDOW_SECONDS)); }
#else
int main(int argc, char* argv[]) { return kyd::KydMain(argc, argv); }
#endif
