// The shutdown countdown: the target time read from its file, and the
// once-a-second cycle that waits for it.
#pragma once

#include <cstdint>
#include <ctime>

// The target time, held in these two globals: the hour and minute written in
// the target-time file, each reduced modulo 256. Zero until read_target_time
// sets them.
extern std::int8_t target_hour, target_minute;

// Reads the target time from the beginning of the file at `path`. On failure
// it has printed its one message and returns false.
bool read_target_time(const char* path);

struct RemainingTime {
    std::int8_t hours, minutes, seconds;
};

// The time from `reading` to the next moment the clock shows hour:minute:00.
// Every step is a signed 8-bit value that wraps modulo 256, like the target
// itself: a target off the clock face (24:00, -24:00, 7:75) gives whatever
// those steps give, such as "24:00:00" at midnight for hour 24, not an error.
RemainingTime remaining_time(std::int8_t hour, std::int8_t minute, const std::tm& reading);

// Shows the countdown once a second and returns when a clock reading shows
// the target hour and minute.
void run_countdown();
