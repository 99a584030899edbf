// The library folder choice: reveal it, pick another one (copying the library or not), or go
// back to the default; the switch reloads the library from the new folder and mirrors it.

#include "Platform/Async/Background.h"
#include "Platform/Core/AtomicFile.h"
#include "VellumtideBridge/Sources/Controller/BridgeViewModel.h"
#include "VellumtideBridge/Sources/Controller/ScopeExit.h"

#include <QPointer>

namespace {

constexpr int copyExistingButton = 0;
constexpr int useEmptyButton = 1;

// Absolute, without "." and ".." components and without a trailing separator.
std::filesystem::path standardized(const std::filesystem::path& url) {
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(url, error);
    if (error)
        absolute = url;
    std::filesystem::path normal = absolute.lexically_normal();
    std::string text = normal.string();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

// Removes a folder that holds nothing but an empty folder of temporaries.
void removeFolderIfEmpty(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::remove(vt::temporaryFolderOf(folder), error);
    std::filesystem::remove(folder, error);
}

// What preparing the new folder did: the failure that ends the change, or the lists of the new
// folder that a copy kept beside the ones it put in their place.
struct Prepared {
    std::optional<std::string> failure;
    std::vector<std::filesystem::path> keptLists;
};

// Copies the library into the new folder (when asked), then writes the lists the new folder
// still lacks: the new folder holds its own lists, durably, before it is chosen. Nothing else is
// written anywhere, the plug-in's copy included, until the choice is saved.
QCoro::Task<Prepared> prepareInBackground(std::shared_ptr<const BridgeSampleCache> from,
                                          std::shared_ptr<const BridgeSampleCache> to,
                                          std::shared_ptr<const BridgeMetadataMap> copying,
                                          std::optional<std::uint64_t> room,
                                          std::function<void(std::string_view)> progress) {
    auto prepare = [from, to, copying, room, progress = std::move(progress)] {
        std::vector<std::filesystem::path> kept;
        if (copying) {
            kept = from->copyLibrary(*to, *copying, room);
            if (progress)
                progress("folder-copied");
        }
        to->writeMissingLists();
        return kept;
    };
    Prepared prepared;
    try {
        prepared.keptLists = co_await vt::runInBackground(vt::userInitiatedPool(), std::move(prepare));
    } catch (...) {
        prepared.failure = BridgeLibraryWriter::failureText(std::current_exception());
    }
    co_return prepared;
}

// Sweeps the leftovers of interrupted writes, reads both files, settles the renders a crash left
// waiting for their edits and chops, and removes the files of deletions a crash left unfinished.
// The plug-in's copy, still the old folder's, loses nothing here.
QCoro::Task<BridgeViewModel::LoadedLibrary> loadInBackground(std::shared_ptr<const BridgeSampleCache> cache) {
    auto load = [cache] {
        cache->removeLeftoverTemporaries();
        cache->finishCopiedLists();
        BridgeViewModel::LoadedLibrary loaded{cache->loadManifest(), cache->loadLocalMetadata()};
        cache->settlePendingEdits(loaded.metadata);
        cache->settlePendingChops(loaded.metadata);
        cache->removeFilesOfDeletedSamples(loaded.samples, loaded.metadata);
        return loaded;
    };
    return vt::runInBackground(vt::userInitiatedPool(), std::move(load));
}

} // namespace

void BridgeViewModel::reportProgress(std::string_view step) const {
    if (deps.progress)
        deps.progress(step);
}

void BridgeViewModel::openCacheFolder() {
    if (deps.urlOpener)
        deps.urlOpener->revealFolder(cache->rootURL());
}

QCoro::Task<> BridgeViewModel::chooseSampleFolder() {
    if (!deps.folderChooser)
        co_return;
    QPointer<BridgeViewModel> self(this);
    vt::FolderChoice choice;
    choice.title = QStringLiteral("Choose Vellumtide Sample Folder");
    choice.message =
        QStringLiteral("Choose where Bridge stores synced samples, edits, chops, and library metadata.");
    choice.prompt = QStringLiteral("Choose");
    choice.canCreateFolders = true;
    choice.startingFolder = cache->rootURL();
    std::optional<std::filesystem::path> chosen = co_await deps.folderChooser->chooseFolder(choice);
    if (!self || !chosen)
        co_return;
    co_await applySampleFolder(*chosen);
}

QCoro::Task<> BridgeViewModel::resetSampleFolderToDefault() {
    co_await applySampleFolder(BridgeSampleCache::defaultRootURL(deps.paths));
}

// A sync writes into the library folder and a render or chop into its files: the folder must not
// be pulled away from under any of them.
std::optional<std::string> BridgeViewModel::sampleFolderBusyText() const {
    if (isSyncing_ || isWatchSyncing)
        return std::string("Wait for the current sync to finish, then change the sample folder.");
    if (!choppingSampleIDs_.empty() || !renderingEditSampleIDs.empty())
        return std::string(
            "Wait until the current edit or chop render finishes, then change the sample folder.");
    return std::nullopt;
}

bool BridgeViewModel::refuseDuringFolderChange() {
    if (!isChangingSampleFolder)
        return false;
    // The rows show what is stored again, not what was typed.
    publish(Field::samples);
    setStatusMessage("Library is busy");
    setErrorMessage("Wait until the sample folder change finishes, then try again.");
    return true;
}

bool BridgeViewModel::refuseFolderChange() {
    if (refuseWhileBusy())
        return true;
    using Name = std::string_view;
    for (const Name name : {BridgeSampleCache::manifestFileName, BridgeSampleCache::metadataFileName})
        if (cache->isHeld(name)) {
            reportFailure(
                "Folder change failed",
                "\"" + std::string(name) +
                    "\" of this library is kept only in the plug-in's copy until it is taken back, "
                    "and a folder change would replace that copy. Free some space (or mend the copy's "
                    "permissions) and start again so it is taken back, then change the sample folder.");
            return true;
        }
    if (cache->isTakingBackAudio()) {
        reportFailure("Folder change failed",
                      "Some audio files of this library are kept only in the plug-in's copy until they are "
                      "taken back. Free some space and start again so they are taken back, then change the "
                      "sample folder.");
        return true;
    }
    return false;
}

bool BridgeViewModel::refuseWhileBusy() {
    auto busy = sampleFolderBusyText();
    if (!busy)
        return false;
    setStatusMessage(isSyncing_ || isWatchSyncing ? "Sync in progress" : "Library is busy");
    setErrorMessage(*busy);
    return true;
}

QCoro::Task<> BridgeViewModel::applySampleFolder(std::filesystem::path url) {
    QPointer<BridgeViewModel> self(this);
    const std::filesystem::path target = standardized(url);
    auto unchanged = [&] { return target.string() == cache->rootURL().string(); };
    // An empty choice would otherwise resolve to the working folder.
    if (url.empty() || unchanged()) {
        setStatusMessage("Sample folder unchanged");
        co_return;
    }
    if (isChangingSampleFolder) {
        setStatusMessage("Library is busy");
        setErrorMessage("Wait until the current folder change finishes, then change the sample folder.");
        co_return;
    }
    if (refuseFolderChange())
        co_return;
    isChangingSampleFolder = true;
    ScopeExit clearBusy([self] {
        if (self)
            self->isChangingSampleFolder = false;
    });

    bool copy = false;
    if (cache->hasLibraryContent()) {
        vt::AlertRequest alert;
        alert.style = vt::AlertRequest::Style::informational;
        alert.messageText = QStringLiteral("Use this sample folder?");
        alert.informativeText = QString::fromStdString(
            "Current:\n" + BridgeSampleCache::abbreviatedPath(cache->rootURL(), deps.paths) +
            "\n\nVellumtide can copy your existing synced samples into:\n" +
            BridgeSampleCache::abbreviatedPath(target, deps.paths));
        alert.buttons = {QStringLiteral("Copy Existing"), QStringLiteral("Use Empty"),
                         QStringLiteral("Cancel")};
        int answer = -1;
        if (deps.alerts)
            answer = co_await deps.alerts->present(alert);
        if (!self)
            co_return;
        if (answer != copyExistingButton && answer != useEmptyButton) {
            setStatusMessage("Sample folder unchanged");
            co_return;
        }
        copy = answer == copyExistingButton;
        // The world went on while the question was open.
        if (unchanged()) {
            setStatusMessage("Sample folder unchanged");
            co_return;
        }
        if (refuseFolderChange())
            co_return;
    }

    // The folders a failed change made are removed again (when nothing else went in).
    std::vector<std::filesystem::path> made;
    for (const auto& folder : {target, target / "Samples", target / "Edited", target / "Chops"})
        if (!std::filesystem::exists(folder))
            made.push_back(folder);
    std::shared_ptr<BridgeSampleCache> next;
    std::optional<std::string> failure;
    try {
        next = std::make_shared<BridgeSampleCache>(deps.paths, target, deps.wallClock);
        next->prepareDirectories();
        reportProgress("folder-prepared");
    } catch (...) {
        failure = BridgeLibraryWriter::failureText(std::current_exception());
    }
    Prepared prepared;
    if (!failure) {
        // The old folder takes the latest state (and every write queued for it) before it is
        // copied, and before the plug-in's copy turns to the new folder.
        std::optional<std::string> saveFailure = co_await writeLibrary({.manifest = true, .metadata = true});
        if (!self)
            co_return;
        if (copy && saveFailure)
            failure = saveFailure;
    }
    if (!failure) {
        auto copying = copy ? std::make_shared<const BridgeMetadataMap>(sampleMetadata) : nullptr;
        prepared =
            co_await prepareInBackground(cache, next, std::move(copying), freeSpaceOf(target), deps.progress);
        failure = prepared.failure;
    }
    if (!self)
        co_return;
    // Nothing is switched, and nothing of the plug-in's copy was touched.
    if (failure) {
        for (auto folder = made.rbegin(); folder != made.rend(); ++folder)
            removeFolderIfEmpty(*folder);
        reportFailure("Folder change failed", *failure);
        co_return;
    }
    co_await switchToLibrary(std::move(next), copy, std::move(prepared.keptLists));
}

QCoro::Task<> BridgeViewModel::switchToLibrary(std::shared_ptr<BridgeSampleCache> next, bool copied,
                                               std::vector<std::filesystem::path> keptLists) {
    QPointer<BridgeViewModel> self(this);
    LoadedLibrary loaded = co_await loadInBackground(next);
    if (!self)
        co_return;
    // A sync or a render may have started while the files were read.
    if (refuseWhileBusy())
        co_return;
    stopPreview(false);
    reportProgress("folder-lists-written");
    const bool leftFolderNotFound = cache->isFolderNotFound();
    BridgeSampleCache::saveRootURL(next->rootURL(), deps.paths, *deps.settings);
    reportProgress("folder-saved");
    queuePendingAnalysisSave(); // into the folder they belong to
    cache = std::move(next);
    ++libraryGeneration;
    librarySamples = std::move(loaded.samples);
    librarySnapshot = std::make_shared<const std::vector<SampleItem>>(librarySamples);
    sampleMetadata = std::move(loaded.metadata);
    storedMetadata = std::make_shared<const BridgeMetadataMap>(sampleMetadata);
    setSamples(displaySamples(librarySamples));
    setSampleFolderPath(BridgeSampleCache::abbreviatedPath(cache->rootURL(), deps.paths));
    // The plug-in's copy follows the new folder: its lists are kept beside them before the new
    // folder's go in, and it keeps every file.
    std::optional<std::string> mirrorProblem;
    std::optional<std::string> failure = co_await writeLibrary(
        {.manifest = true, .metadata = true, .mirror = true}, nullptr, nullptr, &mirrorProblem);
    if (!self)
        co_return;
    std::optional<std::string> keptCopy =
        keptCopyListsText("It now follows this sample folder; the other folder's files are not copied.");
    if (failure) {
        reportFailure("Folder change failed", *failure);
        co_return;
    }
    reportProgress("folder-mirrored");
    std::optional<std::pair<std::string, std::string>> note;
    // The folder left behind cannot be found: the copy may be its last one, so where its lists
    // went is told.
    if (leftFolderNotFound && keptCopy)
        note = {"Sample folder changed", *keptCopy};
    if (!keptLists.empty()) {
        std::string names; // at most the two lists
        for (const auto& list : keptLists)
            names += (names.empty() ? "\"" : " and \"") + list.filename().string() + "\"";
        note = {"Folder changed and copied", "The sample list and saved changes that \"" + sampleFolderPath_ +
                                                 "\" held before the copy were kept beside them as " + names +
                                                 "."};
    }
    if (!reportLibraryProblems(note, mirrorProblem))
        setStatusMessage(copied ? "Folder changed and copied" : "Sample folder changed");
    std::string watchText = isWatchModeEnabled_ ? "Background sync on" : "Watch mode off";
    if (watchMessage_ != watchText)
        setWatchMessage(watchText);
}
