#pragma once
// A long loop on the main thread cut into slices: once a slice has run its length (real time,
// whatever a scheduler's clock says), the loop gives the event loop a turn, so the window never
// waits on it for long. Each slice takes at least one step: however long the thread waited for a
// core, a loop's first step (and the state it sets for its callers) comes before its first turn.
// The turn is the event loop's own zero-delay timer, not a scheduler's: no virtual clock has to
// run for the loop to go on. A timer, not a queued call: the loop dispatches posted calls before
// timers in the same pass, so a queued call would run the next slice before the timers already due
// (a frame, a tick) and the window would wait two slices instead of one.

#include <QTimer>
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

    // A turn of the event loop, after the events and timers already waiting; a new slice starts
    // after it.
    QCoro::Task<> yield() {
        co_await NextLoopTurn();
        start = std::chrono::steady_clock::now();
    }

private:
    struct NextLoopTurn {
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> waiting) const {
            auto* timer = new QTimer();
            timer->setSingleShot(true);
            timer->setTimerType(Qt::PreciseTimer);
            QObject::connect(timer, &QTimer::timeout, timer, [timer, waiting] {
                timer->deleteLater();
                waiting.resume();
            });
            timer->start(0);
        }
        void await_resume() const noexcept {}
    };

    std::chrono::nanoseconds length;
    std::optional<std::chrono::steady_clock::time_point> start; // none before the first step
};

} // namespace vt
