// Standard output and the command interpreter on Windows.
#include "platform/port.h"

#include <cstdlib>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

void init_console() {
    // Line ends are expanded by the shared output code, so the runtime must
    // pass the bytes through unchanged.
    _setmode(_fileno(stdout), _O_BINARY);
}

// Only a console counts: the runtime's _isatty is true for every character
// device, the NUL device among them, where the output is best gathered in
// blocks as for a file.
bool stdout_is_terminal() {
    auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stdout)));
    DWORD mode = 0;
    return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

// _write counts in unsigned int and returns int, so a larger request goes
// out in pieces. 64 KiB is far above anything the tool writes at once (a
// line, or a 512-byte block) and within both types on every build.
constexpr std::size_t max_write = 0x10000;

void write_stdout(const char* bytes, std::size_t count) {
    while (count > 0) {
        auto chunk = static_cast<unsigned>(count > max_write ? max_write : count);
        int written = _write(_fileno(stdout), bytes, chunk);
        if (written <= 0)
            return;
        bytes += written;
        count -= static_cast<std::size_t>(written);
    }
}

// The runtime starts the program named by COMSPEC with "/c" and the line.
void run_interpreter(const char* command_line) {
    std::system(command_line);
}
