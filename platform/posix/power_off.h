// The power-off the tool carries out itself on Linux when COMSPEC
// names no interpreter, apart from the console code so that the tests can
// point it at places of their own.
#pragma once

// Where the power-off looks for its programs, and how it tells whether the
// system was booted with systemd.
struct PowerOffPlaces {
    const char* search_path;                  // PATH's form; may be null
    const char* const* shutdown_folders;      // searched after it for `shutdown`
    const char* const* login_manager_folders; // the same for `loginctl`
    // A folder that exists only when the system was booted with systemd.
    const char* systemd_marker;
};

// The system's own: PATH; /usr/sbin and /sbin; /usr/bin and /bin;
// /run/systemd/system.
PowerOffPlaces system_power_off_places();

// Runs the system's `shutdown` to power the machine off now. When that fails
// or there is none, on a system booted without systemd (where `shutdown`
// works for root alone) it asks the login manager, `loginctl poweroff`, which
// lets the user at the machine's own console power it off. With systemd
// `shutdown` has already asked it. Programs are found with find_program; what
// they print stays on the screen, and one that cannot be started is named on
// the error stream. Nothing else is examined or reported.
void power_off(const PowerOffPlaces& places);
