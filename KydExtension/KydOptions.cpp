/*
 * Turns the argument list into a KydOptions record and builds the help text. The flags are set
 * independently of each other, so one command line can ask for several things at once.
 */
#include "KydExtension/KydOptions.h"

#include "util/StartUp.h"

namespace kyd {

KydOptions ReadKydOptions(const std::vector<std::string>& arguments) {
    static const option longOptions[] = {
        {"help", no_argument, nullptr, 'h'},
        {"docroot", required_argument, nullptr, 'r'},
        {"logpath", required_argument, nullptr, 'l'},
        {"nurvVersions", required_argument, nullptr, 'v'},
        {"nurvTriggerSwitchs", required_argument, nullptr, 't'},
        {nullptr, 0, nullptr, 0},
    };
    KydOptions options;
    // The short string and longOptions must agree: a letter followed by a colon takes a value, as
    // required_argument does.
    VormUtil::ReadOptions(arguments, "hr:l:v:t:", longOptions, [&](int option, const char* value) {
        switch (option) {
            case 'r':
                options.docRoot = value;
                break;
            case 'l':
                // Appended without a separator: "-l a -l b" gives "ab".
                options.logPath += value;
                break;
            case 'v':
                options.vciSerial = value;
                options.report = true;
                break;
            case 't':
                // Shares vciSerial with "-v": "-v 11 -t 22" leaves "22" for both, with report and
                // triggerAtStart set.
                options.vciSerial = value;
                options.triggerAtStart = true;
                break;
            default:
                options.usage = true;
                break;  // "-h", or reported by getopt_long
        }
    });
    return options;
}

std::string KydUsage(const std::string& program) {
    return "\nOmbrel Kyd Extension\n\nUsage: " + program +
           " [OPTION]...\n\t-h --help\t\t\tShow this Help\n\t-r --docroot\t\t\tConfiguration document "
           "location.\n\t-l --logpath\t\t\tLog files sub folder.\n\t-v --nurvVersions <VCISN>\tNURV Version info "
           "and VCI\n\t-t --nurvTriggerSwitchs <VCISN>\t Handle the triggerswitch events received from VCI\n\n";
}

}  // namespace kyd
