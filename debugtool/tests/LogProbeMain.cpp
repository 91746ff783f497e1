// A D-PDU tool in miniature for the tests: for every line read from standard input it runs one
// COMMS DEBUG2 log statement with that line, then answers "ok" on standard output.
#include <iostream>
#include <string>

#include "lib/CLog.h"

int main() {
    for (std::string line; std::getline(std::cin, line);) {
        CLOG_FILE(CLog::DEBUG2, CLog::COMMS) << line;
        std::cout << "ok" << std::endl;
    }
    return 0;
}
