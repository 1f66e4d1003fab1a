// A clock the end-to-end tests step: preloaded into the tool (LD_PRELOAD),
// it starts the wall clock at the instant STEPPED_CLOCK_START names (seconds
// since the epoch) and moves it only when the process pauses, by exactly the
// time the pause asked for; the pause itself returns at once. Starting a
// process, running the interpreter's "cls" or a busy machine then take no
// clock time, so a run's frames and command lines come out the same however
// long they take in real time.
//
// What is stepped is what the tool and Wine read and pause with: the wall
// clock (time, gettimeofday, clock_gettime on the realtime clocks) and the
// pauses (nanosleep, clock_nanosleep, and select with no descriptors, which
// is how Wine sleeps for a Windows program's Sleep). Every other clock, and
// select on descriptors, is the system's. Without STEPPED_CLOCK_START,
// nothing is changed.
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <dlfcn.h>
#include <sys/select.h>
#include <sys/time.h>

namespace {

constexpr std::int64_t nanoseconds_per_second = 1000000000;

// Nanoseconds since the epoch of the process's clock; negative while it is
// not stepped (no STEPPED_CLOCK_START).
std::atomic<std::int64_t> now_ns{-1};

using clock_gettime_fn = int (*)(clockid_t, timespec*);
using select_fn = int (*)(int, fd_set*, fd_set*, fd_set*, timeval*);
using clock_nanosleep_fn = int (*)(clockid_t, int, const timespec*, timespec*);
using nanosleep_fn = int (*)(const timespec*, timespec*);

// The system's own function of that name, looked up once. A plain cache
// rather than a function-local static: the library needs no C++ runtime, and
// may be called before its constructor has run.
template <typename Fn>
Fn next(const char* name, std::atomic<void*>& cache) {
    void* found = cache.load(std::memory_order_relaxed);
    if (found == nullptr) {
        found = dlsym(RTLD_NEXT, name);
        cache.store(found, std::memory_order_relaxed);
    }
    return reinterpret_cast<Fn>(found);
}

std::atomic<void*> real_gettimeofday, real_clock_gettime, real_nanosleep, real_clock_nanosleep,
    real_select;

__attribute__((constructor)) void start_clock() {
    const char* start = std::getenv("STEPPED_CLOCK_START");
    if (start == nullptr || *start == '\0')
        return;
    char* end = nullptr;
    long long seconds = std::strtoll(start, &end, 10);
    if (*end != '\0' || seconds < 0)
        return;
    now_ns.store(seconds * nanoseconds_per_second);
}

bool stepped() {
    return now_ns.load() >= 0;
}

bool wall_clock(clockid_t id) {
    return id == CLOCK_REALTIME || id == CLOCK_REALTIME_COARSE;
}

std::int64_t duration_ns(const timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * nanoseconds_per_second + t.tv_nsec;
}

timespec as_timespec(std::int64_t ns) {
    timespec t{};
    t.tv_sec = static_cast<time_t>(ns / nanoseconds_per_second);
    t.tv_nsec = static_cast<long>(ns % nanoseconds_per_second);
    return t;
}

void step(std::int64_t ns) {
    if (ns > 0)
        now_ns.fetch_add(ns);
}

bool valid(const timespec* t) {
    return t != nullptr && t->tv_sec >= 0 && t->tv_nsec >= 0 && t->tv_nsec < nanoseconds_per_second;
}

} // namespace

extern "C" {

time_t time(time_t* result) noexcept {
    time_t now = 0;
    if (stepped()) {
        now = static_cast<time_t>(now_ns.load() / nanoseconds_per_second);
    } else {
        timespec t{};
        clock_gettime(CLOCK_REALTIME, &t);
        now = t.tv_sec;
    }
    if (result != nullptr)
        *result = now;
    return now;
}

int gettimeofday(timeval* tv, void* zone) noexcept {
    if (!stepped()) {
        return next<int (*)(timeval*, void*)>("gettimeofday", real_gettimeofday)(tv, zone);
    }
    std::int64_t ns = now_ns.load();
    tv->tv_sec = static_cast<time_t>(ns / nanoseconds_per_second);
    tv->tv_usec = static_cast<suseconds_t>(ns % nanoseconds_per_second / 1000);
    return 0;
}

int clock_gettime(clockid_t id, timespec* t) noexcept {
    if (!stepped() || !wall_clock(id)) {
        return next<clock_gettime_fn>("clock_gettime", real_clock_gettime)(id, t);
    }
    *t = as_timespec(now_ns.load());
    return 0;
}

int nanosleep(const timespec* request, timespec* remaining) {
    if (!stepped()) {
        return next<nanosleep_fn>("nanosleep", real_nanosleep)(request, remaining);
    }
    if (!valid(request)) {
        errno = EINVAL;
        return -1;
    }
    step(duration_ns(*request));
    if (remaining != nullptr)
        *remaining = timespec{};
    return 0;
}

int clock_nanosleep(clockid_t id, int flags, const timespec* request, timespec* remaining) {
    if (!stepped() || (flags & TIMER_ABSTIME && !wall_clock(id))) {
        return next<clock_nanosleep_fn>("clock_nanosleep", real_clock_nanosleep)(id, flags, request,
                                                                                 remaining);
    }
    if (!valid(request))
        return EINVAL;
    step(flags & TIMER_ABSTIME ? duration_ns(*request) - now_ns.load() : duration_ns(*request));
    if (remaining != nullptr && !(flags & TIMER_ABSTIME))
        *remaining = timespec{};
    return 0;
}

int select(int count, fd_set* readable, fd_set* writable, fd_set* failed, timeval* timeout) {
    bool pause = count == 0 && readable == nullptr && writable == nullptr && failed == nullptr &&
                 timeout != nullptr;
    if (!stepped() || !pause) {
        return next<select_fn>("select", real_select)(count, readable, writable, failed, timeout);
    }
    if (timeout->tv_sec < 0 || timeout->tv_usec < 0 || timeout->tv_usec >= 1000000) {
        errno = EINVAL;
        return -1;
    }
    step(static_cast<std::int64_t>(timeout->tv_sec) * nanoseconds_per_second +
         static_cast<std::int64_t>(timeout->tv_usec) * 1000);
    *timeout = timeval{};
    return 0;
}

} // extern "C"
