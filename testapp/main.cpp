// Kestrin: the D-PDU API test application.
#include <QApplication>

#include <cstdio>
#include <stdexcept>

#include "platform/process/Process.h"
#include "testapp/TestApp.h"
#include "util/QtStart.h"

// The window is built inside the try because its constructor throws when no root file is named;
// the message then goes to stderr and the exit code is 1.
int main(int argc, char** argv) {
    vorm::platform::ignoreSigpipe();
    const auto application = VormUtil::openApplication(argc, argv, "Kestrin");
    try {
        TestApp window;
        window.show();
        return application->exec();
    } catch (const std::runtime_error& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
