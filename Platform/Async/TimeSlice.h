#pragma once
// A long loop on the main thread cut into slices: once a slice has run its length (real time,
// whatever the scheduler's clock says), the loop gives the event loop a turn, so the window never
// waits on it for long. Each slice takes at least one step: however long the thread waited for a
// core, a loop's first step (and the state it sets for its callers) comes before its first turn.

#include "Platform/Async/Scheduler.h"
#include "Platform/Async/Sleep.h"

#include <chrono>
#include <optional>
#include <qcoro/qcorotask.h>

namespace vt {

class TimeSlice {
public:
    // Well under a frame (16 ms), with room for the loop's other work.
    static constexpr std::chrono::milliseconds defaultLength{4};

    explicit TimeSlice(std::chrono::nanoseconds length = defaultLength) : length(length) {}

    // Asked before each step: true once this slice has run its length, and the loop then awaits
    // yield() before going on. The first slice starts with the loop's first step.
    bool isSpent() {
        const auto now = std::chrono::steady_clock::now();
        if (!start) {
            start = now;
            return false;
        }
        return now - *start >= length;
    }

    // A turn of the scheduler's loop; a new slice starts after it.
    QCoro::Task<> yield(Scheduler& scheduler) {
        co_await nextTurn(scheduler);
        start = std::chrono::steady_clock::now();
    }

private:
    std::chrono::nanoseconds length;
    std::optional<std::chrono::steady_clock::time_point> start; // none before the first step
};

} // namespace vt
