// The view controller's outward actions: the quiet start of the desktop program when a window
// loads (delay, once per process, 12 s across instances) on virtual time, URLs sent to the
// program or to the desktop, finding the program from the bundle, and the detached start itself.

#include "Tests/Support/Patience.h"
#include "Tests/VellumtideAU/Window/WindowTestSupport.h"
#include "VellumtideAU/Window/VellumtideAUView.h"
#include "VellumtideAU/Window/VellumtideAUViewController.h"
#include "VellumtideAU/Window/VellumtideBridgeLocation.h"
#include "VellumtideAU/Window/VellumtideWindowKit.h"

#include <QRegularExpression>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using vt::test::WindowFixture;
using Key = const char*;

struct LaunchTest : ::testing::Test {
    WindowFixture fixture;

    // Builds a controller from the fixture's services and runs viewDidLoad, the step that
    // schedules the quiet start; handing it back as a unique_ptr lets a test destroy it before the
    // delay has run.
    std::unique_ptr<VellumtideAUViewController> loadWindow() {
        auto controller = std::make_unique<VellumtideAUViewController>(fixture.services);
        controller->viewDidLoad();
        return controller;
    }
    // Gives nullopt when the key was never stored, so a test can tell "never launched" apart from
    // a stored time of zero.
    std::optional<double> storedLaunchTime() const {
        auto value = fixture.settings->value(VellumtideAUViewController::lastLaunchKey);
        return value ? std::optional(value->toDouble()) : std::nullopt;
    }
    // The time sits in the shared settings, so storing it here acts as if another instance had
    // launched at that moment.
    void storeLaunchTime(double seconds) {
        fixture.settings->setValue(VellumtideAUViewController::lastLaunchKey, seconds);
    }
    std::size_t launches() const { return fixture.launcher->launches.size(); }
};

// The time is stored and the process flag set as soon as the window loads; the program itself
// starts only once the delay has passed.
TEST_F(LaunchTest, TheFirstWindowStartsTheProgramHiddenAfterADelay) {
    auto controller = loadWindow();
    EXPECT_EQ(storedLaunchTime(), fixture.now);
    EXPECT_TRUE(fixture.process.hasRequestedBridgeLaunch);
    // 449 ms and then 1 ms more pin the delay at exactly 450 ms of virtual time.
    fixture.scheduler->advanceBy(449ms);
    EXPECT_EQ(launches(), 0u);
    fixture.scheduler->advanceBy(1ms);
    ASSERT_EQ(launches(), 1u);
    EXPECT_EQ(fixture.launcher->launches[0].program, fixture.bridgeExecutable);
    EXPECT_EQ(fixture.launcher->launches[0].arguments, std::vector<std::string>{"--hidden"});
    EXPECT_TRUE(fixture.urlOpener->urls.empty());
    EXPECT_EQ(controller->view()->size(), VellumtideAUViewController::preferredContentSize);

    // Reloading the view makes a fresh window but starts nothing more in this process.
    fixture.now += 600;
    // Six hundred seconds on, well past the twelve-second window, the process flag alone keeps a
    // second start from happening.
    controller->viewDidLoad();
    fixture.scheduler->advanceBy(10s);
    EXPECT_EQ(launches(), 1u);
}

TEST_F(LaunchTest, ALaunchWithinTwelveSecondsOfAnyInstanceIsSkipped) {
    const double first = fixture.now;
    storeLaunchTime(first);
    // The rule is that a window launches only when now minus the stored time is more than 12 s: 5
    // and 12 are skipped, and 12.5 launches and stores first + 12.5.
    for (double later : {5.0, 12.0}) {
        fixture.now = first + later;
        auto controller = loadWindow();
        fixture.scheduler->advanceBy(1s);
        EXPECT_EQ(launches(), 0u) << later;
        // A skipped window leaves the flag clear, so a later window in this same process may still
        // start the program.
        EXPECT_FALSE(fixture.process.hasRequestedBridgeLaunch) << "a skipped window leaves the flag clear";
        EXPECT_EQ(storedLaunchTime(), first);
    }
    fixture.now = first + 12.5;
    auto controller = loadWindow();
    fixture.scheduler->advanceBy(1s);
    EXPECT_EQ(launches(), 1u);
    EXPECT_EQ(storedLaunchTime(), first + 12.5);

    // A launch time in the future (the clock went back) holds until passed by more than 12 s.
    WindowFixture other;
    // With the stored time 100 s ahead, offset 0 gives a difference of -100 and offset 112 gives
    // exactly 12, so both are skipped; the further 0.5 s gives 12.5, which launches.
    other.settings->setValue(VellumtideAUViewController::lastLaunchKey, other.now + 100);
    for (double offset : {0.0, 112.0}) {
        other.now += offset;
        VellumtideAUViewController waiting(other.services);
        waiting.viewDidLoad();
        other.scheduler->advanceBy(1s);
        EXPECT_EQ(other.launcher->launches.size(), 0u) << offset;
    }
    other.now += 0.5;
    VellumtideAUViewController late(other.services);
    late.viewDidLoad();
    other.scheduler->advanceBy(1s);
    EXPECT_EQ(other.launcher->launches.size(), 1u);
}

TEST_F(LaunchTest, AControllerGoneBeforeTheDelayStartsNothingButKeepsTheRequest) {
    // The controller is gone before the 450 ms delay, so nothing starts, yet the flag and the
    // stored time stay behind and no other window in this process will start the program either.
    loadWindow().reset();
    fixture.scheduler->advanceBy(1s);
    EXPECT_EQ(launches(), 0u);
    EXPECT_TRUE(fixture.process.hasRequestedBridgeLaunch);
    EXPECT_EQ(storedLaunchTime(), fixture.now);
}

TEST_F(LaunchTest, URLsGoToTheProgramOrElseToTheDesktop) {
    // With the flag set first, the delayed quiet start never runs, so every launch recorded below
    // comes from a URL.
    fixture.process.hasRequestedBridgeLaunch = true; // no quiet start in the way
    VellumtideAUViewController controller(fixture.services);
    controller.viewDidLoad();

    auto id = *vt::Uuid::parse("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d");
    QUrl editor = VellumtideAUViewController::editorURL(id);
    // The UUID is parsed in lower case, but the URL carries it in upper case.
    EXPECT_EQ(editor.toString(), "vellumtide://edit/0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D");
    EXPECT_TRUE(QRegularExpression("^vellumtide://edit/[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}$")
                    .match(editor.toString())
                    .hasMatch());

    // The window's own button sends "vellumtide://open" through the controller.
    controller.rootView()->openBridgeButton()->click();
    // The button and openBridgeEditor each start the program with the URL as its only argument,
    // and neither of them touches the desktop opener.
    controller.openBridgeEditor(id);
    ASSERT_EQ(launches(), 2u);
    EXPECT_EQ(fixture.launcher->launches[0].arguments, std::vector<std::string>{"vellumtide://open"});
    EXPECT_EQ(fixture.launcher->launches[1].arguments,
              std::vector<std::string>{editor.toString().toStdString()});
    EXPECT_TRUE(fixture.urlOpener->urls.empty());

    // A program that cannot start, or none at all: the desktop opens the URL instead.
    fixture.launcher->succeeds = false;
    // The launcher reports failure, so the editor URL goes to the desktop opener instead.
    controller.openBridgeEditor(id);
    std::filesystem::remove(fixture.bridgeExecutable);
    fixture.launcher->succeeds = true;
    controller.openBridge(QUrl("vellumtide://open"));
    // The total of 3 counts the failed attempt, while the missing program was never tried at all:
    // its URL went straight to the desktop.
    EXPECT_EQ(launches(), 3u);
    ASSERT_EQ(fixture.urlOpener->urls.size(), 2u);
    EXPECT_EQ(fixture.urlOpener->urls[0], editor);
    EXPECT_EQ(fixture.urlOpener->urls[1], QUrl("vellumtide://open"));
}

// With no program to find, the quiet start opens the plain scheme URL on the desktop rather than
// passing --hidden.
TEST_F(LaunchTest, AQuietStartThatFailsOpensTheSchemeURL) {
    std::filesystem::remove(fixture.bridgeExecutable);
    auto controller = loadWindow();
    fixture.scheduler->advanceBy(1s);
    EXPECT_EQ(launches(), 0u);
    ASSERT_EQ(fixture.urlOpener->urls.size(), 1u);
    EXPECT_EQ(fixture.urlOpener->urls[0], QUrl("vellumtide://open"));
}

TEST_F(LaunchTest, TheProgramIsFoundFromTheBundlesInstallPrefix) {
    using VellumtideBridgeLocation::candidateFolders;
    using Folders = std::vector<std::filesystem::path>;
    // The candidate folder is found by stripping the lv2 folder, and a lib, lib64 or lib/<triplet>
    // level, down to the install prefix and then adding bin; a trailing slash changes nothing.
    EXPECT_EQ(candidateFolders("/usr/lib/lv2/vellumtide.lv2"), Folders{"/usr/bin"});
    EXPECT_EQ(candidateFolders("/usr/lib/lv2/vellumtide.lv2/"), Folders{"/usr/bin"});
    EXPECT_EQ(candidateFolders("/usr/lib/x86_64-linux-gnu/lv2/vellumtide.lv2"), Folders{"/usr/bin"});
    EXPECT_EQ(candidateFolders("/opt/vt/lib64/lv2/vellumtide.lv2"), Folders{"/opt/vt/bin"});
    // A bundle under a hidden .lv2 in a home folder maps to that home's .local/bin.
    EXPECT_EQ(candidateFolders("/home/ann/.lv2/vellumtide.lv2"), Folders{"/home/ann/.local/bin"});
    EXPECT_EQ(candidateFolders("/work/build/lv2/vellumtide.lv2"), Folders{"/work/build/bin"});
    // A bundle that is not inside an lv2 folder yields no candidate.
    EXPECT_TRUE(candidateFolders("/somewhere/vellumtide.lv2").empty());

    const auto path = fixture.temp / "path";
    // The empty entry and the missing folder come before the real folder, so the search has to
    // pass over both of them.
    const std::string pathVariable = ":" + (fixture.temp / "nothing").string() + ":" + path.string();
    // The file beside the bundle's prefix wins while it exists; once it is removed, the PATH is
    // searched, and a file found there counts only after it has execute permission.
    EXPECT_EQ(VellumtideBridgeLocation::executable(fixture.bundle, pathVariable), fixture.bridgeExecutable);
    std::filesystem::remove(fixture.bridgeExecutable);
    EXPECT_TRUE(VellumtideBridgeLocation::executable(fixture.bundle, pathVariable).empty());
    vt::test::writeFile(path / "vellumtide-bridge", "#!/bin/sh\n");
    EXPECT_TRUE(VellumtideBridgeLocation::executable(fixture.bundle, pathVariable).empty())
        << "a file that is not executable is no program";
    std::filesystem::permissions(path / "vellumtide-bridge", std::filesystem::perms::owner_all);
    EXPECT_EQ(VellumtideBridgeLocation::executable(fixture.bundle, pathVariable), path / "vellumtide-bridge");
}

// Each createAudioUnit points the shared reference at the newest unit, so the pad set in the
// window reaches only the second unit; releasing that unit leaves the reference with no state.
TEST_F(LaunchTest, TheFactoryPointsTheWindowAtTheNewestUnit) {
    fixture.process.hasRequestedBridgeLaunch = true;
    VellumtideAUViewController controller(fixture.services);
    auto first = controller.createAudioUnit({});
    auto second = controller.createAudioUnit({});
    controller.viewDidLoad();
    auto sound = fixture.samplePath("pad.wav");
    WindowFixture::writeSound(sound);
    VellumtidePadAssignment pad(vt::Uuid::random(), 2, "Pad", VellumtidePadAssignment::SourceKind::sample,
                                std::nullopt, std::nullopt, sound.string(), 0.1, {0.5f});
    controller.rootView()->padKit().setSelectedSlot(2);
    controller.rootView()->padKit().setAssignment(pad, false);
    EXPECT_TRUE(second->padKitState().assignment(2));
    EXPECT_FALSE(first->padKitState().assignment(2));
    second.reset();
    EXPECT_FALSE(controller.audioUnitReference()->currentState());
}

// The real detached start: a shell that reports its arguments, its session, its open descriptors
// and its process id into files, then ends, and is not left as this process's zombie.
TEST_F(LaunchTest, ADetachedStartRunsInItsOwnSessionWithoutInheritedDescriptors) {
    const auto folder = fixture.temp.path().string();
    // The arguments are written to a .part file and then moved into place, so the moment
    // "arguments" appears, every other file is already complete.
    const std::string command = "ls /proc/$$/fd > fds; ps -o sid= -p $$ > sid; echo $$ > pid; "
                                "echo \"$*\" > arguments.part; mv arguments.part arguments";
    // An inherited descriptor (not close-on-exec) the program must not see.
    int leaked = ::fcntl(STDOUT_FILENO, F_DUPFD, 57);
    // F_DUPFD takes the lowest free descriptor at or above 57, and demanding exactly 57 keeps the
    // check for " 57 " below meaningful.
    ASSERT_EQ(leaked, 57);
    vt::PosixProcessLauncher launcher;
    // A missing path and a directory both fail to start, and each returns false.
    EXPECT_FALSE(launcher.startDetached(fixture.temp / "missing", {}));
    EXPECT_FALSE(launcher.startDetached(fixture.temp.path(), {}));
    // "sh" becomes $0, so $* holds only the last two strings.
    ASSERT_TRUE(launcher.startDetached(
        "/bin/sh", {"-c", "cd \"" + folder + "\" && " + command, "sh", "--hidden", "vellumtide://open"}));
    ::close(leaked);
    // A single deadline covers both the wait for the files and the wait for the process to end.
    const auto deadline = std::chrono::steady_clock::now() + vt::test::patience;
    while (!std::filesystem::exists(fixture.temp / "arguments") &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    // Joins the whitespace-separated words with single spaces, so the ls output's newlines turn
    // into spaces.
    auto read = [this](const char* name) {
        std::ifstream in(fixture.temp / name);
        std::string all, word;
        while (in >> word)
            all += (all.empty() ? "" : " ") + word;
        return all;
    };
    EXPECT_EQ(read("arguments"), "--hidden vellumtide://open");
    // A session id that differs from this process's own shows the child runs in a session of its
    // own.
    EXPECT_NE(read("sid"), std::to_string(::getsid(0)));
    // Padding with spaces keeps " 57 " from matching a longer number such as 157.
    const std::string descriptors = " " + read("fds") + " ";
    EXPECT_NE(descriptors.find(" 0 1 "), std::string::npos) << descriptors;
    EXPECT_EQ(descriptors.find(" 57 "), std::string::npos) << descriptors;
    // A zombie keeps its /proc entry, so the entry vanishes only once the ended shell has been
    // reaped.
    const auto ended = std::filesystem::path("/proc") / read("pid");
    while (std::filesystem::exists(ended) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(std::filesystem::exists(ended)) << "the ended program was reaped";
}

} // namespace
