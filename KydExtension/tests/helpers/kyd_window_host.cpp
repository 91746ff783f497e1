// Stands in for the web client's process tree: maps a GTK 3 window (with GTK's client-leader
// window), then starts the program through an intermediate process, so that the program's
// grandparent owns the window. Standard input and output pass to the program; ends with its exit
// code. kyd_window_host [--no-window] program [argument...]
#include <gtk/gtk.h>

#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

// Under the sanitizers: GTK and D-Bus keep allocations until the process ends, which the leak
// check would report as this host's own.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

namespace {

int exitCode = 1;

void onChildExit(GPid, gint status, gpointer) {
    exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 1;
    gtk_main_quit();
}

void detachStandardStreams() {
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, STDIN_FILENO);
    ::dup2(null, STDOUT_FILENO);
    ::close(null);
}

// The intermediate process: starts the program and ends with its exit code.
[[noreturn]] void runIntermediate(char* argv[]) {
    const pid_t program = ::fork();
    if (program == 0) {
        ::execv(argv[0], argv);
        _exit(127);
    }
    detachStandardStreams();
    int status = 0;
    while (::waitpid(program, &status, 0) < 0) {
    }
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
}

}  // namespace

int main(int argc, char* argv[]) {
    gtk_init(&argc, &argv);
    int first = 1;
    const bool withWindow = !(argc > 1 && std::strcmp(argv[1], "--no-window") == 0);
    if (!withWindow) ++first;
    if (first >= argc) return 2;

    if (withWindow) {
        GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(window), "kyd window host");
        gtk_window_set_default_size(GTK_WINDOW(window), 200, 100);
        gtk_widget_show_all(window);
        while (!gtk_widget_get_mapped(window)) gtk_main_iteration();
        gdk_display_sync(gdk_display_get_default());
    }
    const pid_t intermediate = ::fork();
    if (intermediate == 0) runIntermediate(argv + first);
    detachStandardStreams();
    g_child_watch_add(intermediate, onChildExit, nullptr);
    gtk_main();
    return exitCode;
}
