// Kestrin: the D-PDU API test application.
#include <QApplication>

#include <cstdio>
#include <stdexcept>

#include "testapp/TestApp.h"
#include "util/QtStart.h"

int main(int argc, char** argv) {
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
