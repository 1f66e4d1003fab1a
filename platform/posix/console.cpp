// Standard output and the command interpreter on POSIX systems.
//
// With COMSPEC set, command lines go to the program it names, as on Windows.
// Without it there is no interpreter that knows the tool's command lines, and
// none is looked for (a CMD.EXE planted in the working directory would run),
// so the three lines the tool uses are carried out here.
#include "platform/port.h"
#include "platform/posix/power_off.h"
#include "platform/posix/spawn.h"

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iconv.h>
#include <langinfo.h>
#include <string_view>
#include <unistd.h>

namespace {

// The tool's texts are code page 932. A terminal shows them in its locale's
// code set, so on a terminal they are converted to it; a character the code
// set cannot hold goes out as '?', since raw bytes of 0x80 and above would
// be garbage there, or control codes that hide lines and move the cursor.
bool converting = false;

// From code page 932 to that code set; when the C library has no such
// conversion, only ASCII passes (and '?' for everything else).
iconv_t converter = reinterpret_cast<iconv_t>(-1);

bool has_converter() {
    return converter != reinterpret_cast<iconv_t>(-1);
}

void write_all(const char* bytes, std::size_t count) {
    while (count > 0) {
        ssize_t written = write(STDOUT_FILENO, bytes, count);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        bytes += written;
        count -= static_cast<std::size_t>(written);
    }
}

void write_all(std::string_view bytes) {
    write_all(bytes.data(), bytes.size());
}

// The length of the code page 932 character at `text`: two bytes for a lead
// byte followed by a trail byte, otherwise one.
std::size_t cp932_char_length(const char* text, std::size_t left) {
    auto lead = static_cast<unsigned char>(text[0]);
    bool is_lead = (lead >= 0x81 && lead <= 0x9F) || (lead >= 0xE0 && lead <= 0xFC);
    if (!is_lead || left < 2)
        return 1;
    auto trail = static_cast<unsigned char>(text[1]);
    bool is_trail = trail >= 0x40 && trail <= 0xFC && trail != 0x7F;
    return is_trail ? 2 : 1;
}

// Converted text gathered for as few writes as possible; each piece ends on a
// character boundary.
struct Converted {
    char bytes[1024];
    char* next = bytes;
    std::size_t left = sizeof bytes;

    void write_out() {
        write_all(bytes, static_cast<std::size_t>(next - bytes));
        next = bytes;
        left = sizeof bytes;
    }
};

// Converts what it can in one step; false when the next character must be
// replaced.
bool convert_some(char*& in, std::size_t& in_left, Converted& out) {
    if (!has_converter()) {
        while (in_left > 0 && static_cast<unsigned char>(*in) < 0x80 && out.left > 0) {
            *out.next++ = *in++;
            --in_left;
            --out.left;
        }
        return in_left == 0 || static_cast<unsigned char>(*in) < 0x80;
    }
    if (iconv(converter, &in, &in_left, &out.next, &out.left) != static_cast<std::size_t>(-1))
        return true;
    return errno == E2BIG;
}

void write_converted(const char* bytes, std::size_t count) {
    Converted out;
    char* in = const_cast<char*>(bytes); // iconv's signature; the text is not changed
    std::size_t in_left = count;
    if (has_converter())
        (void)iconv(converter, nullptr, nullptr, nullptr, nullptr);
    while (in_left > 0) {
        if (out.left < 16)
            out.write_out();
        if (convert_some(in, in_left, out))
            continue;
        std::size_t length = cp932_char_length(in, in_left);
        *out.next++ = '?';
        --out.left;
        in += length;
        in_left -= length;
    }
    if (has_converter()) { // back to the initial shift state, for stateful code sets
        if (out.left < 16)
            out.write_out();
        (void)iconv(converter, nullptr, nullptr, &out.next, &out.left);
    }
    out.write_out();
}

// Chooses the conversion for a terminal from the locale the environment
// names. A locale that cannot be set leaves the C locale: ASCII.
void choose_conversion() {
    (void)std::setlocale(LC_CTYPE, "");
    converting = true;
    converter = iconv_open(nl_langinfo(CODESET), "CP932");
    if (!has_converter())
        converter = iconv_open("ASCII", "CP932");
}

void clear_screen() {
    // What `clear` sends: home, erase the screen, erase the scrollback. When
    // output is redirected, a form feed stands for the cleared screen.
    if (stdout_is_terminal())
        write_all("\x1b[H\x1b[2J\x1b[3J");
    else
        write_all("\f");
}

void set_colours() {
    // Bright cyan on black, then the screen erased in those colours so that
    // they cover the whole window. The terminal keeps them after the tool
    // ends, as a console keeps its colours.
    if (stdout_is_terminal())
        write_all("\x1b[0;96;40m\x1b[2J");
}

} // namespace

void init_console() {
    // A reader that goes away (`shutdown_timer | head`) must not end the
    // countdown: the shutdown still comes, and the lost output is ignored, as
    // it is on Windows.
    (void)std::signal(SIGPIPE, SIG_IGN);
    // Output to a file or pipe, and everything the interpreter named by
    // COMSPEC shows, keeps the stored bytes, as on Windows.
    if (stdout_is_terminal() && std::getenv("COMSPEC") == nullptr)
        choose_conversion();
}

bool stdout_is_terminal() {
    return isatty(STDOUT_FILENO) != 0;
}

void write_stdout(const char* bytes, std::size_t count) {
    if (converting)
        write_converted(bytes, count);
    else
        write_all(bytes, count);
}

void run_interpreter(const char* command_line) {
    if (const char* comspec = std::getenv("COMSPEC")) {
        const char* const argv[] = {comspec, "/c", command_line, nullptr};
        (void)spawn_and_wait(comspec, argv);
        return;
    }
    if (std::strcmp(command_line, clear_screen_command) == 0)
        clear_screen();
    else if (std::strcmp(command_line, set_colours_command) == 0)
        set_colours();
    else if (std::strcmp(command_line, power_off_command) == 0)
        power_off(system_power_off_places());
}
