#include "RuntimeLibrary/RuntimeOptions.h"

#include <getopt.h>

#include "util/StartUp.h"

namespace vorm {

RuntimeOptions ReadRuntimeOptions(const std::vector<std::string>& arguments) {
    RuntimeOptions options;
    if (arguments.size() < 2) return options;

    std::vector<std::string> texts = arguments;
    std::vector<char*> argv = VormUtil::ArgumentVector(texts);

    static const option longOptions[] = {
        {"help", no_argument, nullptr, 'h'},
        {"waitfordebugger", no_argument, nullptr, 'd'},
        {"develop", no_argument, nullptr, 'n'},
        {"docroot", required_argument, nullptr, 'r'},
        {"logpath", required_argument, nullptr, 'l'},
        {"clearlogs", no_argument, nullptr, 'c'},
        {nullptr, 0, nullptr, 0},
    };
    optind = 0;  // full re-initialisation of the parser
    const int argc = static_cast<int>(texts.size());
    for (;;) {
        const int option = getopt_long(argc, argv.data(), "hdnr:l:c", longOptions, nullptr);
        if (option == -1) break;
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
                options.docRoot = optarg;
                break;
            case 'l':
                options.logPath += optarg;
                break;
            case 'c':
                options.clearLogs = true;
                break;
            default:
                break;  // reported by getopt_long
        }
    }
    return options;
}

std::string RuntimeUsage(const std::string& program) {
    return std::string("\n") + "Ombrel Mobile Runtime" + ": " + RuntimeVersionNumber + " (" + "VURODED" +
           ")\n\nUsage: " + program +
           " [OPTION]...\n\t-h --help\t\tShow this Help\n\t-d --waitfordebugger\tWait for a debugger to be "
           "attached.\n\t-n --develop\t\tEnable development mode. e.g. Clear logs request "
           "ignored.\n\t-r --docroot\t\tConfiguration document location.\n\t-l --logpath\t\tLog files "
           "sub folder.\n\t-c --clearlogs\t\tClear logs on  startup.\n\n";
}

std::string PduOptions(const std::string& docRoot) {
    return docRoot.empty() ? std::string() : "docroot='" + docRoot + "'";
}

}  // namespace vorm
