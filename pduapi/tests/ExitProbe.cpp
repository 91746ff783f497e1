// Loads the shared library named first and, with a second argument "close", unloads it again
// before the process exits. Exit status 2 when it cannot be loaded.
#include <dlfcn.h>

#include <cstring>

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    void* library = ::dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!library) return 2;
    if (argc > 2 && std::strcmp(argv[2], "close") == 0) ::dlclose(library);
    return 0;
}
