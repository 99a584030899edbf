// Library operations on the local overlay: rename, favourite, delete, the edit sheet, and the
// two methods every writer of the overlay goes through.

#include "Platform/Async/Spawn.h"
#include "VellumtideBridge/Sources/Controller/BridgeViewModel.h"
#include "VellumtideBridge/Sources/Library/BridgeFormatters.h"

#include <QPointer>
#include <algorithm>

namespace {

// Rethrows the stored exception only to test its type: true for a BridgeIncompleteCopyError, false
// for anything else. Its one caller tests that the pointer is non-null first, because rethrowing a
// null pointer is not allowed.
bool isIncompleteCopy(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const BridgeIncompleteCopyError&) {
        return true;
    } catch (...) {
        return false;
    }
}

// How much more free space the files a mirror pass could not copy need, as a sentence after its
// text; empty when the free space is unknown or would do (the copies failed for another reason).
std::string missingSpaceText(const std::exception_ptr& error, std::optional<std::uint64_t> available) {
    // Stays 0 for any other exception, so the check below returns empty text: no amount of free
    // space is short of zero bytes.
    std::uint64_t needed = 0;
    try {
        std::rethrow_exception(error);
    } catch (const BridgeIncompleteCopyError& incomplete) {
        needed = incomplete.bytesNeeded();
    } catch (...) {
    }
    // Tested before the subtraction, so the unsigned difference can never wrap. For example,
    // needing 5,000,000 bytes with 2,000,000 free reports 3,000,000 bytes more.
    if (!available || *available >= needed)
        return {};
    return "\nThe plug-in's library needs " +
           BridgeFormatters::bytes(static_cast<std::int64_t>(needed - *available)) +
           " more free space for them.";
}

} // namespace

// An entry with nothing left in it is erased rather than stored, so the overlay holds only entries
// that change something. A fully reverted or cleared entry disappears from the map this way.
void BridgeViewModel::updateSampleMetadata(const BridgeSampleMetadata& entry, const vt::Uuid& id) {
    if (entry.isEmpty())
        sampleMetadata.erase(id);
    else
        sampleMetadata[id] = entry;
}

// Builds a snapshot of the current state, hands it to libraryWriter, and turns the outcome into
// failure text. When the caller passes mirrorProblem, an incomplete mirror copy goes there instead
// and the call still returns no failure.
QCoro::Task<std::optional<std::string>> BridgeViewModel::writeLibrary(
    BridgeLibraryWriter::Parts parts, std::shared_ptr<const std::vector<SampleItem>> samples,
    BridgeLibraryWriter::FollowUp followUp, std::optional<std::string>* mirrorProblem,
    BridgeLibraryWriter::Preparation prepare) {
    // The snapshot is taken now, before the first suspension.
    BridgeLibraryWriter::Snapshot snapshot;
    snapshot.cache = cache;
    // With no list passed in, a pass that writes the manifest or the mirror reuses the shared
    // librarySnapshot, rebuilding it only when the live list has drifted from it.
    if ((parts.manifest || parts.mirror) && !samples) {
        // The list changes seldom: comparing is cheaper than copying it for every pass.
        if (!librarySnapshot || *librarySnapshot != librarySamples)
            librarySnapshot = std::make_shared<const std::vector<SampleItem>>(librarySamples);
        samples = librarySnapshot;
    }
    snapshot.samples = std::move(samples);
    // The overlay is copied into a const map, so edits made while the pass is suspended do not
    // reach what it writes.
    if (parts.metadata || parts.mirror)
        snapshot.metadata = std::make_shared<const BridgeMetadataMap>(sampleMetadata);
    // Read before the suspension, because a folder switch can replace cache while the write runs;
    // the free space is then measured where this pass mirrored.
    const auto mirrorRoot = cache->auMirrorRootURL();
    QPointer<BridgeViewModel> self(this);
    auto outcome =
        co_await libraryWriter.write(std::move(snapshot), parts, std::move(followUp), std::move(prepare));
    std::optional<std::string> failure;
    auto error = outcome.failureFor(parts);
    // Only a pass that includes the mirror may set or clear the incomplete flag.
    if (self && parts.mirror)
        isMirrorIncomplete = error != nullptr;
    // Only an incomplete copy, and only of the mirror part, becomes a mirror problem. Every other
    // error, or one whose caller gave no place for it, becomes the returned failure.
    if (mirrorProblem && error && error == outcome.mirror && isIncompleteCopy(error))
        *mirrorProblem = BridgeLibraryWriter::failureText(error) +
                         (self ? missingSpaceText(error, freeSpaceOf(mirrorRoot)) : std::string());
    else if (error)
        failure = BridgeLibraryWriter::failureText(error);
    co_return failure;
}

// An injected measurement, when present, replaces the cache's own.
std::optional<std::uint64_t> BridgeViewModel::freeSpaceOf(const std::filesystem::path& folder) const {
    return deps.freeSpace ? deps.freeSpace(folder) : BridgeSampleCache::availableSpace(folder);
}

// A full pass: list, overlay and the plug-in's copy, all from the current state.
QCoro::Task<std::optional<std::string>>
BridgeViewModel::mirrorLibrary(std::optional<std::string>* mirrorProblem) {
    return writeLibrary({.manifest = true, .metadata = true, .mirror = true}, nullptr, nullptr,
                        mirrorProblem);
}

// The unsaved text is composed before the entry changes in memory; afterwards, before and after
// would be equal and it would always read as an unnamed change.
QCoro::Task<bool> BridgeViewModel::saveMetadata(BridgeSampleMetadata entry, vt::Uuid id) {
    std::string unsaved = unsavedChangeText(id, entryFor(id), entry);
    updateSampleMetadata(entry, id);
    return saveOverlayAndRefresh(nullptr, nullptr, std::move(unsaved));
}

// For example, a changed title and favourite give "The rename and favourite mark of "X" were not
// saved." A rename alone that sets a title names the new title. No detected change gives the
// generic sentence.
std::string BridgeViewModel::unsavedChangeText(const vt::Uuid& id, const BridgeSampleMetadata& before,
                                               const BridgeSampleMetadata& after) const {
    const SampleItem* sample = librarySample(id);
    const std::string title = sample ? "\"" + displayTitle(*sample) + "\"" : std::string("a sample");
    std::vector<std::string> changes;
    if (before.titleOverride != after.titleOverride)
        changes.push_back("rename");
    if (before.isFavorite != after.isFavorite || before.favoriteOverride != after.favoriteOverride)
        changes.push_back("favourite mark");
    if (before.isDeleted != after.isDeleted)
        changes.push_back("deletion");
    if (before.edit != after.edit)
        changes.push_back("edit");
    if (before.chops != after.chops || before.chopSource != after.chopSource ||
        before.chopSensitivity != after.chopSensitivity)
        changes.push_back("chops");
    if (before.analysis != after.analysis)
        changes.push_back("analysis");
    if (changes.size() == 1 && changes[0] == "rename" && after.titleOverride)
        return "The rename of " + title + " to \"" + *after.titleOverride + "\" was not saved.";
    if (changes.empty())
        return "A change to " + title + " was not saved.";
    std::string text = "The ";
    // The first item has no separator, the last gets " and ", the others ", ". Three changes give
    // "rename, favourite mark and deletion".
    for (std::size_t i = 0; i < changes.size(); ++i)
        text += (i == 0 ? "" : i + 1 == changes.size() ? " and " : ", ") + changes[i];
    // "chops" is a plural noun, so it takes "were" even when it is the only change.
    const bool plural = changes.size() > 1 || changes[0] == "chops";
    return text + " of " + title + (plural ? " were" : " was") + " not saved.";
}

// Writes only the overlay. The rows are rebuilt only after the write succeeds, and the result is
// true only then, which callers use to decide their status text.
QCoro::Task<bool> BridgeViewModel::saveOverlayAndRefresh(BridgeLibraryWriter::FollowUp followUp,
                                                         BridgeLibraryWriter::Preparation prepare,
                                                         std::string unsaved) {
    QPointer<BridgeViewModel> self(this);
    std::optional<std::string> failure =
        co_await writeLibrary({.metadata = true}, nullptr, std::move(followUp), nullptr, std::move(prepare));
    if (!self)
        co_return false;
    if (failure) {
        reportFailure("Metadata save failed", (unsaved.empty() ? "" : unsaved + " ") + *failure);
        co_return false;
    }
    setSamples(displaySamples(librarySamples));
    stopPreviewIfHidden();
    co_return true;
}

// Compares the folder by pointer identity, so a write that ends after a folder switch changes
// nothing here.
void BridgeViewModel::overlayWriteEnded(const std::shared_ptr<const BridgeSampleCache>& folder,
                                        const std::shared_ptr<const BridgeMetadataMap>& overlay,
                                        bool stored) {
    if (folder != cache)
        return; // a write into a folder left since
    // The written overlay becomes the base that later reverts fall back to.
    if (stored) {
        storedMetadata = overlay;
        return;
    }
    // After the revert, the queued pass is repointed to the reverted state.
    revertUnsavedChanges(*overlay);
    // A pass queued meanwhile took the state with the failed changes in it.
    libraryWriter.replaceQueuedOverlay(cache, std::make_shared<const BridgeMetadataMap>(sampleMetadata));
    setSamples(displaySamples(librarySamples));
    stopPreviewIfHidden();
}

namespace {

// An id that is missing reads as a default entry, so absent and empty entries compare equal.
BridgeSampleMetadata entryIn(const BridgeMetadataMap& overlay, const vt::Uuid& id) {
    auto found = overlay.find(id);
    return found == overlay.end() ? BridgeSampleMetadata() : found->second;
}

// A field that still holds what the failed write tried to store gets the stored value back.
template <typename T> void revertField(T& current, const T& attempted, const T& stored) {
    // Only a field still holding the failed value is reverted. For example, if a rename to "B"
    // failed after the user renamed again to "C", "C" stays.
    if (current == attempted)
        current = stored;
}

} // namespace

// Visits every id in the failed overlay, plus ids the stored overlay has that the attempt dropped,
// such as erased entries. An id visited in the first loop is not visited again.
void BridgeViewModel::revertUnsavedChanges(const BridgeMetadataMap& attempted) {
    const BridgeMetadataMap noneStored;
    // With nothing stored yet, every reverted field falls back to its default.
    const BridgeMetadataMap& stored = storedMetadata ? *storedMetadata : noneStored;
    auto revert = [&](const vt::Uuid& id) {
        const BridgeSampleMetadata tried = entryIn(attempted, id), kept = entryIn(stored, id);
        // Entries the failed write left as they were stored are not touched.
        if (tried == kept)
            return;
        BridgeSampleMetadata current = entryFor(id);
        revertField(current.titleOverride, tried.titleOverride, kept.titleOverride);
        revertField(current.isFavorite, tried.isFavorite, kept.isFavorite);
        revertField(current.favoriteOverride, tried.favoriteOverride, kept.favoriteOverride);
        revertField(current.isDeleted, tried.isDeleted, kept.isDeleted);
        revertField(current.edit, tried.edit, kept.edit);
        revertField(current.chopSensitivity, tried.chopSensitivity, kept.chopSensitivity);
        revertField(current.chopSource, tried.chopSource, kept.chopSource);
        revertField(current.chops, tried.chops, kept.chops);
        // Goes through updateSampleMetadata, so an entry reverted to empty is erased.
        updateSampleMetadata(current, id);
    };
    for (const auto& entry : attempted)
        revert(entry.first);
    for (const auto& entry : stored)
        if (!attempted.count(entry.first))
            revert(entry.first);
}

void BridgeViewModel::renameSample(const SampleItem& passed, const std::string& passedTitle) {
    // A copy: the caller may hand in an element of the list this operation republishes.
    const SampleItem sample = passed;
    const std::string title = passedTitle;
    // A blank or whitespace-only name is refused before the busy check, so it always shows this
    // error.
    std::string trimmed = trimmedText(title);
    if (trimmed.empty()) {
        setErrorMessage("Sample names cannot be empty.");
        return;
    }
    if (refuseDuringFolderChange())
        return;
    BridgeSampleMetadata entry = entryFor(sample.id);
    // The same title as the stored override starts no write.
    if (entry.titleOverride && *entry.titleOverride == trimmed)
        return;
    entry.titleOverride = trimmed;
    // The save runs on in finishRename; this method returns before the rename is stored.
    vt::spawnStarted(finishRename(entry, sample.id, trimmed));
}

QCoro::Task<> BridgeViewModel::finishRename(BridgeSampleMetadata entry, vt::Uuid id, std::string title) {
    QPointer<BridgeViewModel> self(this);
    bool saved = co_await saveMetadata(std::move(entry), id);
    // "Metadata save failed" stays when the rename did not reach the disk.
    if (self && saved)
        setStatusMessage("Renamed " + title);
}

// Compares the row's shown favourite with the library sample's own value. If they differ, the
// override caused the difference, so clearing it flips the row back. If they agree, an override
// set to the opposite flips it. The entry's isFavorite is always cleared.
void BridgeViewModel::toggleFavorite(const SampleItem& passed) {
    // A copy: the caller may hand in an element of the list this operation republishes.
    const SampleItem sample = passed;
    if (refuseDuringFolderChange())
        return;
    BridgeSampleMetadata entry = entryFor(sample.id);
    const SampleItem* owner = librarySample(sample.id);
    // A sample missing from the library list counts as not a favourite.
    bool phoneValue = owner ? owner->isFavorite : false;
    entry.isFavorite = false;
    if (phoneValue != sample.isFavorite)
        entry.favoriteOverride.reset();
    else
        entry.favoriteOverride = !sample.isFavorite;
    saveMetadata(entry, sample.id); // runs on; it reports a failure itself
}

void BridgeViewModel::toggleFavoriteFilter() {
    setShowFavoritesOnly(!showFavoritesOnly_);
}

void BridgeViewModel::deleteSample(const SampleItem& passed) {
    // A copy: the caller may hand in an element of the list this operation republishes.
    const SampleItem sample = passed;
    if (refuseDuringFolderChange())
        return;
    if (isSampleBusy(sample.id)) {
        setStatusMessage("Sample is busy");
        setErrorMessage("Wait until the current edit or chop render finishes, then delete it.");
        return;
    }
    const SampleItem* found = librarySample(sample.id);
    // The library's own item is preferred, since its files are the ones removed. The passed row is
    // used only when the id is not in the list.
    const SampleItem owner = found ? *found : sample;

    bool playsThisSample = playingSampleID_ == sample.id;
    // Stops playback too when one of this sample's chops is playing, not only the sample itself.
    bool playsOneOfItsChops = playingChopID_ && std::any_of(sample.chops.begin(), sample.chops.end(),
                                                            [&](const BridgeSampleChop& chop) {
                                                                return chop.id == *playingChopID_;
                                                            });
    if (playsThisSample || playsOneOfItsChops)
        stopPreview(false);
    if (editingSample_ && editingSample_->id == sample.id)
        setEditingSample(std::nullopt);

    // The tombstone replaces the whole entry, so the title override, edit and chops are dropped
    // from the overlay together with the deletion.
    BridgeSampleMetadata tombstone;
    tombstone.isDeleted = true;
    sampleMetadata[sample.id] = tombstone;
    vt::spawnStarted(finishDelete(owner, sample.title));
}

QCoro::Task<> BridgeViewModel::finishDelete(SampleItem owner, std::string shownTitle) {
    QPointer<BridgeViewModel> self(this);
    // The files go once the deletion is stored, in the pass that stored it, off the main thread
    // (folder listings): a deletion that cannot be saved keeps the sample whole.
    auto removeFiles = removalOfDeletedFiles(std::vector<SampleItem>(1, owner));
    std::optional<std::string> mirrorProblem; // the deletion itself is saved
    std::optional<std::string> failure =
        co_await writeLibrary({.manifest = true, .metadata = true, .mirror = true}, nullptr,
                              std::move(removeFiles), &mirrorProblem);
    if (!self)
        co_return;
    // The rows are not rebuilt here, and the failure names the deleted sample's shown title.
    if (failure) {
        reportFailure("Delete failed", "The deletion of \"" + shownTitle + "\" was not saved. " + *failure);
        co_return;
    }
    setSamples(displaySamples(librarySamples));
    stopPreviewIfHidden();
    setStatusMessage("Deleted " + shownTitle);
    // Shown after the success status: the deletion is stored, only the plug-in's copy lags.
    if (mirrorProblem)
        showWorkAlert(*mirrorProblem);
}

// Captures the current folder, so files are removed from the folder the deletion was made in, even
// after a switch. A sample's files go only if its stored entry is marked deleted.
BridgeLibraryWriter::FollowUp BridgeViewModel::removalOfDeletedFiles(std::vector<SampleItem> samples) const {
    return [folder = cache, samples = std::move(samples)](const BridgeMetadataMap& stored) {
        for (const auto& sample : samples) {
            auto entry = stored.find(sample.id);
            if (entry != stored.end() && entry->second.isDeleted)
                folder->removeSampleFiles(sample);
        }
    };
}

void BridgeViewModel::editSample(const SampleItem& sample) {
    setEditingSample(sample);
}
