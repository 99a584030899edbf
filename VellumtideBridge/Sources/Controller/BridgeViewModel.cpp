#include "VellumtideBridge/Sources/Controller/BridgeViewModel.h"

#include "Platform/Async/Background.h"
#include "Platform/Async/Spawn.h"
#include "Platform/Audio/WavWriter.h"
#include "VellumtideBridge/Sources/Library/BridgeFormatters.h"
#include "VellumtideBridge/Sources/Library/BridgeLibraryMirror.h"
#include "VellumtideBridge/Sources/PhoneLink/PhoneLinkTexts.h"

#include <QPointer>
#include <QVariant>
#include <algorithm>
#include <cmath>
#include <future>
#include <system_error>
#include <utility>

namespace {

// A stored number (bool and text do not count), else nothing.
std::optional<double> storedNumber(const std::optional<QVariant>& value) {
    if (!value)
        return std::nullopt;
    switch (value->typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return value->toDouble();
    case QMetaType::QString: {
        // An INI store gives numbers back as text.
        bool ok = false;
        double number = value->toString().toDouble(&ok);
        return ok ? std::optional<double>(number) : std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

// "A", "B" and 3 more: at most five names.
std::string listedNames(const std::vector<std::string>& names) {
    constexpr std::size_t shown = 5;
    std::string text;
    for (std::size_t i = 0; i < names.size() && i < shown; ++i)
        text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    if (names.size() > shown)
        text += " and " + std::to_string(names.size() - shown) + " more";
    return text;
}

bool storedBool(const std::optional<QVariant>& value) {
    if (!value)
        return false;
    if (value->typeId() == QMetaType::Bool)
        return value->toBool();
    if (value->typeId() == QMetaType::QString)
        return value->toString() == QLatin1String("true");
    return false;
}

} // namespace

BridgeViewModel::BridgeViewModel(Dependencies dependencies, QObject* parent)
    : QObject(parent), deps(std::move(dependencies)),
      cache(std::make_shared<BridgeSampleCache>(deps.paths, *deps.settings, deps.wallClock)),
      client(*deps.scheduler, deps.addressBook), lanScanner(*deps.scheduler, *deps.interfaces),
      pairingStore(*deps.settings) {
    previewLevel_ = storedNumber(deps.settings->value(QString::fromLatin1(previewLevelKey)))
                        .value_or(defaultPreviewLevel);
    // A stored NaN would reach the player as its volume: it counts as silence.
    if (std::isnan(previewLevel_))
        previewLevel_ = 0;
    isPreviewLooping_ = storedBool(deps.settings->value(QString::fromLatin1(previewLoopingKey)));
    sampleFolderPath_ = BridgeSampleCache::abbreviatedPath(cache->rootURL(), deps.paths);

    // Start-up never fails: what went wrong with the library files is told, not thrown. A folder
    // that cannot be found (a drive not connected) is left alone, and so is the plug-in's copy.
    const bool folderFound = !cache->isFolderNotFound();
    if (folderFound) {
        cache->removeLeftoverTemporaries();
        cache->finishCopiedLists();
        loadLibraryAtStart();
        // A render that a crash left waiting for its edit or chop to be stored is put in place or
        // goes, as the overlay on disk says. No other render is ever removed for want of an entry:
        // the entry may be in a file that was lost and is put back.
        cache->settlePendingEdits(sampleMetadata);
        cache->settlePendingChops(sampleMetadata);
        // A deletion stored before a crash loses its files now (else the mirror pass would copy
        // the sample back into the plug-in's copy).
        cache->removeFilesOfDeletedSamples(librarySamples, sampleMetadata);
    }
    setSamples(displaySamples(librarySamples));
    // Files read whole are not written again at start; the mirror pass still copies them.
    librarySnapshot = std::make_shared<const std::vector<SampleItem>>(librarySamples);
    BridgeLibraryWriter::Snapshot onDisk{cache, nullptr, nullptr};
    // A list held back for its copy is not written either: as if on disk, until it changes.
    if (cache->manifestLoadedWhole() || cache->isHeld(BridgeSampleCache::manifestFileName))
        onDisk.samples = librarySnapshot;
    storedMetadata = std::make_shared<const BridgeMetadataMap>(sampleMetadata);
    if (cache->metadataLoadedWhole() || cache->isHeld(BridgeSampleCache::metadataFileName))
        onDisk.metadata = storedMetadata;
    libraryWriter.assumeWritten(onDisk);
    libraryWriter.setOverlayOutcomeHandler(
        [this](const std::shared_ptr<const BridgeSampleCache>& folder,
               const std::shared_ptr<const BridgeMetadataMap>& overlay,
               bool stored) { overlayWriteEnded(folder, overlay, stored); });
    // The mirror pass runs off the main thread; what it could not do (and the damaged files the
    // saves set aside) is told once it ends. The next write tries the mirror again.
    if (folderFound)
        vt::spawnStarted(reportStartupMirror());
    else
        reportFailure("Sample folder not found", folderNotFoundText());
    startWatchMode();

    // Analyses go into the overlay: none while it cannot be written.
    if (!folderFound || cache->isHeld(BridgeSampleCache::metadataFileName))
        return;
    QPointer<BridgeViewModel> self(this);
    vt::spawn([self]() -> QCoro::Task<> {
        if (!self)
            co_return;
        co_await self->analyzeSamplesIfNeeded(self->librarySamples, {}, true);
    });
}

void BridgeViewModel::loadLibraryAtStart() {
    reportProgress("start-folders-made");
    // The two files are read side by side: the start waits for the larger one only.
    auto metadataRead =
        std::async(std::launch::async, [library = cache] { return library->loadLocalMetadata(); });
    librarySamples = cache->loadManifest();
    sampleMetadata = metadataRead.get();
    // A file that is missing or cannot be read at all comes back from the plug-in's copy.
    lostAtStart = cache->takeBackLostFiles();
    for (const auto& file : lostAtStart) {
        if (!file.takenBack)
            continue;
        if (file.fileName == BridgeSampleCache::manifestFileName)
            librarySamples = cache->loadManifest();
        else
            sampleMetadata = cache->loadLocalMetadata();
        reportProgress("start-list-taken-back");
    }
    // A list read in part gets back from the plug-in's copy what the damage left out.
    const std::size_t filledIn =
        cache->fillInFromCopy(librarySamples) + cache->fillInFromCopy(sampleMetadata);
    // A list read in part whose copy cannot be read waits for it: it is written nowhere.
    for (const std::string_view name :
         {BridgeSampleCache::manifestFileName, BridgeSampleCache::metadataFileName})
        if (cache->isHeld(name) && std::none_of(lostAtStart.begin(), lostAtStart.end(),
                                                [&](const auto& file) { return file.fileName == name; })) {
            BridgeSampleCache::LostFile file;
            file.fileName = std::string(name);
            file.missing = false;
            file.copy = BridgeSampleCache::CopyState::unreadable;
            file.held = true;
            file.readInPart = true;
            lostAtStart.push_back(file);
        }
    // A library that lost its folder, a folder of it or a list gets back the audio its lists name.
    startHoldsTheCopy = std::any_of(lostAtStart.begin(), lostAtStart.end(),
                                    [](const BridgeSampleCache::LostFile& file) { return file.held; });
    if (!cache->wasFolderLost() && lostAtStart.empty() && filledIn == 0 && !cache->isTakingBackAudio())
        return;
    const auto audio = cache->takeBackLostAudio(librarySamples, sampleMetadata,
                                                [this] { reportProgress("start-audio-taken-back"); });
    // The files not taken back are in the plug-in's copy only: no mirror pass at this start.
    startHoldsTheCopy = startHoldsTheCopy || !audio.failed.empty();
    // A library folder made anew from the copy is told: the one the user moved away is still there.
    folderMadeAnewAtStart =
        cache->wasLibraryFolderMissing() &&
        (audio.samples + audio.edits + audio.chops > 0 || audio.resumed ||
         std::any_of(lostAtStart.begin(), lostAtStart.end(),
                     [](const BridgeSampleCache::LostFile& file) { return file.takenBack; }));
    lostAudioAtStart = lostAudioText(audio, freeSpaceOf(cache->rootURL()));
}

namespace {

// "12 KB of free space in the library folder (4 KB more than is free)"
std::string spaceText(std::uint64_t needed, std::optional<std::uint64_t> available) {
    std::string text =
        BridgeFormatters::bytes(static_cast<std::int64_t>(needed)) + " of free space in the library folder";
    if (available && *available < needed)
        text += " (" + BridgeFormatters::bytes(static_cast<std::int64_t>(needed - *available)) +
                " more than is free)";
    return text;
}

} // namespace

std::optional<std::pair<std::string, std::string>>
BridgeViewModel::lostAudioText(const BridgeSampleCache::LostAudio& audio,
                               std::optional<std::uint64_t> available) {
    std::string text;
    const std::size_t takenBack = audio.samples + audio.edits + audio.chops;
    if (takenBack > 0)
        text = PhoneLink::counted(takenBack, " audio file") + " that the library folder lacked " +
               (takenBack == 1 ? "was" : "were") + " taken back from the plug-in's copy (" +
               PhoneLink::counted(audio.samples, " sample file") + ", " +
               PhoneLink::counted(audio.edits, " rendered edit") + ", " +
               PhoneLink::counted(audio.chops, " chop") + ").";
    if (audio.resumed && audio.failed.empty())
        text += takenBack > 0 ? " This finishes the take-back that an earlier start began."
                              : "The audio files that the library folder lacked were taken back from the "
                                "plug-in's copy by an earlier start that was stopped before it could say so.";
    const std::error_code& reason = audio.reason;
    const bool readOnly = BridgeSampleCache::isNotWritable(reason);
    // The system's reason alone: the files are named, and their folders are the library's.
    const std::string why = reason ? reason.message() + "." : audio.failure;
    if (!audio.failed.empty())
        text +=
            std::string(text.empty() ? "" : "\n") + PhoneLink::counted(audio.failed.size(), " audio file") +
            " that the library folder lacks (" + listedNames(audio.failed) + ") " +
            (audio.failed.size() == 1 ? "is" : "are") +
            " in the plug-in's copy but could not be copied back: " + why +
            (readOnly ? std::string(" Make the library folder writable and start again")
                      : " Taking " + std::string(audio.failed.size() == 1 ? "it" : "them") + " back needs " +
                            spaceText(audio.bytesNeeded, available) + ". Free some space and start again") +
            "; the plug-in's copy keeps them until then.";
    if (text.empty())
        return std::nullopt;
    return std::pair(
        std::string(audio.failed.empty() ? "Audio files restored" : "Audio files not taken back"), text);
}

std::string BridgeViewModel::folderNotFoundText() const {
    return "The sample folder \"" + sampleFolderPath_ +
           "\" cannot be found. If it is on a drive that is not connected, connect the drive and start "
           "again, or choose another sample folder. Nothing was created or changed in it, and the "
           "plug-in's library is left as it is.";
}

BridgeViewModel::~BridgeViewModel() {
    // Every analysis result reported is on disk after a quit: the writer finishes it below.
    queuePendingAnalysisSave();
    for (auto* task : {&watchTask, &lanScanTask, &autoSyncTask})
        if (*task)
            (*task)->cancel();
    if (browser)
        browser->cancel();
    cancelPreviewTimer();
    if (previewPlayer) {
        previewPlayer->setFinishHandler(nullptr);
        previewPlayer->setErrorHandler(nullptr);
        previewPlayer->stop();
    }
}

void BridgeViewModel::publish(Field field) {
    emit changed(field);
    switch (field) {
    case Field::previewLevel:
        previewLevelDidSet();
        break;
    case Field::isPreviewLooping:
        isPreviewLoopingDidSet();
        break;
    case Field::showFavoritesOnly:
        stopPreviewIfHidden();
        break;
    case Field::isWatchModeEnabled:
        isWatchModeEnabledDidSet();
        break;
    case Field::samples:
        pruneStagedDragFiles();
        break;
    case Field::statusMessage:
        isHoldingFailureStatus = false; // an operation's own text takes the line
        break;
    default:
        break;
    }
}

namespace {
double clampedLevel(double level) {
    if (std::isnan(level))
        return 0;
    return std::clamp(level, 0.0, 1.0);
}
} // namespace

void BridgeViewModel::previewLevelDidSet() {
    double level = clampedLevel(previewLevel_);
    deps.settings->setValue(QString::fromLatin1(previewLevelKey), level);
    if (previewPlayer)
        previewPlayer->setVolume(static_cast<float>(level));
}

void BridgeViewModel::isPreviewLoopingDidSet() {
    deps.settings->setValue(QString::fromLatin1(previewLoopingKey), isPreviewLooping_);
    if (previewPlayer)
        previewPlayer->setNumberOfLoops(isPreviewLooping_ ? -1 : 0);
}

void BridgeViewModel::isWatchModeEnabledDidSet() {
    if (isWatchModeEnabled_)
        startWatchMode();
    else
        stopWatchMode();
}

bool BridgeViewModel::isUsingDefaultSampleFolder() const {
    return cache->rootURL().string() == BridgeSampleCache::defaultRootURL(deps.paths).string();
}

int BridgeViewModel::favoriteCount() const {
    return static_cast<int>(
        std::count_if(samples_.begin(), samples_.end(), [](const SampleItem& s) { return s.isFavorite; }));
}

std::vector<SampleItem> BridgeViewModel::visibleSamples() const {
    if (!showFavoritesOnly_)
        return samples_;
    std::vector<SampleItem> favourites;
    std::copy_if(samples_.begin(), samples_.end(), std::back_inserter(favourites),
                 [](const SampleItem& s) { return s.isFavorite; });
    return favourites;
}

std::optional<VellumtideDevice> BridgeViewModel::selectedDevice() const {
    if (!selectedDeviceID_) {
        if (devices_.empty())
            return std::nullopt;
        return devices_.front();
    }
    for (const auto& device : devices_)
        if (device.id == *selectedDeviceID_)
            return device;
    return std::nullopt;
}

std::string BridgeViewModel::watchIdleStatus() const {
    if (auto device = selectedDevice())
        return "Watching " + device->name;
    return "Watch waiting for iPhone";
}

std::string BridgeViewModel::displayTitle(const SampleItem& sample) const {
    auto found = sampleMetadata.find(sample.id);
    if (found != sampleMetadata.end() && found->second.titleOverride) {
        std::string trimmed = trimmedText(*found->second.titleOverride);
        if (!trimmed.empty())
            return trimmed;
    }
    return sample.title;
}

const SampleItem* BridgeViewModel::librarySample(const vt::Uuid& id) const {
    for (const auto& sample : librarySamples)
        if (sample.id == id)
            return &sample;
    return nullptr;
}

BridgeSampleMetadata BridgeViewModel::entryFor(const vt::Uuid& id) const {
    auto found = sampleMetadata.find(id);
    return found == sampleMetadata.end() ? BridgeSampleMetadata() : found->second;
}

bool BridgeViewModel::isTombstoned(const vt::Uuid& id) const {
    auto found = sampleMetadata.find(id);
    return found != sampleMetadata.end() && found->second.isDeleted;
}

// The samples that metadata keys name: their titles where the list knows them, else the keys (a
// key that could not be read is described instead, and not quoted).
std::vector<std::string> BridgeViewModel::namesOfEntries(const std::vector<std::string>& keys) const {
    std::vector<std::string> names;
    for (const auto& key : keys) {
        const auto id = vt::Uuid::parse(key);
        const SampleItem* sample = id ? librarySample(*id) : nullptr;
        const bool described =
            !id && (key == "the entry where the file ends" || key.ends_with("could not be read"));
        names.push_back(described ? key : "\"" + (sample ? sample->title : key) + "\"");
    }
    return names;
}

// "library.json" could not be read and was kept as "library.unreadable-….json". …
std::string BridgeViewModel::setAsideText() const {
    std::string text;
    for (const auto& file : cache->takeSetAsideFiles()) {
        if (!text.empty())
            text += "\n";
        const bool manifest = file.fileName == BridgeSampleCache::manifestFileName;
        const std::string keptAs = "\"" + file.keptAs.filename().string() + "\"";
        const std::size_t count = file.unreadableEntries.size();
        if (file.takenBack) {
            text += "\"" + file.fileName + "\" could not be read and was kept as " + keptAs +
                    " beside it. The plug-in's copy of it was taken back in its place.";
        } else if (count == 0) {
            text += "\"" + file.fileName + "\" could not be read and was kept as " + keptAs + " beside it. ";
            text += manifest ? "The sample list starts over from the next sync."
                             : "Renames, favourites, deletions, edits, chops and analyses start over.";
        } else if (manifest) {
            text += "\"" + file.fileName + "\" was kept as " + keptAs +
                    " beside it: " + PhoneLink::counted(count, " sample record") +
                    " in it could not be read (" + listedNames(file.unreadableEntries) + ")";
            text += file.filledIn > 0
                        ? "; the plug-in's copy of the list gave back " +
                              PhoneLink::counted(file.filledIn, " sample record") +
                              " the damaged file lacked."
                        : std::string(count == 1 ? " and is" : " and are") + " left out until a sync lists " +
                              (count == 1 ? "it" : "them") + " again.";
            text += " " + PhoneLink::counted(file.kept, " other record") + " in it " +
                    (file.kept == 1 ? "is" : "are") + " listed.";
        } else if (file.cutShort) {
            // The entries are in the order of their keys: which samples' changes came after the cut
            // is not known, only how many were read before it.
            std::vector<std::string> unread(file.unreadableEntries.begin(), file.unreadableEntries.end() - 1);
            if (vt::Uuid::parse(file.unreadableEntries.back()))
                unread.push_back(file.unreadableEntries.back()); // the entry the cut went through
            text += "\"" + file.fileName + "\" was kept as " + keptAs +
                    " beside it: it ends too early, cut short after the saved changes of " +
                    PhoneLink::counted(file.kept, " sample") + ", which are kept. The saved changes of " +
                    (unread.empty() ? std::string() : listedNames(namesOfEntries(unread)) + " and of ") +
                    "every sample after the cut could not be read";
            text += file.filledIn > 0
                        ? "; the plug-in's copy gave back the saved changes of " +
                              PhoneLink::counted(file.filledIn, " sample") + " the damaged file lacked."
                        : std::string(" and start over.");
        } else {
            text += "\"" + file.fileName + "\" was kept as " + keptAs + " beside it: the saved changes of " +
                    listedNames(namesOfEntries(file.unreadableEntries)) + " could not be read";
            text += file.filledIn > 0
                        ? "; the plug-in's copy gave back the saved changes of " +
                              PhoneLink::counted(file.filledIn, " sample") + " the damaged file lacked."
                        : std::string(" and start over.");
            text +=
                " Every other sample keeps its renames, favourites, deletions, edits, chops and analyses.";
        }
        if (file.copyUnreadable)
            text +=
                " The plug-in's copy of it cannot be read (its permissions?), so it gave nothing back; it "
                "is left as it is and never written over.";
    }
    return text;
}

// What start-up did about a library file it did not find: the status line and the alert's text.
std::pair<std::string, std::string>
BridgeViewModel::lostFileText(const BridgeSampleCache::LostFile& file,
                              std::optional<std::uint64_t> available) const {
    const bool manifest = file.fileName == BridgeSampleCache::manifestFileName;
    const std::string name = "\"" + file.fileName + "\"";
    const std::string what =
        file.readInPart ? name + " is damaged or cut short: only what it holds whole could be read."
        : file.missing
            ? name + " is missing from the library folder."
            : name + " could not be read at all" +
                  (file.keptAs.empty()
                       ? std::string(".")
                       : " and was kept as \"" + file.keptAs.filename().string() + "\" beside it.");
    const std::string meanwhile =
        std::string(" Until then ") +
        (file.readInPart ? "only that is shown"
         : manifest      ? "the sample list is empty"
                         : "renames, favourites, deletions, edits and chops are not shown") +
        ", and neither the file nor the plug-in's copy of it is written; no sample, edit or chop file is "
        "removed.";
    if (file.takenBack && file.copyReadInPart)
        return {"Library file restored",
                (file.missing ? name + " was missing from the library folder." : what) +
                    " The plug-in's copy of it was found, though cut short or damaged, and was taken back: " +
                    (manifest ? "the sample records it holds whole are listed again, the others are not."
                              : "the saved changes it holds whole are back, the others start over.")};
    if (file.takenBack)
        return {"Library file restored",
                name + " was missing from the library folder and was taken back from the plug-in's copy" +
                    (manifest ? ": the sample list is back."
                              : ": renames, favourites, deletions, edits, chops and analyses are back.")};
    if (file.held && file.copy == BridgeSampleCache::CopyState::unreadable)
        return {"Plug-in's copy cannot be read",
                what +
                    " The plug-in's copy of it is there but cannot be read (its permissions?): mend them "
                    "and start again to take it back." +
                    meanwhile};
    if (file.held) {
        const std::error_code& reason = file.reason;
        const bool readOnly = BridgeSampleCache::isNotWritable(reason);
        const bool noRoom = file.bytesNeeded > 0 && (!available || *available < file.bytesNeeded);
        const std::string advice =
            readOnly ? " Make the library folder writable, then start again to take it back."
            : noRoom ? " Taking it back needs " + spaceText(file.bytesNeeded, available) +
                           ". Free some space and start again to take it back."
                     : " Start again to take it back.";
        return {"Library file not taken back",
                what + " The plug-in's copy of it was found but could not be copied back into \"" +
                    sampleFolderPath_ + "\": " + (reason ? reason.message() + "." : file.failure) + advice +
                    meanwhile};
    }
    const std::string where = file.copy == BridgeSampleCache::CopyState::otherFolder
                                  ? " was not found in the library folder (the plug-in's copy is of another "
                                    "folder)"
                                  : " was not found in the library folder or the plug-in's copy";
    if (manifest)
        return {"Sample list not found",
                name + where +
                    ": the sample list is empty until the next sync. No sample, edit or chop file was "
                    "removed; put the file back into the library folder and start again to list them now."};
    return {"Saved changes not found",
            name + where +
                ": renames, favourites, deletions, edits and chops are not shown. No rendered edit or "
                "chop was removed; put the file back into the library folder and start again to bring "
                "them back."};
}

QCoro::Task<> BridgeViewModel::reportStartupMirror() {
    QPointer<BridgeViewModel> self(this);
    std::optional<std::string> mirrorProblem;
    std::optional<std::string> failure;
    std::optional<std::pair<std::string, std::string>> note;
    // While something lost is in the plug-in's copy only, the copy is not written at all.
    if (!startHoldsTheCopy) {
        const bool damagedMarker = cache->mirrorOwner().kind == BridgeSampleCache::MirrorOwner::Kind::damaged;
        // A copy of another folder (a lost choice of folder, a change cut short) keeps every file:
        // its lists are kept beside them before this folder's go in.
        failure = co_await writeLibrary({.manifest = true, .metadata = true, .mirror = true}, nullptr,
                                        nullptr, &mirrorProblem);
        if (!self)
            co_return;
        if (auto kept = keptCopyListsText("It now follows this sample folder."))
            note = {"Plug-in follows this folder", *kept};
        else if (damagedMarker)
            note = {"Plug-in follows this folder",
                    "The hidden file in the plug-in's copy that names its sample folder (\"" +
                        std::string(BridgeSampleCache::mirrorMarkerFileName) +
                        "\") was damaged. The copy was taken as this folder's, and the file now names this "
                        "folder."};
    }
    reportLibraryProblems(note, failure ? failure : mirrorProblem, std::exchange(self->lostAtStart, {}));
}

std::optional<std::string> BridgeViewModel::keptCopyListsText(const std::string& changeText) const {
    const auto kept = cache->takeKeptCopyLists();
    if (!kept)
        return std::nullopt;
    std::vector<std::string> names;
    for (const auto& list : kept->keptAs)
        names.push_back("\"" + list.filename().string() + "\"");
    const std::string copyFolder = BridgeSampleCache::abbreviatedPath(cache->auMirrorRootURL(), deps.paths);
    std::string text = "The plug-in's library was a copy of the sample folder \"" + kept->folderName +
                       "\". It keeps all its files";
    text += names.empty() ? "."
                          : "; its sample list and saved changes were kept beside them as " +
                                listedNames(names) + " in \"" + copyFolder + "\".";
    return text + " " + changeText + " To bring that library back to the plug-in, choose \"" +
           kept->folderName +
           "\" as the sample folder again (answer \"Use Empty\" if asked, so nothing is copied over it).";
}

bool BridgeViewModel::reportLibraryProblems(std::optional<std::pair<std::string, std::string>> note,
                                            std::optional<std::string> mirrorProblem,
                                            const std::vector<BridgeSampleCache::LostFile>& lostFiles) {
    const std::string setAside = setAsideText();
    std::string status;
    std::string alert;
    auto add = [&](const std::string& statusText, const std::string& text) {
        if (status.empty())
            status = statusText;
        alert += (alert.empty() ? "" : "\n\n") + text;
    };
    if (std::exchange(folderMadeAnewAtStart, false))
        add("Sample folder re-created",
            "The sample folder \"" + sampleFolderPath_ +
                "\" was missing, so it was made anew from the plug-in's copy. If you moved or renamed "
                "it, the folder you moved still holds its files too: there are now two. Choose the one "
                "to use under Advanced, Sample Folder.");
    const auto available = lostFiles.empty() ? std::nullopt : freeSpaceOf(cache->rootURL());
    for (const auto& file : lostFiles)
        if (file.missing || file.held) {
            const auto [statusText, text] = lostFileText(file, available);
            add(statusText, text);
        }
    if (auto audio = std::exchange(lostAudioAtStart, std::nullopt))
        add(audio->first, audio->second);
    if (note)
        add(note->first, note->second);
    if (!setAside.empty())
        add("Damaged library file set aside", setAside);
    if (mirrorProblem)
        add("Plug-in library incomplete", *mirrorProblem);
    if (alert.empty())
        return false;
    reportFailure(status, alert);
    return true;
}

std::string BridgeViewModel::renderFailureText(const std::string& rendered, const std::string& title,
                                               std::exception_ptr failure) {
    const std::string subject = rendered + " \"" + title + "\"";
    // A file that could not be written is named by the sample it belongs to: the file itself is
    // hidden until it is put in place.
    try {
        std::rethrow_exception(failure);
    } catch (const vt::WavWriterError& error) {
        return subject + " could not be written" +
               (error.systemError() ? ": " + std::generic_category().message(error.systemError()) : "") + ".";
    } catch (const std::filesystem::filesystem_error& error) {
        return subject + " could not be written: " + error.code().message() + ".";
    } catch (const std::exception& error) {
        return subject + " could not be made. " + error.what();
    } catch (...) {
        return subject + " could not be made.";
    }
}

void BridgeViewModel::reportFailure(const std::string& status, const std::string& alert) {
    setStatusMessage(status);
    isHoldingFailureStatus = true;
    showAlert(alert, true);
}

void BridgeViewModel::showWorkAlert(const std::string& alert) {
    showAlert(alert, true);
}

void BridgeViewModel::setDiscoveryStatus(const std::string& text) {
    if (!isHoldingFailureStatus)
        setStatusMessage(text);
}

void BridgeViewModel::setErrorMessage(std::optional<std::string> text) {
    if (text) {
        showAlert(std::move(*text), false);
        return;
    }
    errorMessage_.reset();
    isShowingWorkAlert = false;
    publish(Field::errorMessage);
    if (waitingAlerts.empty())
        return;
    WaitingAlert next = std::move(waitingAlerts.front());
    waitingAlerts.pop_front();
    errorMessage_ = std::move(next.text);
    isShowingWorkAlert = next.aboutWork;
    publish(Field::errorMessage);
}

void BridgeViewModel::showAlert(std::string text, bool aboutWork) {
    if (errorMessage_ && *errorMessage_ != text && isShowingWorkAlert) {
        waitBehindShownAlert(std::move(text), aboutWork);
        return;
    }
    if (errorMessage_ && *errorMessage_ != text && aboutWork)
        waitingAlerts.push_back({*errorMessage_, false}); // the other text is read after this one
    if (errorMessage_ == text)
        aboutWork = aboutWork || isShowingWorkAlert;
    errorMessage_ = std::move(text);
    isShowingWorkAlert = aboutWork;
    publish(Field::errorMessage);
}

void BridgeViewModel::waitBehindShownAlert(std::string text, bool aboutWork) {
    const auto same = std::find_if(waitingAlerts.begin(), waitingAlerts.end(),
                                   [&](const WaitingAlert& waiting) { return waiting.text == text; });
    if (same != waitingAlerts.end()) {
        if (!aboutWork || same->aboutWork)
            return; // it waits already
        waitingAlerts.erase(same);
    }
    const bool otherWaits = !waitingAlerts.empty() && !waitingAlerts.back().aboutWork;
    if (!aboutWork && otherWaits)
        waitingAlerts.back().text = std::move(text); // the latest of the other texts
    else if (aboutWork && otherWaits)
        waitingAlerts.insert(std::prev(waitingAlerts.end()), {std::move(text), true});
    else
        waitingAlerts.push_back({std::move(text), aboutWork});
}

bool BridgeViewModel::isRenderingEdit(const vt::Uuid& id) const {
    return std::find(renderingEditSampleIDs.begin(), renderingEditSampleIDs.end(), id) !=
           renderingEditSampleIDs.end();
}

bool BridgeViewModel::isSampleBusy(const vt::Uuid& id) const {
    return choppingSampleIDs_.count(id) > 0 || isRenderingEdit(id);
}
