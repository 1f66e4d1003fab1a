// A stand-in for the Windows `shutdown` command, copied as shutdown.exe into
// the folder where the Windows program runs, so that the command interpreter
// finds it before the system's own. It appends its arguments, as one line, to
// the file named by SHUTDOWN_LOG and does nothing else: it prints nothing, so
// a console it runs in keeps showing what the program left there.
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    const char* log_path = std::getenv("SHUTDOWN_LOG");
    if (log_path == nullptr)
        return 1;
    std::FILE* log = std::fopen(log_path, "ab");
    if (log == nullptr)
        return 1;
    for (int i = 1; i < argc; ++i)
        std::fprintf(log, i > 1 ? " %s" : "%s", argv[i]);
    std::fprintf(log, "\n");
    return std::fclose(log) == 0 ? 0 : 1;
}
