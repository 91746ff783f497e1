// The customer native extension KydExtension: an extension process that serves the web page's
// native methods on its standard input and output until its input ends.
#include "KydExtension/KydMain.h"

#ifdef KYD_TRIGGER_WINDOW_SECONDS
// Test-only build: a short "-t" window and small size switches of the flashware paths.
int main(int argc, char* argv[]) {
    return kyd::KydMain(argc, argv, std::chrono::seconds(KYD_TRIGGER_WINDOW_SECONDS),
                        kyd::FlashwareSizeSwitches{KYD_SIZE_SWITCH_BYTES, KYD_SIZE_SWITCH_BYTES});
}
#else
int main(int argc, char* argv[]) { return kyd::KydMain(argc, argv); }
#endif
