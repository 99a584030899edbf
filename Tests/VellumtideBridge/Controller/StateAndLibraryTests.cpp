// Start-up, settings, change notification, the display list and the overlay operations.

#include "Platform/Core/AtomicFile.h"
#include "Tests/Support/FileSizeLimit.h"
#include "Tests/VellumtideBridge/Controller/BridgeViewModelProbe.h"
#include "Tests/VellumtideBridge/Controller/ControllerFixture.h"

#include <cmath>

namespace vt::test {
namespace {

using Field = BridgeViewModel::Field;

TEST_F(ControllerTest, StartupSettingsAndEqualWritesNotify) {
    // Preview level starts at 0.82 while nothing is stored under its key, and looping starts off.
    auto& m = start();
    EXPECT_DOUBLE_EQ(m.previewLevel(), 0.82);
    EXPECT_FALSE(m.isPreviewLooping());
    EXPECT_FALSE(settings->value(BridgeViewModel::previewLevelKey));
    EXPECT_TRUE(m.samples().empty());
    settleWrites(); // the start-up mirror pass runs off the main thread
    EXPECT_TRUE(std::filesystem::exists(libraryRoot() / "library.json"));
    EXPECT_TRUE(std::filesystem::exists(libraryRoot() / "bridge-metadata.json"));
    EXPECT_EQ(m.sampleFolderPath(), "~/Music/Vellumtide");
    EXPECT_TRUE(m.isUsingDefaultSampleFolder());

    // From here each field notification lands in changes; equal writes still notify, so the two
    // identical status messages give two entries, and the set order is kept.
    record();
    m.setStatusMessage("Same");
    m.setStatusMessage("Same");
    m.setIsBrowsing(false);
    // A level below zero stays -0.3 in memory, but the stored setting is clamped to 0.0, as the
    // next checks show.
    m.setPreviewLevel(-0.3);
    EXPECT_EQ(changes, (std::vector<Field>{Field::statusMessage, Field::statusMessage, Field::isBrowsing,
                                           Field::previewLevel}));
    EXPECT_DOUBLE_EQ(m.previewLevel(), -0.3);
    EXPECT_DOUBLE_EQ(settings->value(BridgeViewModel::previewLevelKey)->toDouble(), 0.0);
    m.setIsPreviewLooping(true);
    EXPECT_TRUE(settings->value(BridgeViewModel::previewLoopingKey)->toBool());

    // Observers run on equal writes too, and in-place changes notify like writes.
    settings->remove(BridgeViewModel::previewLoopingKey);
    // The key was removed behind the model's back; writing the same true value stores it again, so
    // the setter writes even when the value is unchanged.
    m.setIsPreviewLooping(true);
    EXPECT_TRUE(settings->value(BridgeViewModel::previewLoopingKey));
    changes.clear();
    // A modifier that changes nothing still notifies choppingSampleIDs once.
    m.modifyChoppingSampleIDs([](auto&) {});
    // Stopping the preview notifies six fields in this fixed order, ending with the status message
    // it sets.
    m.stopPreview();
    EXPECT_EQ(changes,
              (std::vector<Field>{Field::choppingSampleIDs, Field::playingSampleID, Field::playingChopID,
                                  Field::previewCurrentTime, Field::previewDuration, Field::previewProgress,
                                  Field::statusMessage}));
    EXPECT_EQ(m.statusMessage(), "Watch waiting for iPhone");
}

TEST_F(ControllerTest, StoredPreviewLevelsOutOfRangeTextAndNaN) {
    // A stored 1.7 is loaded as is; only the next write clamps it, here to 1.0.
    settings->setValue(BridgeViewModel::previewLevelKey, 1.7);
    EXPECT_DOUBLE_EQ(start().previewLevel(), 1.7);
    model->setPreviewLevel(model->previewLevel());
    EXPECT_DOUBLE_EQ(settings->value(BridgeViewModel::previewLevelKey)->toDouble(), 1.0);
    // Dropping the model lets the next start() read the settings afresh.
    model.reset();

    // A stored value that is not a number falls back to the 0.82 default, while NaN gives 0.0.
    settings->setValue(BridgeViewModel::previewLevelKey, QStringLiteral("loud"));
    EXPECT_DOUBLE_EQ(start().previewLevel(), 0.82);
    model.reset();

    settings->setValue(BridgeViewModel::previewLevelKey, std::nan(""));
    EXPECT_DOUBLE_EQ(start().previewLevel(), 0.0);
}

TEST_F(ControllerTest, DisplayListLaysTheOverlayOverThePhonesRecords) {
    // The larger second argument sorts first, and the three with equal values keep the order a, b,
    // c in the list.
    auto a = makeSample("a", 100), b = makeSample("b", 100), c = makeSample("c", 100),
         later = makeSample("later", 200);
    b.isFavorite = true;
    c.isChopEnabled = false;
    c.chops = {makeChop(0, 0, 1)};
    auto gone = makeSample("gone", 300);
    seedLibrary({a, b, c, later, gone});
    auto& m = start();
    // A title override of only spaces is ignored, so a keeps its phone title.
    BridgeSampleMetadata blank;
    blank.titleOverride = "   ";
    m.updateSampleMetadata(blank, a.id);
    BridgeSampleMetadata renamed;
    // Overrides are trimmed and win over the phone record: " New b " shows as "New b", and
    // favoriteOverride false hides the phone's favourite.
    renamed.titleOverride = " New b ";
    renamed.favoriteOverride = false;
    renamed.chopSource = "phone";
    m.updateSampleMetadata(renamed, b.id);
    // A tombstone hides gone, so five seeded records give four shown.
    BridgeSampleMetadata tombstone;
    tombstone.isDeleted = true;
    m.updateSampleMetadata(tombstone, gone.id);

    auto shown = m.displaySamples(probe(m).librarySamples);
    ASSERT_EQ(shown.size(), 4u);
    EXPECT_EQ(shown[0].title, "later");
    EXPECT_EQ(shown[1].title, "a");
    EXPECT_EQ(shown[2].title, "New b");
    EXPECT_FALSE(shown[2].isFavorite);
    EXPECT_FALSE(shown[2].isChopEnabled);
    EXPECT_EQ(shown[3].title, "c");
    // c has chopping off on the phone, and it is shown with no chops.
    EXPECT_TRUE(shown[3].chops.empty());
    EXPECT_EQ(m.displayTitle(b), "New b");
}

TEST_F(ControllerTest, RenameAndFavouriteStoreOnlyOverrides) {
    auto phoneFavourite = makeSample("take", 100);
    phoneFavourite.isFavorite = true;
    seedLibrary({phoneFavourite});
    auto& m = start();

    // The title is trimmed to "Kick" before it is stored as an override and reported in the
    // status.
    m.renameSample(m.samples()[0], "  Kick  ");
    settleWrites();
    EXPECT_EQ(m.statusMessage(), "Renamed Kick");
    EXPECT_EQ(m.samples()[0].title, "Kick");
    m.setStatusMessage("other");
    // Renaming to the current title does nothing, so the status set just before survives.
    m.renameSample(m.samples()[0], "Kick");
    settleWrites();
    EXPECT_EQ(m.statusMessage(), "other");
    // A name of only whitespace is refused with an error and leaves the stored override as it was.
    m.renameSample(m.samples()[0], " \n ");
    EXPECT_EQ(m.errorMessage(), "Sample names cannot be empty.");
    EXPECT_EQ(probe(m).sampleMetadata[phoneFavourite.id].titleOverride, "Kick");

    // With the overlay cleared, the toggle starts from the phone's favourite true and stores
    // favoriteOverride false.
    probe(m).sampleMetadata.clear();
    m.toggleFavorite(m.displaySamples(probe(m).librarySamples)[0]);
    settleWrites();
    EXPECT_EQ(probe(m).sampleMetadata[phoneFavourite.id].favoriteOverride, false);
    // Toggling back to the phone's own value removes the whole entry, and the file is left as an
    // empty object.
    m.toggleFavorite(m.samples()[0]);
    settleWrites();
    EXPECT_FALSE(probe(m).sampleMetadata.count(phoneFavourite.id));
    EXPECT_EQ(readWholeFile(libraryRoot() / "bridge-metadata.json"), "{}");
}

// A failed write of the overlay is told and taken back, so that no later save stores it: not the
// next one, and not one queued while the failing one ran (which took the change along).
TEST_F(ControllerTest, FailedMetadataWriteIsNotReportedAsSuccessAndIsTakenBack) {
    auto take = makeSample("take", 100), other = makeSample("other", 90);
    seedLibrary({take, other});
    auto& m = start();
    settleWrites();
    const auto metadataFile = libraryRoot() / "bridge-metadata.json";
    // A directory in place of the file makes every metadata write fail.
    std::filesystem::remove(metadataFile);
    std::filesystem::create_directory(metadataFile);
    m.renameSample(m.displaySamples({take})[0], "Snare");
    settleWrites();
    EXPECT_EQ(m.statusMessage(), "Metadata save failed");
    // The alert names what was lost and the folder, from the home folder.
    auto contains = [](const std::optional<std::string>& text, const std::string& part) {
        return text && text->find(part) != std::string::npos;
    };
    const std::string where = " Could not save \"bridge-metadata.json\" in \"~/Music/Vellumtide\": ";
    EXPECT_TRUE(contains(m.errorMessage(), "The rename of \"take\" to \"Snare\" was not saved." + where))
        << m.errorMessage().value_or("");
    // After the failure the rename is undone in the display and in the overlay.
    EXPECT_EQ(m.displaySamples({take})[0].title, "take");
    EXPECT_FALSE(probe(m).sampleMetadata[take.id].titleOverride);
    m.setErrorMessage(std::nullopt);
    m.toggleFavorite(m.displaySamples({other})[0]);
    settleWrites();
    EXPECT_TRUE(contains(m.errorMessage(), "The favourite mark of \"other\" was not saved." + where))
        << m.errorMessage().value_or("");
    m.setErrorMessage(std::nullopt);

    std::filesystem::remove(metadataFile);
    // A 3000-character title makes the file large enough for the size limit below to matter.
    const std::string longTitle(3000, 't');
    m.renameSample(m.displaySamples({take})[0], longTitle);
    settleWrites();
    ASSERT_EQ(m.statusMessage(), "Renamed " + longTitle);
    {
        // The first rename makes the file too large to write; the second, queued behind it, makes
        // it small again.
        FileSizeLimit fullDisk(std::filesystem::file_size(metadataFile) + 1000);
        m.renameSample(m.displaySamples({other})[0], std::string(2000, 'o'));
        m.renameSample(m.displaySamples({take})[0], "Kick");
        settleWrites();
    }
    EXPECT_EQ(m.statusMessage(), "Renamed Kick");
    // A fresh cache reads what actually reached the disk, not the model's memory.
    const auto onDisk = BridgeSampleCache(paths, libraryRoot()).loadLocalMetadata();
    EXPECT_EQ(onDisk.at(take.id).titleOverride, "Kick");
    EXPECT_FALSE(onDisk.at(other.id).titleOverride) << "the failed rename was stored by the pass after it";
    EXPECT_FALSE(probe(m).sampleMetadata[other.id].titleOverride);

    std::filesystem::remove(metadataFile);
    std::filesystem::create_directory(metadataFile);
    // The loop clears messages until none is left, since one clear may leave another showing
    // before the delete is checked.
    while (m.errorMessage())
        m.setErrorMessage(std::nullopt);
    m.deleteSample(m.displaySamples({other})[0]);
    settleWrites();
    EXPECT_EQ(m.statusMessage(), "Delete failed");
    EXPECT_TRUE(contains(m.errorMessage(), "The deletion of \"other\" was not saved." + where))
        << m.errorMessage().value_or("");
}

TEST_F(ControllerTest, DeleteLeavesATombstoneRemovesFilesAndRefusesBusySamples) {
    auto take = makeSample("take", 100);
    auto chop = makeChop(0, 0, 1);
    seedLibrary({take});
    // The chop's rendered file is named from the sample id and the chop id, so a delete can find
    // it.
    writeFile(libraryRoot() / "Chops" / (take.id.string() + "-chop-" + chop.id.string() + ".wav"), "x");
    auto& m = start();
    BridgeSampleMetadata entry;
    entry.titleOverride = "Shown";
    entry.isFavorite = true;
    entry.chops = {chop};
    m.saveMetadata(entry, take.id);
    settleWrites();
    m.editSample(m.samples()[0]);

    // While the sample is in choppingSampleIDs the delete is refused and the sample stays listed.
    m.modifyChoppingSampleIDs([&](auto& ids) { ids.insert(take.id); });
    m.deleteSample(m.samples()[0]);
    EXPECT_EQ(m.statusMessage(), "Sample is busy");
    EXPECT_EQ(m.errorMessage(), "Wait until the current edit or chop render finishes, then delete it.");
    EXPECT_EQ(m.samples().size(), 1u);
    m.modifyChoppingSampleIDs([&](auto& ids) { ids.clear(); });

    // The status uses the displayed title "Shown". The delete closes the open edit, replaces the
    // entry with a bare tombstone and removes the sample and chop files, while the phone's record
    // stays in librarySamples.
    m.deleteSample(m.samples()[0]);
    settleWrites();
    EXPECT_EQ(m.statusMessage(), "Deleted Shown");
    EXPECT_TRUE(m.samples().empty());
    EXPECT_FALSE(m.editingSample());
    EXPECT_TRUE(probe(m).sampleMetadata[take.id].isDeleted);
    EXPECT_FALSE(probe(m).sampleMetadata[take.id].titleOverride);
    EXPECT_FALSE(std::filesystem::exists(libraryRoot() / "Samples" / take.fileName));
    EXPECT_TRUE(std::filesystem::is_empty(libraryRoot() / "Chops"));
    EXPECT_EQ(probe(m).librarySamples.size(), 1u);
    // The favourite in the deleted entry no longer counts.
    EXPECT_EQ(m.favoriteCount(), 0);
}

} // namespace
} // namespace vt::test
