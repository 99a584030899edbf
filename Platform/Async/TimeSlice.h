#pragma once
// A long loop on the main thread cut into slices: once a slice has run its length (real time,
// whatever a scheduler's clock says), the loop gives the event loop a turn, so the window never
// waits on it for long. Each slice takes at least one step: however long the thread waited for a
// core, a loop's first step (and the state it sets for its callers) comes before its first turn.
// The turn is the event loop's own (a queued call), not a timer: no scheduler, virtual or real,
// has to fire for the loop to go on.

#include <QCoreApplication>
#include <QMetaObject>
#include <chrono>
#include <coroutine>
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

    // A turn of the event loop, after the events already waiting; a new slice starts after it.
    QCoro::Task<> yield() {
        co_await NextLoopTurn();
        start = std::chrono::steady_clock::now();
    }

private:
    struct NextLoopTurn {
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> waiting) const {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [waiting] { waiting.resume(); }, Qt::QueuedConnection);
        }
        void await_resume() const noexcept {}
    };

    std::chrono::nanoseconds length;
    std::optional<std::chrono::steady_clock::time_point> start; // none before the first step
};

} // namespace vt
