/*
 * Supports the controller tests with helpers that make sample records, chops and silent WAV files,
 * and a test base that seeds a library folder. The base wires every faked service into a
 * BridgeViewModel and turns the virtual scheduler and the Qt loop until the controller's work
 * settles. start() reads realPlayers, realAudio, freeSpace and the fakes once, so a test sets them
 * before calling it. settle() waits on library writes only while a model exists. The destructor
 * drops the model before shutting the scheduler down.
 */
#include "Tests/VellumtideBridge/Controller/ControllerFixture.h"

#include "Platform/Async/Background.h"
#include "Platform/Core/AtomicFile.h"
#include "Tests/Support/Audio/AudioFixtures.h"
#include "Tests/VellumtideBridge/Controller/BridgeViewModelProbe.h"

#include <QElapsedTimer>

namespace vt::test {

SampleItem makeSample(const std::string& title, double createdAt, const std::string& fileName) {
    SampleItem sample;
    sample.id = Uuid::random();
    sample.title = title;
    sample.createdAt = Date{createdAt};
    // An empty fileName falls back to the title plus ".wav": makeSample("take", 100) gets
    // "take.wav".
    sample.fileName = fileName.empty() ? title + ".wav" : fileName;
    sample.duration = 2.0;
    sample.sampleRate = 48000;
    sample.channelCount = 1;
    sample.byteCount = 4;
    return sample;
}

void writeSound(const std::filesystem::path& path, double seconds) {
    // Writes one channel of zeros at 8000 Hz, with framesFor giving the frame count for the
    // seconds asked.
    writeWav(path, 8000, {std::vector<float>(framesFor(seconds, 8000), 0.0f)});
}

BridgeSampleChop makeChop(std::int64_t index, double start, double end) {
    BridgeSampleChop chop;
    chop.id = Uuid::random();
    chop.index = index;
    chop.startTime = start;
    chop.endTime = end;
    chop.strength = 0.5;
    return chop;
}

ControllerTest::ControllerTest() : paths(Paths::underRoot(folder.path())) {
    testApplication();
}

ControllerTest::~ControllerTest() {
    // The model goes first so nothing it owns outlives the scheduler and settings it was handed.
    model.reset();
    // The controller's loops, debounces and requests end here rather than stay suspended.
    scheduler->shutDown();
    // Runs the deleteLater requests posted during teardown now, while the objects they touch still
    // exist.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

std::filesystem::path ControllerTest::libraryRoot() const {
    return paths.music / "Vellumtide";
}

// Built from the cache's key, a data pointer and size, so the fixture writes the entry under the
// same name the cache uses.
const QString ControllerTest::folderChoiceKey =
    QString::fromUtf8(BridgeSampleCache::sampleFolderDefaultsKey.data(),
                      static_cast<qsizetype>(BridgeSampleCache::sampleFolderDefaultsKey.size()));

void ControllerTest::saveFolderChoice(const std::filesystem::path& chosen) {
    settings->setValue(folderChoiceKey, QString::fromStdString(chosen.string()));
}

void ControllerTest::seedLibrary(const std::vector<SampleItem>& samples, bool withFiles) {
    BridgeSampleCache cache(paths, libraryRoot());
    // The manifest is written even for an empty sample list.
    cache.saveManifest(samples);
    // A library the program has used always has both files.
    cache.saveLocalMetadata({});
    if (withFiles)
        for (const auto& sample : samples)
            writeFile(libraryRoot() / "Samples" / sample.fileName, "RIFF");
}

void ControllerTest::makePlayable(const SampleItem& sample, double seconds) {
    writeSound(libraryRoot() / "Samples" / sample.fileName, seconds);
}

BridgeViewModel& ControllerTest::start() {
    BridgeViewModel::Dependencies deps;
    deps.paths = paths;
    deps.settings = settings;
    deps.scheduler = scheduler;
    deps.wallClock = std::make_shared<FixedWallClock>();
    deps.browserFactory = browsers;
    deps.addressBook = addressBook;
    deps.interfaces = interfaces;
    deps.audioPlayers = realPlayers ? realPlayers : players;
    deps.folderChooser = chooser;
    deps.alerts = alerts;
    deps.urlOpener = desktop;
    deps.clipboard = desktop;
    deps.windowActivator = desktop;
    deps.freeSpace = freeSpace;
    deps.audio = realAudio ? *realAudio : audio.services();
    // Replaces any earlier model, which is destroyed here; tests restart the controller this way
    // on the same folder and settings.
    model = std::make_unique<BridgeViewModel>(std::move(deps));
    return *model;
}

bool ControllerTest::playInStep(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    QElapsedTimer watch;
    watch.start();
    // Each round turns the real loop for 40 ms and then moves the virtual clock by the same 40 ms,
    // so the two clocks stay in step.
    while (!done() && watch.elapsed() < limit.count()) {
        turnLoopUntil([] { return false; }, std::chrono::milliseconds(40));
        scheduler->advanceBy(std::chrono::milliseconds(40));
        settle();
    }
    // Checked again after the loop because the limit may have run out while done() had just become
    // true.
    return done();
}

void ControllerTest::settle() {
    // Five passes so that work queued by ready work, and the work it queues in turn, runs in the
    // same settle().
    for (int i = 0; i < 5; ++i)
        scheduler->runReady();
    if (model)
        settleWrites();
}

void ControllerTest::settleWrites() {
    // Quiet means: no library pass queued or running and no file work left on the pool, a few
    // rounds in a row (a finished step may start the next one).
    for (int round = 0, quiet = 0; round < 200 && quiet < 3; ++round) {
        // Waits up to 5 seconds for file work on the pool before looking at the writer.
        userInitiatedPool().waitForDone(5000);
        turnUntil([&] { return probe(*model).libraryWriter.isIdle(); });
        drainPostedEvents();
        const bool idle =
            probe(*model).libraryWriter.isIdle() && userInitiatedPool().activeThreadCount() == 0;
        // Only consecutive idle rounds count: one busy round resets quiet to 0. The loop ends
        // after 3 quiet rounds or 200 rounds in all.
        quiet = idle ? quiet + 1 : 0;
    }
}

bool ControllerTest::turnUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    return turnLoopUntil(
        [&] {
            // Virtual timers that are due fire between turns of the real loop, so the condition
            // can become true through either clock.
            scheduler->runReady();
            return done();
        },
        limit);
}

void ControllerTest::awaitVoid(QCoro::Task<> task) {
    // The void task is wrapped in one that yields true, so runTask's outcome can show whether it
    // ran to its end.
    auto outcome = runTask<bool>([&]() -> QCoro::Task<bool> {
        co_await std::move(task);
        co_return true;
    });
    EXPECT_TRUE(outcome.finished);
}

void ControllerTest::record() {
    changes.clear();
    // The model is the connection's context, so recording stops when that model is destroyed.
    QObject::connect(model.get(), &BridgeViewModel::changed, model.get(),
                     [this](BridgeViewModel::Field field) { changes.push_back(field); });
}

} // namespace vt::test
