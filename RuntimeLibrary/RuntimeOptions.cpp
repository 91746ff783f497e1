/*
 * Turns command line arguments into RuntimeOptions and builds two texts from settings: the usage
 * message and the PDU option string.
 */
#include "RuntimeLibrary/RuntimeOptions.h"

#include "util/StartUp.h"

namespace vorm {

RuntimeOptions ReadRuntimeOptions(const std::vector<std::string>& arguments) {
    // Each long name yields the letter of its short form, so one switch serves both. The row of
    // nulls ends the table for getopt_long.
    static const option longOptions[] = {
        {"help", no_argument, nullptr, 'h'},
        {"waitfordebugger", no_argument, nullptr, 'd'},
        {"develop", no_argument, nullptr, 'n'},
        {"docroot", required_argument, nullptr, 'r'},
        {"logpath", required_argument, nullptr, 'l'},
        {"clearlogs", no_argument, nullptr, 'c'},
        {nullptr, 0, nullptr, 0},
    };
    RuntimeOptions options;
    // A colon marks a letter that takes a value, here r and l. This string must agree with the
    // required_argument rows above, and the callback runs once per option found.
    VormUtil::ReadOptions(arguments, "hdnr:l:c", longOptions, [&](int option, const char* value) {
        switch (option) {
            case 'h':
                options.help = true;
                break;
            case 'd':
                options.waitForDebugger = true;
                break;
            case 'n':
                options.develop = true;
                break;
            case 'r':
                options.docRoot = value;
                break;
            case 'l':
                // Appends where docRoot is replaced: "-r a -r b" leaves "b", while "-l a -l b"
                // adds "ab" to the starting logPath.
                options.logPath += value;
                break;
            case 'c':
                options.clearLogs = true;
                break;
            default:
                break;  // reported by getopt_long
        }
    });
    return options;
}

std::string RuntimeUsage(const std::string& program) {
    // The first literal is wrapped in std::string because two plain literals cannot be joined with
    // +.
    return std::string("\n") + "Ombrel Mobile Runtime" + ": " + RuntimeVersionNumber + " (" + "VURODED" +
           ")\n\nUsage: " + program +
           " [OPTION]...\n\t-h --help\t\tShow this Help\n\t-d --waitfordebugger\tWait for a debugger to be "
           "attached.\n\t-n --develop\t\tEnable development mode. e.g. Clear logs request "
           "ignored.\n\t-r --docroot\t\tConfiguration document location.\n\t-l --logpath\t\tLog files "
           "sub folder.\n\t-c --clearlogs\t\tClear logs on  startup.\n\n";
}

std::string PduOptions(const std::string& docRoot) {
    // A docRoot of /srv/cfg gives docroot='/srv/cfg'; an empty one gives no option at all, rather
    // than an empty pair of quotes.
    return docRoot.empty() ? std::string() : "docroot='" + docRoot + "'";
}

}  // namespace vorm
