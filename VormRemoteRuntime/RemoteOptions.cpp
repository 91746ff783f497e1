/*
 * Reads the command line into RemoteSettings, checks the relay's port and builds the usage text.
 * parseOptions stores the port only as text; proxyPort judges it later, so a bad number is no
 * parse error. Settings filled before a rejected option keep their values, so the caller must heed
 * the result.
 */
#include "VormRemoteRuntime/RemoteOptions.h"

#include <getopt.h>

#include "util/StartUp.h"

namespace RemoteRuntime {

bool parseOptions(const std::vector<std::string>& arguments, RemoteSettings& settings, std::ostream& console) {
    // A copy, because getopt_long takes writable char pointers and the caller's strings are const.
    std::vector<std::string> texts = arguments;
    std::vector<char*> argv = VormUtil::ArgumentVector(texts);
    static const option longOptions[] = {
        {"help", no_argument, nullptr, 'h'},          {"logpath", required_argument, nullptr, 'l'},
        {"module", optional_argument, nullptr, 'm'},  {"port", required_argument, nullptr, 'p'},
        {"command", optional_argument, nullptr, 'c'}, {nullptr, 0, nullptr, 0},
    };
    const std::string program = arguments.empty() ? std::string() : arguments[0];
    optind = 0;  // full re-initialisation of the parser
    opterr = 0;  // its own messages off: ours follow
    const int argc = static_cast<int>(texts.size());
    for (;;) {
        // The leading ':' makes a missing argument come back as ':' instead of '?', which lets the
        // two cases print different messages. A double colon marks an optional argument, for which
        // optarg is null when nothing is attached.
        const int option = getopt_long(argc, argv.data(), ":hm::l:c::p:", longOptions, nullptr);
        switch (option) {
            case -1:
                return true;
            case 'l':
                settings.logSubFolder += optarg;
                break;
            case 'm':
                // A bare -m changes nothing: without an earlier name the program still lists
                // modules.
                if (optarg) settings.moduleName = optarg;
                break;
            case 'c':
                settings.command = optarg ? optarg : DefaultCommand;
                break;
            case 'p':
                settings.portText = optarg;
                settings.portGiven = true;
                break;
            case ':':
                console << program << ": option requires an argument -- " << static_cast<char>(optopt) << "\n";
                return false;
            case '?':
                // getopt_long leaves optopt at 0 for an unknown long option, so the word itself
                // has to be taken from argv.
                if (optopt != 0) {
                    console << program << ": unknown option -- " << static_cast<char>(optopt) << "\n";
                } else {
                    // A long option: the word, "--" and all that follows ("---" gives "-").
                    const std::string word = optind > 0 && argv[optind - 1] ? argv[optind - 1] : "";
                    console << program << ": unknown option -- " << (word.size() > 2 ? word.substr(2) : word) << "\n";
                }
                return false;
            default:
                return false;  // -h
        }
    }
}

int32_t proxyPort(const RemoteSettings& settings) {
    if (!settings.portGiven) return DefaultPort;
    const std::string& text = settings.portText;
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return -1;
    std::size_t i = first + (text[first] == '+' ? 1 : 0);
    const std::size_t digits = i;
    int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // Checked at each digit, so a long run of digits cannot overflow value: "99999999999"
        // stops at 99999.
        if (value > 65535) return -1;
    }
    // Rejects a text without digits ("+"), with anything but blanks after them ("80x"), or with
    // the value 0. For " +80 ", digits is 2, i ends at 4 and the result is 80.
    if (i == digits || text.find_first_not_of(" \t", i) != std::string::npos || value < 1) return -1;
    return static_cast<int32_t>(value);
}

std::string usageText(const std::string& program) {
    const std::size_t cut = program.find_last_of("\\/");
    const std::string name = cut == std::string::npos ? program : program.substr(cut + 1);
    return "\nOmbrel Mobile Remote Runtime\n\nUsage: " + name +
           " [OPTION]...\n\t-h --help\t\tShow this Help\n\t-l --logpath\t\tLog files sub folder.\n\t-m --module "
           "<name>\tList/Select the module name to use.\n\t-p --port\t\tThe port to use. Default 1415.\n\t-c "
           "--command <name>\tSend a command to the module. Default GetVersions.\n\n";
}

}  // namespace RemoteRuntime
