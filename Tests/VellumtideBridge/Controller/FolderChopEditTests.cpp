// Library folder choice, automatic chopping and edit application.

#include "Platform/Core/AtomicFile.h"
#include "Tests/VellumtideBridge/Controller/BridgeViewModelProbe.h"
#include "Tests/VellumtideBridge/Controller/ControllerFixture.h"

namespace vt::test {
namespace {

using namespace std::chrono_literals;

std::filesystem::path chopFile(const std::filesystem::path& root, const SampleItem& sample,
                               const BridgeSampleChop& chop) {
    // Chop files are named "<sample id>-chop-<chop id>.wav" under "Chops", both in the library and
    // in the plug-in's copy.
    return root / "Chops" / (sample.id.string() + "-chop-" + chop.id.string() + ".wav");
}

// Walks through the three answers of the folder question (0 copies, 1 uses the folder as it is, 2
// cancels), a choice of the folder already in use, a reset to default and a start after the saved
// choice is lost.
TEST_F(ControllerTest, FolderChoiceCopyExistingUseEmptyAndCancel) {
    auto take = makeSample("take", 100);
    seedLibrary({take});
    auto& m = start();
    settle();
    auto copied = folder / "copied", empty = folder / "empty";

    // The ".." makes the chosen path differ in spelling from copied, so the check on cacheURL
    // shows the path is normalised.
    chooser->answer = folder / "elsewhere" / ".." / "copied";
    auto choosing = m.chooseSampleFolder();
    // The chooser answers at once, but the question stays pending until answered, so the loop
    // turns until the alert is posted.
    ASSERT_TRUE(turnLoopUntil([&] { return !alerts->pending.empty(); }, patience));
    EXPECT_EQ(chooser->lastChoice.title, "Choose Vellumtide Sample Folder");
    EXPECT_EQ(alerts->requests.back().messageText, "Use this sample folder?");
    EXPECT_EQ(alerts->requests.back().buttons.size(), 3u);
    EXPECT_TRUE(alerts->requests.back().informativeText.startsWith("Current:\n~/Music/Vellumtide\n\n"));
    // Button 0 copies the samples into the new folder, so the sample list is kept and its raw file
    // exists there.
    alerts->answer(0);
    awaitVoid(std::move(choosing));
    EXPECT_EQ(m.statusMessage(), "Folder changed and copied");
    EXPECT_EQ(m.cacheURL(), copied);
    EXPECT_EQ(m.samples().size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(copied / "Samples" / take.fileName));
    EXPECT_EQ(settings->value("VellumtideBridge.sampleFolderPath")->toString().toStdString(),
              copied.string());
    EXPECT_EQ(m.watchMessage(), "Background sync on");

    chooser->answer = empty;
    choosing = m.chooseSampleFolder();
    ASSERT_TRUE(turnLoopUntil([&] { return !alerts->pending.empty(); }, patience));
    // Button 2 leaves the folder as it was.
    alerts->answer(2);
    awaitVoid(std::move(choosing));
    EXPECT_EQ(m.statusMessage(), "Sample folder unchanged");
    EXPECT_EQ(m.cacheURL(), copied);

    choosing = m.chooseSampleFolder();
    ASSERT_TRUE(turnLoopUntil([&] { return !alerts->pending.empty(); }, patience));
    // Button 1 takes the empty folder as it is, so the list empties.
    alerts->answer(1);
    awaitVoid(std::move(choosing));
    EXPECT_EQ(m.statusMessage(), "Sample folder changed");
    EXPECT_TRUE(m.samples().empty());
    // "Use Empty" costs the plug-in's copy no file: its lists follow the new folder.
    settleWrites();
    const auto mirror = paths.home / BridgeSampleCache::mirrorRelativePath;
    EXPECT_TRUE(std::filesystem::exists(mirror / "Samples" / take.fileName));
    // The plug-in's library.json now matches the empty folder's, while its sample file stays.
    EXPECT_EQ(readWholeFile(mirror / "library.json"), readWholeFile(empty / "library.json"));
    auto keptLists = [&] {
        std::size_t kept = 0;
        for (const auto& entry : std::filesystem::directory_iterator(mirror))
            kept += entry.path().filename().string().find(".of-another-folder-") != std::string::npos;
        return kept;
    };
    // The set-aside lists are counted by the ".of-another-folder-" in their names.
    EXPECT_EQ(keptLists(), 4u);

    EXPECT_EQ(m.cacheURL(), empty);
    // "empty/." is the folder already in use, so no question is asked and the task is awaited at
    // once.
    chooser->answer = empty / ".";
    awaitVoid(m.chooseSampleFolder());
    EXPECT_EQ(m.statusMessage(), "Sample folder unchanged");

    auto resetting = m.resetSampleFolderToDefault();
    ASSERT_TRUE(turnLoopUntil([&] { return !alerts->pending.empty(); }, patience));
    // Button 1 confirms the reset, and the saved folder key is removed.
    alerts->answer(1);
    awaitVoid(std::move(resetting));
    EXPECT_TRUE(m.isUsingDefaultSampleFolder());
    EXPECT_FALSE(settings->value("VellumtideBridge.sampleFolderPath"));

    // Back to the copied folder; then the saved choice is lost (a settings file removed): the next
    // start, on the default folder, finds a copy of another folder that no change of the user's
    // asked to follow it, and removes none of its files; its lists are kept aside.
    chooser->answer = copied;
    choosing = m.chooseSampleFolder();
    ASSERT_TRUE(turnLoopUntil([&] { return !alerts->pending.empty(); }, patience));
    alerts->answer(1);
    awaitVoid(std::move(choosing));
    settleWrites();
    ASSERT_EQ(m.cacheURL(), copied);
    // Counted first, so the checks below measure only what the restart sets aside.
    const std::size_t keptBefore = keptLists();
    // A chop found only in the copied folder and in the plug-in's copy shows that the restart
    // removes no file from that copy.
    writeFile(copied / "Chops" / "only-here.wav", "chop");
    writeFile(mirror / "Chops" / "only-here.wav", "chop");
    model.reset();
    // Removing the key stands for the lost settings file, so the restart falls back to the default
    // folder.
    settings->remove("VellumtideBridge.sampleFolderPath");
    auto& restarted = start();
    settleWrites();
    EXPECT_TRUE(restarted.isUsingDefaultSampleFolder());
    EXPECT_EQ(restarted.statusMessage(), "Plug-in follows this folder");
    EXPECT_TRUE(restarted.errorMessage() && restarted.errorMessage()->starts_with(
                                                "The plug-in's library was a copy of the sample folder \"" +
                                                copied.string() + "\". It keeps all its files"))
        << restarted.errorMessage().value_or("");
    EXPECT_TRUE(std::filesystem::exists(mirror / "Chops" / "only-here.wav"));
    EXPECT_TRUE(std::filesystem::exists(mirror / "Samples" / take.fileName));
    // The restart sets two more lists aside.
    EXPECT_EQ(keptLists(), keptBefore + 2);
    // Said once: the next start finds the copy this folder's.
    model.reset();
    auto& again = start();
    settleWrites();
    // A second start, with the copy now belonging to the default folder, does not repeat the
    // notice.
    EXPECT_NE(again.statusMessage(), "Plug-in follows this folder");
    EXPECT_EQ(keptLists(), keptBefore + 2);
}

// Covers a switch refused while syncing, one refused because chopping starts while the question is
// open, and edits refused while a switch runs.
TEST_F(ControllerTest, FolderSwitchIsRefusedWhileBusyAlsoWhenBusyStartsDuringTheQuestion) {
    auto take = makeSample("take", 100);
    seedLibrary({take});
    auto& m = start();
    settle();
    m.setIsSyncing(true);
    awaitVoid(m.resetSampleFolderToDefault()); // unchanged wins over busy
    chooser->answer = folder / "other";
    // Syncing refuses the switch before any question, so the task ends without an answer.
    awaitVoid(m.chooseSampleFolder());
    EXPECT_EQ(m.statusMessage(), "Sync in progress");
    EXPECT_EQ(m.errorMessage(), "Wait for the current sync to finish, then change the sample folder.");
    m.setIsSyncing(false);

    auto choosing = m.chooseSampleFolder();
    ASSERT_TRUE(turnLoopUntil([&] { return !alerts->pending.empty(); }, patience));
    // Chopping begins after the question is shown; the busy check runs again once it is answered,
    // so the folder stays the default.
    m.modifyChoppingSampleIDs([&](auto& ids) { ids.insert(take.id); });
    alerts->answer(0);
    awaitVoid(std::move(choosing));
    EXPECT_EQ(m.statusMessage(), "Library is busy");
    EXPECT_EQ(m.errorMessage(),
              "Wait until the current edit or chop render finishes, then change the sample folder.");
    EXPECT_TRUE(m.isUsingDefaultSampleFolder());
    m.modifyChoppingSampleIDs([&](auto& ids) { ids.erase(take.id); });

    // While a change runs, what would change the folder being left is refused with a text (it
    // would be lost with the switch), and the change goes on.
    m.setErrorMessage(std::nullopt);
    choosing = m.chooseSampleFolder();
    ASSERT_TRUE(turnLoopUntil([&] { return !alerts->pending.empty(); }, patience));
    // The display item stands in for what the user clicks on while the switch waits.
    const auto shown = m.displaySamples({take})[0];
    m.renameSample(shown, "Renamed meanwhile");
    EXPECT_EQ(m.statusMessage(), "Library is busy");
    EXPECT_EQ(m.errorMessage(), "Wait until the sample folder change finishes, then try again.");
    // Favoriting and deleting are refused as well; the checks after the switch show that neither
    // took effect.
    m.toggleFavorite(shown);
    m.deleteSample(shown);
    BridgeSampleEdit edit;
    edit.startTime = 0.25;
    EXPECT_FALSE(await(m.applyEdit(edit, shown)));
    m.setErrorMessage(std::nullopt);
    alerts->answer(0);
    awaitVoid(std::move(choosing));
    settleWrites();
    EXPECT_EQ(m.cacheURL(), folder / "other");
    // The rename was refused, so the title is unchanged in the new folder.
    EXPECT_EQ(m.displaySamples({take})[0].title, take.title);
    EXPECT_FALSE(m.displaySamples({take})[0].isFavorite);
    EXPECT_EQ(m.samples().size(), 1u);
}

// Two automatic chops overlap on one sample while a delete and a rename arrive during the first
// render.
TEST_F(ControllerTest, AutoChopStoresBridgeChopsAndKeepsChangesMadeMeanwhile) {
    auto take = makeSample("take", 100);
    seedLibrary({take});
    auto& m = start();
    settle();
    auto old = makeChop(0, 0, 1);
    writeFile(chopFile(libraryRoot(), take, old), "old");
    // Two chops are to be found, and the gate holds the first render until the test resolves it.
    audio.chopsToFind = {makeChop(0, 0, 0.5), makeChop(1, 0.5, 1.2)};
    audio.renderGate = Completion<bool>();

    // Sensitivity 1.7 is kept as 1.0 (and -1 later as 0.0), as the stored entries show.
    auto run = m.autoChop(m.samples()[0], 1.7);
    EXPECT_EQ(m.statusMessage(), "Finding transients in take");
    // Detection still runs only once, so this second request on the same sample does not start a
    // detection of its own.
    auto second = m.autoChop(m.samples()[0], 0.2);
    // Waits until the first chop's render is held at the gate.
    ASSERT_TRUE(turnLoopUntil([&] { return audio.renders == 1; }, patience));
    // Deleting is refused while the sample is being chopped, but the rename is accepted and kept
    // as titleOverride.
    m.deleteSample(m.samples()[0]);
    EXPECT_EQ(m.statusMessage(), "Sample is busy");
    m.renameSample(m.samples()[0], "Loop");
    audio.renderGate->resolve(true);
    awaitVoid(std::move(run));
    awaitVoid(std::move(second));

    EXPECT_EQ(audio.detections, 1);
    EXPECT_EQ(m.statusMessage(), "Made 2 chops");
    const auto& entry = probe(m).sampleMetadata[take.id];
    EXPECT_EQ(entry.chopSource, "bridge");
    EXPECT_EQ(entry.chopSensitivity, 1.0);
    EXPECT_EQ(entry.titleOverride, "Loop");
    EXPECT_EQ(m.samples()[0].chops.size(), 2u);
    // The chop from before the run is removed once the new chops replace it.
    EXPECT_FALSE(std::filesystem::exists(chopFile(libraryRoot(), take, old)));
    for (const auto& chop : entry.chops) {
        EXPECT_TRUE(std::filesystem::exists(chopFile(libraryRoot(), take, chop)));
        // Each new chop is written both to the library and to the plug-in's copy.
        EXPECT_TRUE(std::filesystem::exists(chopFile(probe(m).cache->auMirrorRootURL(), take, chop)));
    }
    EXPECT_TRUE(m.choppingSampleIDs().empty());

    audio.chopsToFind = {makeChop(0, 0, 2)};
    awaitVoid(m.autoChop(m.samples()[0], -1));
    EXPECT_EQ(m.statusMessage(), "Made 1 chop");
    EXPECT_EQ(probe(m).sampleMetadata[take.id].chopSensitivity, 0.0);
    audio.chopsToFind = {};
    awaitVoid(m.autoChop(m.samples()[0], 0.5));
    EXPECT_EQ(m.statusMessage(), "No clear transients found");
    // With no transients found, the earlier chop is removed and no file is left in "Chops".
    EXPECT_TRUE(std::filesystem::is_empty(libraryRoot() / "Chops"));
}

// A run that fails partway keeps the chops made before it, and a sample missing from the library
// gives its own error.
TEST_F(ControllerTest, FailedAutoChopKeepsTheEarlierChopsPlayable) {
    auto take = makeSample("take", 100);
    seedLibrary({take});
    auto& m = start();
    settle();
    audio.chopsToFind = {makeChop(0, 0, 1)};
    awaitVoid(m.autoChop(m.samples()[0], 0.5));
    auto earlier = probe(m).sampleMetadata[take.id].chops;

    audio.chopsToFind = {makeChop(0, 0, 0.5), makeChop(1, 0.5, 1), makeChop(2, 1, 2)};
    // Two renders later: after the first run renders is 1, so the new run's second chop render,
    // the 3rd overall, throws.
    audio.failRenderAt = audio.renders + 2;
    awaitVoid(m.autoChop(m.samples()[0], 0.9));
    EXPECT_EQ(m.statusMessage(), "Auto chop failed");
    EXPECT_EQ(m.errorMessage(),
              "The chops of \"take\" could not be made. The sample audio could not be read.");
    EXPECT_EQ(probe(m).sampleMetadata[take.id].chops, earlier);
    // Only the earlier chop's file remains; the partial new chops are gone.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(libraryRoot() / "Chops"), {}), 1);
    m.toggleChopPreview(m.samples()[0], earlier[0]);
    EXPECT_EQ(m.playingChopID(), earlier[0].id);

    // An empty manifest means no library sample has the orphan's new id.
    BridgeSampleCache(paths, libraryRoot()).saveManifest({});
    auto orphan = take;
    orphan.id = Uuid::random();
    awaitVoid(m.autoChop(orphan, 0.5));
    EXPECT_EQ(m.errorMessage(),
              "The chops of \"take\" could not be made. The sample audio could not be read.")
        << "the failed run is read first";
    m.setErrorMessage(std::nullopt);
    // Clearing the shown error brings up the next one waiting.
    EXPECT_EQ(m.errorMessage(), "The original sample is missing from the Bridge library.");
}

// Covers a stored edit with its render, a refused overlap, a failed render, a reset, failed
// metadata saves and a render that cannot be put in place.
TEST_F(ControllerTest, ApplyEditRendersStoresResetsAndRefuses) {
    auto take = makeSample("take", 100);
    seedLibrary({take});
    auto& m = start();
    settle();
    BridgeSampleEdit edit;
    edit.startTime = 0.25;
    edit.endTime = 5.0; // past the end: stored without an end
    EXPECT_TRUE(await(m.applyEdit(edit, m.samples()[0])));
    EXPECT_EQ(m.statusMessage(), "Edited take");
    // The samples last 2.0 seconds, so an end of 5.0 is dropped and only the start is kept.
    EXPECT_FALSE(probe(m).sampleMetadata[take.id].edit.endTime);
    EXPECT_DOUBLE_EQ(probe(m).sampleMetadata[take.id].edit.startTime, 0.25);
    EXPECT_TRUE(std::filesystem::exists(libraryRoot() / "Edited" / (take.id.string() + ".wav")));
    EXPECT_TRUE(
        std::filesystem::exists(probe(m).cache->auMirrorEditedDirectory() / (take.id.string() + ".wav")));
    EXPECT_FALSE(m.renderingEditSampleID());
    int analysed = audio.analyses;
    // Applying an edit analyses the result at least once.
    EXPECT_GE(analysed, 1);

    // A second application while one renders is refused, and so is a delete.
    audio.renderGate = Completion<bool>();
    auto first = m.applyEdit(edit, m.samples()[0]);
    EXPECT_EQ(m.renderingEditSampleID(), take.id);
    // Refused at once while the first application waits at the gate.
    EXPECT_FALSE(await(m.applyEdit(edit, m.samples()[0])));
    EXPECT_EQ(m.statusMessage(), "Sample is busy");
    m.deleteSample(m.samples()[0]);
    // The delete is refused as well, so the sample stays.
    EXPECT_EQ(m.samples().size(), 1u);
    audio.renderGate->resolve(true);
    EXPECT_TRUE(await(std::move(first)));
    EXPECT_EQ(audio.analyses, analysed + 1) << "forced even with an unchanged fingerprint";
    audio.renderGate.reset();

    // Only the next render throws, so the new fade is not stored and the stored fadeIn stays 0.
    audio.failRenderAt = audio.renders + 1;
    BridgeSampleEdit other = edit;
    other.fadeIn = 0.1;
    EXPECT_FALSE(await(m.applyEdit(other, m.samples()[0])));
    EXPECT_EQ(m.statusMessage(), "Edit render failed");
    EXPECT_EQ(probe(m).sampleMetadata[take.id].edit.fadeIn, 0.0);

    // An all-default edit resets the sample and removes its rendered file.
    EXPECT_TRUE(await(m.applyEdit(BridgeSampleEdit{}, m.samples()[0])));
    EXPECT_EQ(m.statusMessage(), "Reset edit");
    EXPECT_FALSE(std::filesystem::exists(libraryRoot() / "Edited" / (take.id.string() + ".wav")));

    std::filesystem::remove(libraryRoot() / "bridge-metadata.json");
    // A folder where the metadata file belongs makes the save fail.
    std::filesystem::create_directory(libraryRoot() / "bridge-metadata.json");
    EXPECT_FALSE(await(m.applyEdit(edit, m.samples()[0])));
    EXPECT_EQ(m.statusMessage(), "Metadata save failed");

    // A newer edit is stored but its render cannot be put in place (the rendered edit's name is
    // taken meanwhile): it waits. A reset that cannot be saved then leaves the newer edit's render
    // as the rendered edit, never the older edit's.
    std::filesystem::remove_all(libraryRoot() / "bridge-metadata.json");
    while (m.errorMessage())
        m.setErrorMessage(std::nullopt); // the user reads each alert in turn
    ASSERT_TRUE(await(m.applyEdit(edit, m.samples()[0])));
    const auto rendered = libraryRoot() / "Edited" / (take.id.string() + ".wav");
    // A 1-second render; renderedSeconds then becomes 2.0, so the larger size at the end shows
    // which render is in place.
    const auto olderSize = std::filesystem::file_size(rendered);
    const auto aside = libraryRoot() / "older.wav";
    std::filesystem::rename(rendered, aside);
    // A folder with a child at the rendered file's name keeps the new render from being put in
    // place.
    std::filesystem::create_directories(rendered / "in-the-way");
    audio.renderedSeconds = 2.0;
    BridgeSampleEdit newer = edit;
    newer.fadeIn = 0.2;
    EXPECT_FALSE(await(m.applyEdit(newer, m.samples()[0])));
    EXPECT_EQ(m.statusMessage(), "Edit render failed");
    EXPECT_EQ(m.errorMessage().value_or("").rfind("The edit of \"take\" could not be put in place.", 0), 0u)
        << m.errorMessage().value_or("");
    std::filesystem::remove_all(rendered);
    // The older render goes back, and the metadata save is blocked again for the reset.
    std::filesystem::rename(aside, rendered);
    std::filesystem::remove(libraryRoot() / "bridge-metadata.json");
    std::filesystem::create_directory(libraryRoot() / "bridge-metadata.json");
    EXPECT_FALSE(await(m.applyEdit(BridgeSampleEdit{}, m.samples()[0])));
    EXPECT_EQ(m.statusMessage(), "Metadata save failed");
    // The newer edit stays stored after the failed reset.
    EXPECT_DOUBLE_EQ(probe(m).sampleMetadata[take.id].edit.fadeIn, 0.2);
    EXPECT_GT(std::filesystem::file_size(rendered), olderSize) << "the render of the edit still stored";
}

} // namespace
} // namespace vt::test

namespace vt::test {
namespace {

// Two edit applications overlap on different samples; each sample stays busy until its own
// application ends.
TEST_F(ControllerTest, OverlappingEditApplicationsKeepEverySampleBusyUntilItsOwnEnds) {
    auto a = makeSample("a", 100), b = makeSample("b", 90);
    seedLibrary({a, b});
    auto& m = start();
    settle();
    BridgeSampleEdit trim;
    trim.startTime = 0.5;

    // A separate gate for each application lets b's render end while a's is still held.
    Completion<bool> gateA, gateB;
    audio.renderGate = gateA;
    auto applyingA = m.applyEdit(trim, m.displaySamples({a})[0]);
    audio.renderGate = gateB;
    auto applyingB = m.applyEdit(trim, m.displaySamples({b})[0]);
    ASSERT_TRUE(turnLoopUntil([&] { return audio.renders == 2; }, patience));
    EXPECT_EQ(m.renderingEditSampleID(), b.id) << "the latest application is the published one";

    m.deleteSample(m.displaySamples({a})[0]);
    EXPECT_EQ(m.statusMessage(), "Sample is busy") << "a is still rendering though b is published";
    gateB.resolve(true);
    EXPECT_TRUE(await(std::move(applyingB)));
    // Once b ends, a, still rendering, is the one published.
    EXPECT_EQ(m.renderingEditSampleID(), a.id);
    m.deleteSample(m.displaySamples({a})[0]);
    EXPECT_EQ(m.statusMessage(), "Sample is busy");

    gateA.resolve(true);
    EXPECT_TRUE(await(std::move(applyingA)));
    EXPECT_FALSE(m.renderingEditSampleID());
    // With both ended the delete goes through; settleWrites lets its library write finish before
    // the status is read.
    m.deleteSample(m.displaySamples({a})[0]);
    settleWrites();
    EXPECT_EQ(m.statusMessage(), "Deleted a");
}

} // namespace
} // namespace vt::test
