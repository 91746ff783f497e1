// Kestrin: the D-PDU API test application.
#include <QApplication>

#include <cstdio>
#include <stdexcept>

#include "testapp/TestApp.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    try {
        TestApp window;
        window.show();
        return application.exec();
    } catch (const std::runtime_error& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
