// Sanitizer defaults of the fuzz targets: UndefinedBehaviorSanitizer halts on its first report,
// except for the ones its suppression file names.
extern "C" const char* __ubsan_default_options() {
    return "halt_on_error=1:print_stacktrace=1:suppressions=" VORM_UBSAN_SUPPRESSIONS;
}
