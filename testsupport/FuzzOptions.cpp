// Sanitizer defaults of the fuzz targets: UndefinedBehaviorSanitizer halts on its first report,
// except for the ones its suppression file names. The file's path goes in quotes, as the
// sanitizers' option syntax allows, so that a path with spaces or colons stays one value.
#include <array>
#include <string_view>

namespace {

constexpr std::string_view Head = "halt_on_error=1:print_stacktrace=1:suppressions=";
constexpr std::string_view Suppressions = VORM_UBSAN_SUPPRESSIONS;
static_assert(Suppressions.find('"') == std::string_view::npos || Suppressions.find('\'') == std::string_view::npos,
              "a sanitizer option cannot name a path that holds both kinds of quote");

constexpr auto options() {
    std::array<char, Head.size() + Suppressions.size() + 3> text{};
    const char quote = Suppressions.find('"') == std::string_view::npos ? '"' : '\'';
    std::size_t at = 0;
    for (const char c : Head) text[at++] = c;
    text[at++] = quote;
    for (const char c : Suppressions) text[at++] = c;
    text[at++] = quote;
    text[at] = '\0';
    return text;
}

constexpr auto Options = options();

}  // namespace

extern "C" const char* __ubsan_default_options() {
    return Options.data();
}
