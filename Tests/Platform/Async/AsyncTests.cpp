/*
 * Tests of the coroutine layer: spawn, sleepFor on a virtual and on a Qt scheduler, TimeSlice
 * yielding, runInBackground and CancellationToken. The tests drive coroutines by hand:
 * drainPostedEvents for work that spawn or a yield posts to the next turn, VirtualScheduler's
 * runReady and advanceBy for virtual time, and a processEvents loop bounded by
 * patienceMilliseconds where real threads or timers are involved. Every test that posts events
 * calls app() first, so a QCoreApplication exists to take them.
 */
#include "Platform/Async/Background.h"
#include "Platform/Async/CancellationToken.h"
#include "Platform/Async/Scheduler.h"
#include "Platform/Async/Sleep.h"
#include "Platform/Async/Spawn.h"
#include "Platform/Async/TimeSlice.h"
#include "Tests/Support/Patience.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <gtest/gtest.h>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace vt {
namespace {

// Built on the first call and shared by every later test in the process; argc and argv are static
// because QCoreApplication keeps references to them for as long as it lives.
QCoreApplication& app() {
    static int argc = 1;
    static char name[] = "AsyncTests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication instance(argc, argv);
    return instance;
}

TEST(SpawnTest, StartsOnNextTurnAndSwallowsExceptions) {
    app();
    std::vector<std::string> log;
    spawn([&log]() -> QCoro::Task<> {
        log.push_back("first");
        co_return;
    });
    spawn([&log]() -> QCoro::Task<> {
        log.push_back("second");
        throw std::runtime_error("boom");
        co_return;
    });
    spawn([&log]() -> QCoro::Task<> {
        log.push_back("third");
        co_return;
    });
    // "caller" comes first in the expected log, so spawn only queues its task; "third" still runs
    // after "second" throws, so one task's exception does not stop the others.
    log.push_back("caller");
    drainPostedEvents();
    EXPECT_EQ(log, (std::vector<std::string>{"caller", "first", "second", "third"}));
}

TEST(SleepTest, VirtualTimeFiresInDueOrderAndCancelResumesOnLaterTurn) {
    app();
    VirtualScheduler scheduler;
    std::vector<std::string> log;
    CancellationToken token;
    auto sleeper = [&](std::string name, Nanoseconds delay, CancellationToken cancel) -> QCoro::Task<> {
        const bool elapsed = co_await sleepFor(scheduler, delay, cancel);
        log.push_back(name + (elapsed ? ":elapsed@" : ":cancelled@") + std::to_string(scheduler.now() / 1ms));
    };
    spawn([&] { return sleeper("long", 8s, token); });
    spawn([&] { return sleeper("short", 350ms, CancellationToken()); });
    spawn([&] { return sleeper("mid", 1250ms, CancellationToken()); });
    scheduler.runReady();
    EXPECT_TRUE(log.empty());
    // 1300 ms passes the dues of "short" (350) and "mid" (1250), which log in due order, and
    // leaves "long" (8 s) pending; now() then stays at 1300.
    scheduler.advanceBy(1300ms);
    EXPECT_EQ(log, (std::vector<std::string>{"short:elapsed@350", "mid:elapsed@1250"}));

    token.cancel();
    log.push_back("after-cancel"); // the cancelled sleeper must not run inside cancel()
    scheduler.runReady();
    // The timestamp is still 1300 because virtual time did not move, and "after-cancel" sits at
    // index 2, before the cancelled entry.
    EXPECT_EQ(log.back(), "long:cancelled@1300");
    EXPECT_EQ(log[2], "after-cancel");
    // The cancelled sleep's timer is gone, not merely left to lapse.
    EXPECT_EQ(scheduler.pendingTimers(), 0u);

    // A token cancelled before the sleep starts ends it at once, on the next turn.
    spawn([&] { return sleeper("pre", 5s, token); });
    scheduler.runReady();
    EXPECT_EQ(log.back(), "pre:cancelled@1300");
}

TEST(SleepTest, ShutDownEndsEverySleepAsCancelledSoItsCoroutinesFinish) {
    app();
    VirtualScheduler scheduler;
    std::vector<std::string> log;
    // Lives in the coroutine's frame: its destructor says that the frame was freed.
    struct FrameWitness {
        std::vector<std::string>* log;
        ~FrameWitness() { log->push_back("frame freed"); }
    };
    spawn([&]() -> QCoro::Task<> {
        FrameWitness witness{&log};
        int ticks = 0;
        // sleepFor yields false only when the sleep is cancelled or the scheduler shuts down; the
        // 2500 ms advance below covers exactly two 1 s ticks.
        while (co_await sleepFor(scheduler, 1s)) // a loop that nothing but shutdown stops
            ++ticks;
        log.push_back("loop ended after " + std::to_string(ticks) + " ticks");
    });
    scheduler.schedule(10s, [&] { log.push_back("timeout fired"); });
    scheduler.advanceBy(2500ms);
    EXPECT_TRUE(log.empty());

    // The expected order shows that shutDown ends the pending sleep first, letting the coroutine
    // finish and free its frame, and only then runs the 10 s timer that was still due.
    scheduler.shutDown();
    EXPECT_EQ(log, (std::vector<std::string>{"loop ended after 2 ticks", "frame freed", "timeout fired"}));
    EXPECT_EQ(scheduler.pendingTimers(), 0u);

    // A sleep started after shutdown ends at once, as cancelled.
    std::optional<bool> late;
    spawn([&]() -> QCoro::Task<> { late = co_await sleepFor(scheduler, 1h); });
    scheduler.runReady();
    // false rather than nullopt: the coroutine did run and finished at once.
    EXPECT_EQ(late, false);
}

TEST(SleepTest, RealSchedulerSleepsAtLeastTheDelay) {
    app();
    QtScheduler scheduler;
    bool done = false;
    bool elapsed = false;
    QElapsedTimer watch;
    watch.start();
    spawn([&]() -> QCoro::Task<> {
        elapsed = co_await sleepFor(scheduler, 30ms);
        done = true;
    });
    // WaitForMoreEvents blocks for up to 10 ms per pass instead of spinning, and the patience
    // bound keeps a broken sleep from hanging the test.
    while (!done && watch.elapsed() < vt::test::patienceMilliseconds)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    EXPECT_TRUE(done);
    EXPECT_TRUE(elapsed);
    // Only a lower bound is checked, since a slow machine may wake much later.
    EXPECT_GE(watch.elapsed(), 30);
}

// However late the thread gets a core (here: a slice of no length), each slice takes a step
// before the loop gives the event loop a turn, so the caller sees the first step taken; the turn
// needs no scheduler's timer.
TEST(TimeSliceTest, EachSliceTakesAStepBeforeItsTurn) {
    app();
    std::vector<std::string> log;
    auto loop = [&]() -> QCoro::Task<> {
        TimeSlice slice(0ns);
        for (int step = 0; step < 3; ++step) {
            if (slice.isSpent()) {
                log.push_back("turn");
                co_await slice.yield();
            }
            log.push_back("step");
        }
    };
    // The coroutine runs at once until its first yield, so the first step and turn are already
    // logged when loop() returns.
    auto run = loop();
    EXPECT_EQ(log, (std::vector<std::string>{"step", "turn"}));
    drainPostedEvents();
    // Each yield resumes from a posted event, so draining them takes the two remaining slices.
    EXPECT_EQ(log, (std::vector<std::string>{"step", "turn", "step", "turn", "step"}));
    EXPECT_TRUE(run.isReady());
}

// A timer already due (a frame, a tick) fires at each turn before the next slice: the window
// waits one slice at most, never two.
TEST(TimeSliceTest, ATimerAlreadyDueFiresBeforeTheNextSlice) {
    app();
    std::vector<std::string> log;
    QTimer tick;
    tick.setInterval(0);
    QObject::connect(&tick, &QTimer::timeout, [&log] {
        // Folds every tick within one turn into a single entry, so the log shows turns and not
        // timer counts.
        if (log.empty() || log.back() != "tick")
            log.push_back("tick");
    });
    auto loop = [&]() -> QCoro::Task<> {
        TimeSlice slice(0ns);
        for (int step = 0; step < 3; ++step) {
            if (slice.isSpent())
                co_await slice.yield();
            log.push_back("step");
        }
    };
    tick.start();
    auto run = loop();
    drainPostedEvents();
    tick.stop();
    EXPECT_TRUE(run.isReady());
    // Compares from the first step on, expecting a tick after every step: the due timer fired in
    // each turn between slices, and once after the last.
    const auto firstStep = std::find(log.begin(), log.end(), "step");
    EXPECT_EQ(std::vector<std::string>(firstStep, log.end()),
              (std::vector<std::string>{"step", "tick", "step", "tick", "step", "tick"}));
}

TEST(BackgroundTest, ReturnsValuesAndRethrowsTheOriginalException) {
    app();
    int value = 0;
    std::string error;
    bool done = false;
    spawn([&]() -> QCoro::Task<> {
        value = co_await runInBackground(userInitiatedPool(), [] { return 6 * 7; });
        try {
            // The exception thrown on the pool's thread reaches the coroutine with its own type
            // and text.
            co_await runInBackground(utilityPool(), [] { throw std::invalid_argument("bad input"); });
        } catch (const std::invalid_argument& failure) {
            error = failure.what();
        }
        done = true;
    });
    QElapsedTimer watch;
    watch.start();
    while (!done && watch.elapsed() < vt::test::patienceMilliseconds)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    EXPECT_EQ(value, 42);
    EXPECT_EQ(error, "bad input");
}

TEST(CancellationTokenTest, CopiesShareStateAndCallbacksRunOnce) {
    CancellationToken token;
    CancellationToken copy = token;
    int calls = 0;
    const auto removed = token.onCancel([&] { calls += 100; });
    token.onCancel([&] { ++calls; });
    // The removed callback never runs and the second cancel runs none again, so calls ends at 1,
    // not 101 or 2.
    token.removeCallback(removed);
    copy.cancel();
    copy.cancel();
    EXPECT_TRUE(token.isCancelled());
    EXPECT_EQ(calls, 1);
    token.onCancel([&] { ++calls; }); // already cancelled: runs at once
    EXPECT_EQ(calls, 2);
    // A newly made token shares nothing with the cancelled one.
    EXPECT_FALSE(CancellationToken().isCancelled());
}

} // namespace
} // namespace vt
