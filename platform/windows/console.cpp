// Standard output and the command interpreter on Windows.
#include "platform/port.h"

#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <io.h>
#include <memory>
#include <new>
#include <windows.h>

namespace {

HANDLE stdout_handle() {
    return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stdout)));
}

// _write counts in unsigned int and returns int, so a larger request goes
// out in pieces. 64 KiB is far above anything the tool writes at once (a
// line, or a 512-byte block) and within both types on every build.
constexpr std::size_t max_write = 0x10000;

void write_bytes(const char* bytes, std::size_t count) {
    while (count > 0) {
        auto chunk = static_cast<unsigned>(count > max_write ? max_write : count);
        int written = _write(_fileno(stdout), bytes, chunk);
        if (written <= 0)
            return;
        bytes += written;
        count -= static_cast<std::size_t>(written);
    }
}

// The tool's texts are code page 932. A console shows bytes in its own output
// code page, which is 932 only on a Japanese Windows (437, 850 or 65001
// elsewhere), so the text goes to a console as UTF-16, which every console
// shows as the same characters; its code page is left as the user set it.
constexpr UINT stored_code_page = 932;

// Before Windows 8 one console write shared a 64 KiB heap with the rest of
// the process's console calls, so a long text goes out in pieces of 32 KiB;
// code page 932 text holds no surrogate pair, so a piece may end anywhere.
constexpr DWORD max_console_write = 0x4000;

// False when nothing was written: the text could not be converted (code page
// 932 missing from the system) or the console took none of it. The caller
// then writes the bytes as they are, as to a file.
bool write_console(HANDLE console, const char* bytes, std::size_t count) {
    if (count > INT_MAX)
        return false;
    auto length = static_cast<int>(count);
    int wide_length = MultiByteToWideChar(stored_code_page, 0, bytes, length, nullptr, 0);
    if (wide_length <= 0)
        return false;
    auto wide_size = static_cast<std::size_t>(wide_length);
    std::unique_ptr<wchar_t[]> wide(new (std::nothrow) wchar_t[wide_size]);
    if (!wide)
        return false;
    if (MultiByteToWideChar(stored_code_page, 0, bytes, length, wide.get(), wide_length) !=
        wide_length)
        return false;
    const wchar_t* next = wide.get();
    auto left = static_cast<DWORD>(wide_length);
    while (left > 0) {
        DWORD chunk = left > max_console_write ? max_console_write : left;
        DWORD written = 0;
        if (WriteConsoleW(console, next, chunk, &written, nullptr) == 0 || written == 0)
            return next != wide.get();
        next += written;
        left -= written;
    }
    return true;
}

} // namespace

void init_console() {
    // Line ends are expanded by the shared output code, so the runtime must
    // pass the bytes through unchanged.
    _setmode(_fileno(stdout), _O_BINARY);
}

// Only a console counts: the runtime's _isatty is true for every character
// device, the NUL device among them, where the output is best gathered in
// blocks as for a file.
bool stdout_is_terminal() {
    HANDLE handle = stdout_handle();
    DWORD mode = 0;
    return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

// A console gets characters; a pipe, a file or the NUL device gets the bytes.
void write_stdout(const char* bytes, std::size_t count) {
    static const bool console = stdout_is_terminal();
    if (count == 0)
        return;
    if (console && write_console(stdout_handle(), bytes, count))
        return;
    write_bytes(bytes, count);
}

// The runtime starts the program named by COMSPEC with "/c" and the line.
void run_interpreter(const char* command_line) {
    std::system(command_line);
}
