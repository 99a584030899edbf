#include "VellumtideBridge/Sources/Library/BridgeSampleCache.h"

#include "Platform/Core/AtomicFile.h"
#include "Platform/Core/Uuid.h"
#include "VellumtideBridge/Sources/Library/BridgeFormatters.h"
#include "VellumtideBridge/Sources/Library/BridgeLibraryMirror.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <sstream>
#include <sys/stat.h>
#include <system_error>
#include <type_traits>
#include <unordered_set>
#include <utility>

namespace fs = std::filesystem;
using vt::json::Json;
using Path = BridgeSampleCache::Path;
using BridgeLibraryMirror::copyIntoMirror;
using BridgeLibraryMirror::copyModificationTime;
using BridgeLibraryMirror::createFolder;
using BridgeLibraryMirror::itemExists;
using BridgeLibraryMirror::quoted;
using BridgeLibraryMirror::sizeOf;

namespace {

// What the name of a damaged file set aside carries after its stem.
constexpr const char* unreadableMarker = ".unreadable-";

// An absolute path with "." and ".." resolved and no trailing separator.
Path standardized(const Path& path) {
    std::error_code error;
    Path absolute = fs::absolute(path, error);
    if (error)
        absolute = path;
    Path normal = absolute.lexically_normal();
    std::string text = normal.string();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return Path(text);
}

void createFolderIgnoringFailure(const Path& folder) {
    std::error_code error;
    fs::create_directories(folder, error);
}

void writeOrThrow(const Path& target, std::string_view bytes, const vt::Paths& paths) {
    try {
        vt::writeFileAtomically(target, bytes);
    } catch (const fs::filesystem_error& error) {
        throw BridgeSampleCache::saveFailure(target, error.code(), paths);
    }
}

void writeIgnoringFailure(const Path& target, std::string_view bytes) {
    try {
        vt::writeFileAtomically(target, bytes);
    } catch (const fs::filesystem_error&) {
    }
}

bool hasEntries(const Path& folder) {
    std::error_code error;
    fs::directory_iterator it(folder, error);
    return !error && it != fs::directory_iterator();
}

// Removes the regular files of a folder whose names begin with the prefix.
void removeEntriesWithPrefix(const Path& folder, const std::string& prefix,
                             const std::unordered_set<std::string>& keep = {}) {
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error)
        return;
    std::vector<Path> matches;
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error)
            break;
        const std::string name = it->path().filename().string();
        if (name.starts_with(prefix) && !keep.count(name))
            matches.push_back(it->path());
    }
    for (const auto& path : matches)
        vt::removeRegularFile(path);
}

// The library files' layout (two spaces a level, as the JSON writer indents) is written one value
// at a time: an array or object of values each dumped on its own, one level deep.
void appendNested(std::string& out, const Json& value) {
    const std::string text = vt::json::dump(value, 2);
    // Line breaks in the dump are only layout (texts escape their own): each one level deeper.
    std::size_t from = 0;
    for (std::size_t end; (end = text.find('\n', from)) != std::string::npos; from = end + 1) {
        out.append(text, from, end + 1 - from);
        out += "  ";
    }
    out.append(text, from);
}

// Writes "[…]" of the values, handing the text to sink a piece at a time.
template <typename Item, typename Encode>
void emitArray(const std::vector<Item>& items, Encode encode, const BridgeSampleCache::Emit& sink) {
    if (items.empty()) {
        sink("[]");
        return;
    }
    std::string piece = "[\n";
    for (std::size_t i = 0; i < items.size(); ++i) {
        piece += i == 0 ? "  " : ",\n  ";
        appendNested(piece, encode(items[i]));
        sink(piece);
        piece.clear();
    }
    sink("\n]");
}

// Writes "{…}" of the members, given in key order, as emitArray().
template <typename Value, typename Encode>
void emitObject(const std::vector<std::pair<std::string, const Value*>>& members, Encode encode,
                const BridgeSampleCache::Emit& sink) {
    if (members.empty()) {
        sink("{}");
        return;
    }
    std::string piece = "{\n";
    for (std::size_t i = 0; i < members.size(); ++i) {
        piece += i == 0 ? "  " : ",\n  ";
        piece += vt::json::dump(members[i].first) + ": ";
        appendNested(piece, encode(*members[i].second));
        sink(piece);
        piece.clear();
    }
    sink("\n}");
}

QString folderSettingsKey() {
    auto key = BridgeSampleCache::sampleFolderDefaultsKey;
    return QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size()));
}

// Settles the renders waiting in a folder: each is renamed to the place placeOf gives it (from what
// its name spells out and its sample's entry, null when there is none) or removed when it gives
// none. A render whose sample has no entry waits while an entry may not have been read: its change
// may be the one that could not be read. Returns how many were settled.
template <typename MayBeIncomplete, typename Parse, typename PlaceOf>
std::size_t settleWaitingRenders(const Path& folder, const BridgeMetadataMap& metadata,
                                 MayBeIncomplete overlayMayBeIncomplete, Parse parse, PlaceOf placeOf) {
    using Pending = typename std::invoke_result_t<Parse, std::string_view>::value_type;
    std::vector<std::pair<Path, Pending>> waiting;
    std::error_code error;
    for (fs::directory_iterator it(folder, error); !error && it != fs::directory_iterator();
         it.increment(error))
        if (auto pending = parse(it->path().filename().string()))
            waiting.emplace_back(it->path(), *pending);
    const bool entryMayBeUnread = !waiting.empty() && overlayMayBeIncomplete();
    std::size_t settled = 0;
    for (const auto& [path, pending] : waiting) {
        auto entry = metadata.find(pending.sample);
        if (entry == metadata.end() && entryMayBeUnread)
            continue;
        std::error_code renamed;
        if (const std::optional<Path> place =
                placeOf(pending, entry == metadata.end() ? nullptr : &entry->second))
            fs::rename(path, *place, renamed);
        else
            vt::removeRegularFile(path);
        settled += renamed ? 0 : 1;
    }
    return settled;
}

} // namespace

// MARK: Folder choice

Path BridgeSampleCache::savedRootURL(const vt::Paths& paths, const vt::SettingsStore& settings) {
    auto stored = settings.value(folderSettingsKey());
    if (stored) {
        std::string text = stored->toString().toStdString();
        if (!isBlankText(text))
            return standardized(Path(text));
    }
    return defaultRootURL(paths);
}

Path BridgeSampleCache::defaultRootURL(const vt::Paths& paths) {
    Path base = paths.music;
    std::error_code error;
    if (!base.empty())
        fs::create_directories(base, error);
    if (base.empty() || error || !fs::is_directory(base, error))
        base = paths.home;
    return standardized(base / defaultFolderName);
}

void BridgeSampleCache::saveRootURL(const Path& folder, const vt::Paths& paths, vt::SettingsStore& settings) {
    QString key = folderSettingsKey();
    Path path = standardized(folder);
    if (path == defaultRootURL(paths))
        settings.remove(key);
    else
        settings.setValue(key, QString::fromStdString(path.string()));
}

std::string BridgeSampleCache::abbreviatedPath(const Path& path, const vt::Paths& paths) {
    std::string text = standardized(path).string();
    std::string home = standardized(paths.home).string();
    if (home.empty() || home == "/")
        return text;
    if (text == home)
        return "~";
    // Only a whole leading component matches: "/home/anna" is not inside "/home/ann".
    if (text.size() > home.size() && text.starts_with(home) && text[home.size()] == '/')
        return "~" + text.substr(home.size());
    return text;
}

// MARK: Construction and folders

BridgeSampleCache::BridgeSampleCache(const vt::Paths& paths, const vt::SettingsStore& settings,
                                     std::shared_ptr<const vt::WallClock> clock)
    : BridgeSampleCache(paths, savedRootURL(paths, settings), std::move(clock)) {}

namespace {

bool isFolder(const Path& path) {
    std::error_code error;
    return fs::is_directory(path, error);
}

// The mount points the system's mount table names (its second field, with "\040" and the like
// standing for the characters they encode).
std::vector<Path> mountPointsIn(const Path& table) {
    std::vector<Path> points;
    std::istringstream lines(vt::readWholeFile(table).value_or(""));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string device, coded;
        if (!(fields >> device >> coded) || device.starts_with("#"))
            continue;
        auto octal = [&](std::size_t at) {
            return at < coded.size() && coded[at] >= '0' && coded[at] <= '7';
        };
        std::string point;
        for (std::size_t i = 0; i < coded.size(); ++i) {
            if (coded[i] == '\\' && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
                point += static_cast<char>((coded[i + 1] - '0') * 64 + (coded[i + 2] - '0') * 8 +
                                           (coded[i + 3] - '0'));
                i += 3;
            } else
                point += coded[i];
        }
        if (point.starts_with("/"))
            points.push_back(standardized(point));
    }
    return points;
}

// A folder with no entry at all, that the mount table names as a drive's mount point and on which
// nothing is mounted now (it lies on its parent's file system): the drive is not connected.
bool isEmptyMountPoint(const Path& folder, const Path& mountTable) {
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error || it != fs::directory_iterator())
        return false;
    struct stat own {};
    struct stat parent {};
    if (::stat(folder.c_str(), &own) != 0 || ::stat(folder.parent_path().c_str(), &parent) != 0 ||
        own.st_dev != parent.st_dev)
        return false;
    const auto points = mountPointsIn(mountTable);
    return std::find(points.begin(), points.end(), folder) != points.end();
}

// A library folder that cannot be found where a drive is not connected: it is missing and so is
// its parent, or its parent is an empty folder (a mount point with nothing mounted); or it is
// itself an empty mount point of a drive. In the Music or the home folder a missing library
// folder is simply a new one (or a lost one), made there.
bool cannotBeFound(const Path& root, const vt::Paths& paths) {
    if (itemExists(root))
        return isEmptyMountPoint(root, paths.mountTable);
    const Path parent = root.parent_path();
    if (parent == standardized(paths.home) || (!paths.music.empty() && parent == standardized(paths.music)))
        return false;
    return !isFolder(parent) || !hasEntries(parent);
}

// What the note of a take-back says when the take-back began by making the library folder anew.
constexpr std::string_view folderMadeAnewNote = "library folder made anew\n";

} // namespace

BridgeSampleCache::BridgeSampleCache(const vt::Paths& paths, const Path& rootURL,
                                     std::shared_ptr<const vt::WallClock> wallClock)
    : root(standardized(rootURL)), mirrorRoot(standardized(paths.home / mirrorRelativePath)),
      homePaths(paths), clock(wallClock ? std::move(wallClock) : std::make_shared<vt::SystemWallClock>()) {
    folderNotFound = cannotBeFound(root, paths);
    if (folderNotFound)
        return;
    libraryFolderMissing = !isFolder(root);
    folderLost = !isFolder(samplesDirectory()) || !isFolder(editedDirectory()) || !isFolder(chopsDirectory());
    takingBackAtStart = itemExists(root / takingBackFileName);
    // The note says so when the take-back it stands for began by making the library folder anew.
    libraryFolderMissing = libraryFolderMissing ||
                           (takingBackAtStart &&
                            vt::readWholeFile(root / takingBackFileName).value_or("") == folderMadeAnewNote);
    // What is lost is taken back from a copy of this folder: the note comes before the folders
    // are made, so a start stopped at any point after leaves the take-back to the next one.
    if (folderLost && !takingBackAtStart && itemExists(mirrorRoot) && mirrorIsCopyOfThisFolder())
        noteTakingBack();
    createFolders();
}

bool BridgeSampleCache::noteTakingBack() const {
    createFolderIgnoringFailure(root);
    try {
        vt::writeFileAtomically(root / takingBackFileName, libraryFolderMissing ? folderMadeAnewNote : "");
        return true;
    } catch (const fs::filesystem_error&) {
        return false;
    }
}

void BridgeSampleCache::createFolders() const {
    for (const Path& folder :
         {samplesDirectory(), editedDirectory(), chopsDirectory(), auMirrorSamplesDirectory(),
          auMirrorEditedDirectory(), auMirrorChopsDirectory()})
        createFolderIgnoringFailure(folder);
}

void BridgeSampleCache::prepareDirectories() const {
    for (const Path& folder :
         {samplesDirectory(), editedDirectory(), chopsDirectory(), auMirrorSamplesDirectory(),
          auMirrorEditedDirectory(), auMirrorChopsDirectory()})
        createFolder(folder);
    folderNotFound = false; // made now: a folder chosen anew is the user's word
}

void BridgeSampleCache::refuseWhileHeld(std::string_view fileName) const {
    if (folderNotFound)
        throw BridgeLibraryError("The sample folder \"" + abbreviatedPath(root, homePaths) +
                                 "\" cannot be found. Connect the drive it is on and start again, or choose "
                                 "another folder.");
    if (!fileName.empty() && isHeld(fileName))
        throw BridgeLibraryError("\"" + std::string(fileName) +
                                 "\" is not saved until the plug-in's copy of it is taken back, so that "
                                 "nothing it holds is lost. Free some space or mend the copy's "
                                 "permissions, then start again.");
}

bool BridgeSampleCache::isHeld(std::string_view fileName) const {
    return fileName == manifestFileName ? manifestHeld.load() : metadataHeld.load();
}

// MARK: The mirror's marker

namespace {

Path markerIn(const Path& mirrorRoot) {
    return mirrorRoot / BridgeSampleCache::mirrorMarkerFileName;
}

} // namespace

namespace {

constexpr std::string_view rebuildingLine = "rebuilding\n";
// An earlier version's mark of a change not saved yet: the mirror was still the first folder's.
constexpr std::string_view changingToLine = "changing-to ";
// The name given to the lists another folder's copy kept when this folder's went in.
constexpr std::string_view anotherFolderMarker = ".of-another-folder-";

// A marker names a folder on its first line ("~/…" or an absolute path), in printable text.
bool namesAFolder(std::string_view mark) {
    const std::string_view line = mark.substr(0, mark.find('\n'));
    if (line.empty() || mark.size() == line.size() || (line.front() != '/' && line.front() != '~'))
        return false;
    return std::none_of(mark.begin(), mark.end(),
                        [](char c) { return static_cast<unsigned char>(c) < 0x20 && c != '\n'; });
}

// Writes into the mirror's lists and marker, from any library folder object, one at a time.
std::mutex& mirrorClaimLock() {
    static std::mutex lock;
    return lock;
}

} // namespace

BridgeSampleCache::MirrorOwner BridgeSampleCache::mirrorOwner() const {
    std::error_code error;
    if (!fs::exists(fs::symlink_status(markerIn(mirrorRoot), error)))
        return {MirrorOwner::Kind::unmarked, {}};
    const std::optional<std::string> read = vt::readWholeFile(markerIn(mirrorRoot));
    if (!read || !namesAFolder(*read))
        return {MirrorOwner::Kind::damaged, {}};
    const std::string& mark = *read;
    const std::string ours = markOf(root);
    const std::string named = mark.substr(0, mark.find('\n'));
    if (mark == ours || mark.starts_with(ours + std::string(changingToLine)))
        return {MirrorOwner::Kind::thisFolder, named};
    if (mark == ours + std::string(rebuildingLine))
        return {MirrorOwner::Kind::becomingThisFolder, named};
    return {MirrorOwner::Kind::otherFolder, named};
}

bool BridgeSampleCache::mirrorIsCopyOfThisFolder() const {
    const auto kind = mirrorOwner().kind;
    return kind == MirrorOwner::Kind::unmarked || kind == MirrorOwner::Kind::thisFolder ||
           kind == MirrorOwner::Kind::damaged;
}

bool BridgeSampleCache::writeMark(const std::string& mark) const {
    createFolderIgnoringFailure(mirrorRoot);
    const Path marker = markerIn(mirrorRoot);
    std::error_code error;
    // A damaged marker that is no file (a folder, say) cannot be replaced: it is kept beside.
    if (fs::exists(fs::symlink_status(marker, error)) &&
        !fs::is_regular_file(fs::symlink_status(marker, error)))
        fs::rename(marker, datedNameBeside(marker, ".damaged-"), error);
    try {
        vt::writeFileAtomically(marker, mark);
        return true;
    } catch (const fs::filesystem_error&) {
        return false;
    }
}

bool BridgeSampleCache::claimMirror() const {
    std::lock_guard lock(mirrorClaimLock());
    const MirrorOwner owner = mirrorOwner();
    if (owner.kind != MirrorOwner::Kind::otherFolder)
        return true;
    // Kept under a second name: the copy goes on holding them until this folder's replace them.
    KeptCopyLists kept{owner.folderName, {}};
    for (const std::string_view name : {manifestFileName, metadataFileName}) {
        const Path list = mirrorRoot / name;
        if (!itemExists(list))
            continue;
        try {
            kept.keptAs.push_back(keepBeside(list, anotherFolderMarker));
        } catch (const BridgeLibraryError&) {
            // One that cannot be linked or read is renamed instead; one not kept leaves the copy the
            // other folder's, and no list of this one goes in.
            const Path aside = datedNameBeside(list, anotherFolderMarker);
            std::error_code error;
            fs::rename(list, aside, error);
            if (error)
                return false;
            kept.keptAs.push_back(aside);
        }
    }
    writeMark(markOf(root) + std::string(rebuildingLine));
    std::lock_guard keptLock(setAsideLock);
    keptCopyLists = std::move(kept);
    return true;
}

void BridgeSampleCache::markMirrorOnceItHoldsTheLists() const {
    std::lock_guard lock(mirrorClaimLock());
    if (mirrorOwner().kind == MirrorOwner::Kind::thisFolder)
        return;
    for (const std::string_view name : {manifestFileName, metadataFileName})
        if (!BridgeLibraryMirror::isCopyUnchanged(root / name, mirrorRoot / name))
            return;
    writeMark(markOf(root));
}

std::optional<BridgeSampleCache::KeptCopyLists> BridgeSampleCache::takeKeptCopyLists() const {
    std::lock_guard lock(setAsideLock);
    return std::exchange(keptCopyLists, std::nullopt);
}

void BridgeSampleCache::writeMissingLists() const {
    refuseWhileHeld({});
    if (!itemExists(manifestURL()))
        writeOrThrow(manifestURL(), "[]", homePaths);
    if (!itemExists(metadataURL()))
        writeOrThrow(metadataURL(), "{}", homePaths);
}

bool BridgeSampleCache::hasLibraryContent() const {
    return itemExists(manifestURL()) || hasEntries(samplesDirectory()) || hasEntries(editedDirectory()) ||
           hasEntries(chopsDirectory());
}

// One file that copying the library writes into the other folder.
struct BridgeSampleCache::CopyStep {
    Path source;
    Path target;
    // The destination's own file the copy takes the place of once the lists name it (a render of
    // another edit or chop), kept beside it first; empty when there is none.
    Path replaces;
    bool isList = false;
};

namespace {

// In a library folder that "Copy Existing" copies into: the copied lists wait under these hidden
// names until both are written, then the journal says they are, and they are renamed into place.
constexpr std::string_view copiedListsJournal = ".vellumtide-copied-lists";
// The name given to the destination's own lists and renders a copy replaces.
constexpr std::string_view beforeCopyMarker = ".before-copy-";
Path copiedListName(const Path& list) {
    return list.parent_path() / ("." + list.filename().string() + ".copied");
}

} // namespace

std::vector<BridgeSampleCache::CopyStep>
BridgeSampleCache::copySteps(const BridgeSampleCache& destination, const BridgeMetadataMap& metadata) const {
    std::vector<CopyStep> steps;
    if (root == destination.root)
        return steps;
    std::error_code error;
    for (fs::directory_iterator it(samplesDirectory(), error); !error && it != fs::directory_iterator();
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        std::error_code kindError;
        if (name.starts_with(".") || !it->is_regular_file(kindError))
            continue;
        // A raw take never changes under its name: the same size is the same take.
        if (sizeOf(it->path()) != sizeOf(destination.samplesDirectory() / name))
            steps.push_back({it->path(), destination.samplesDirectory() / name, {}, false});
    }
    // A render that differs from the destination's waits for the lists that name it.
    auto render = [&](const Path& source, const Path& placed, const Path& waiting) {
        if (itemExists(source) && BridgeLibraryMirror::contentsDiffer(source, placed))
            steps.push_back({source, waiting, itemExists(placed) ? placed : Path(), false});
    };
    for (const auto& [id, entry] : metadata) {
        if (entry.isDeleted)
            continue;
        SampleItem sample;
        sample.id = id;
        if (!entry.edit.isNeutral())
            render(editedSampleURL(sample), destination.editedSampleURL(sample),
                   destination.pendingEditedSampleURL(sample, entry.edit));
        for (const auto& chop : entry.chops)
            render(chopSampleURL(sample, chop), destination.chopSampleURL(sample, chop),
                   destination.pendingChopSampleURL(sample, chop));
    }
    // The lists last: until they are in place the destination's own lists name its own files.
    for (const std::string_view name : {manifestFileName, metadataFileName})
        if (itemExists(root / name) &&
            BridgeLibraryMirror::contentsDiffer(root / name, destination.root / name))
            steps.push_back({root / name, destination.root / name, {}, true});
    return steps;
}

std::uint64_t BridgeSampleCache::bytesOf(const std::vector<CopyStep>& steps) {
    std::uint64_t bytes = 0;
    for (const auto& step : steps)
        bytes += sizeOf(step.source).value_or(0);
    return bytes;
}

std::uint64_t BridgeSampleCache::bytesToCopy(const BridgeSampleCache& destination,
                                             const BridgeMetadataMap& metadata) const {
    return bytesOf(copySteps(destination, metadata));
}

Path BridgeSampleCache::keepBeside(const Path& file, std::string_view marker) const {
    const Path aside = datedNameBeside(file, marker);
    std::error_code error;
    fs::create_hard_link(file, aside, error);
    if (error)
        BridgeLibraryMirror::copyReplacing(file, aside);
    return aside;
}

std::vector<Path> BridgeSampleCache::copyLibrary(const BridgeSampleCache& destination,
                                                 const BridgeMetadataMap& metadata,
                                                 std::optional<std::uint64_t> room) const {
    const std::vector<CopyStep> steps = copySteps(destination, metadata);
    if (steps.empty())
        return {};
    if (const std::uint64_t needed = bytesOf(steps); room && *room < needed)
        throw BridgeLibraryError(
            "Copying the library into \"" + abbreviatedPath(destination.root, homePaths) + "\" needs " +
            BridgeFormatters::bytes(static_cast<std::int64_t>(needed)) + " of free space; " +
            BridgeFormatters::bytes(static_cast<std::int64_t>(*room)) +
            " is free there. Free some space or choose another folder. Nothing was changed.");
    destination.prepareDirectories();
    std::vector<Path> kept;
    std::vector<Path> written; // the renders and lists that wait, gone when the copy fails
    try {
        for (const auto& step : steps) {
            // The destination's own render and lists are kept beside them first; nothing of its
            // library is replaced until the copied lists go in whole.
            if (!step.replaces.empty())
                destination.keepBeside(step.replaces, beforeCopyMarker);
            if (step.isList && itemExists(step.target))
                kept.push_back(destination.keepBeside(step.target, beforeCopyMarker));
            // Waiting renders and copied lists have hidden names; raw takes are copied in place.
            const Path target = step.isList ? copiedListName(step.target) : step.target;
            if (target.filename().string().starts_with("."))
                written.push_back(target);
            BridgeLibraryMirror::copyReplacing(step.source, target);
        }
        vt::writeFileAtomically(destination.root / copiedListsJournal, "");
    } catch (const std::exception& failure) {
        for (const auto& file : written)
            vt::removeRegularFile(file);
        if (dynamic_cast<const BridgeLibraryError*>(&failure))
            throw;
        throw BridgeLibraryError("Could not copy the library into " + quoted(destination.root) + ": " +
                                 failure.what());
    }
    destination.finishCopiedLists();
    return kept;
}

void BridgeSampleCache::finishCopiedLists() const {
    const Path journal = root / copiedListsJournal;
    const bool whole = itemExists(journal);
    for (const std::string_view name : {metadataFileName, manifestFileName}) {
        const Path waiting = copiedListName(root / name);
        if (!itemExists(waiting))
            continue;
        // Both copied lists were written: they go in together, else neither does.
        std::error_code error;
        if (whole)
            fs::rename(waiting, root / name, error);
        else
            vt::removeRegularFile(waiting);
    }
    vt::removeRegularFile(journal);
}

std::size_t BridgeSampleCache::removeLeftoverTemporaries() const {
    std::size_t removed = 0;
    for (const Path& folder : {root, editedDirectory(), chopsDirectory(), mirrorRoot,
                               auMirrorEditedDirectory(), auMirrorChopsDirectory()})
        removed += vt::removeLeftoverTemporaries(folder);
    // The phone names the files of "Samples": a name there that looks like an earlier version's
    // temporary may be the phone's own file, so only the temporaries' folder is swept.
    for (const Path& folder : {samplesDirectory(), auMirrorSamplesDirectory()})
        removed += vt::removeLeftoverTemporaries(folder, false);
    return removed;
}

bool BridgeSampleCache::overlayMayBeIncomplete() const {
    if (metadataUnreadable)
        return true;
    const std::string prefix = Path(metadataFileName).stem().string() + unreadableMarker;
    std::error_code error;
    fs::directory_iterator it(root, error);
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.starts_with(prefix) && name.ends_with(Path(metadataFileName).extension().string()))
            return true;
    }
    return false;
}

namespace {

// "." + sample UUID + this + the edit's key + ".wav": a render waiting for its edit to be stored.
constexpr std::string_view pendingEditMarker = ".pending-";

std::string hexBits(double value) {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx",
                  static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(value)));
    return text;
}

std::optional<double> fromHexBits(std::string_view text) {
    std::uint64_t bits = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), bits, 16);
    if (text.size() != 16 || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return std::bit_cast<double>(bits);
}

// The stored edit spelt exactly: start, end ("none" when open), fade-in and fade-out as the bits
// of their doubles, then the two switches.
std::string pendingEditKey(const BridgeSampleEdit& edit) {
    const BridgeSampleEdit stored = edit.asStored();
    return hexBits(stored.startTime) + "_" + (stored.endTime ? hexBits(*stored.endTime) : "none") + "_" +
           hexBits(stored.fadeIn) + "_" + hexBits(stored.fadeOut) + "_" + (stored.normalize ? "1" : "0") +
           (stored.denoise ? "1" : "0");
}

struct PendingEdit {
    vt::Uuid sample;
    BridgeSampleEdit edit;
};

std::optional<PendingEdit> pendingEditNamed(std::string_view name) {
    constexpr std::size_t uuidLength = 36;
    if (!name.starts_with(".") || !name.ends_with(".wav") ||
        name.size() < 1 + uuidLength + pendingEditMarker.size() + 4)
        return std::nullopt;
    const auto sample = vt::Uuid::parse(name.substr(1, uuidLength));
    if (!sample || name.substr(1 + uuidLength, pendingEditMarker.size()) != pendingEditMarker)
        return std::nullopt;
    std::string_view key = name.substr(1 + uuidLength + pendingEditMarker.size());
    key.remove_suffix(4);
    std::vector<std::string_view> parts;
    for (std::size_t at = 0;;) {
        const std::size_t next = key.find('_', at);
        parts.push_back(key.substr(at, next == std::string_view::npos ? key.npos : next - at));
        if (next == std::string_view::npos)
            break;
        at = next + 1;
    }
    if (parts.size() != 5 || parts[4].size() != 2)
        return std::nullopt;
    PendingEdit pending{*sample, {}};
    const auto start = fromHexBits(parts[0]), fadeIn = fromHexBits(parts[2]), fadeOut = fromHexBits(parts[3]);
    const auto end = parts[1] == "none" ? std::optional<double>() : fromHexBits(parts[1]);
    if (!start || !fadeIn || !fadeOut || (parts[1] != "none" && !end))
        return std::nullopt;
    pending.edit = {*start, end, *fadeIn, *fadeOut, parts[4][0] == '1', parts[4][1] == '1'};
    return pending;
}

// Equal as stored: times within a nanosecond (what a decoder's last digit may change).
bool sameStoredEdit(const BridgeSampleEdit& a, const BridgeSampleEdit& b) {
    auto near = [](double x, double y) { return std::abs(x - y) <= 1e-9; };
    return near(a.startTime, b.startTime) && a.endTime.has_value() == b.endTime.has_value() &&
           (!a.endTime || near(*a.endTime, *b.endTime)) && near(a.fadeIn, b.fadeIn) &&
           near(a.fadeOut, b.fadeOut) && a.normalize == b.normalize && a.denoise == b.denoise;
}

} // namespace

Path BridgeSampleCache::pendingEditedSampleURL(const SampleItem& sample, const BridgeSampleEdit& edit) const {
    return editedDirectory() /
           ("." + sample.id.string() + std::string(pendingEditMarker) + pendingEditKey(edit) + ".wav");
}

void BridgeSampleCache::placePendingEdit(const SampleItem& sample, const BridgeSampleEdit& edit) const {
    std::error_code error;
    fs::rename(pendingEditedSampleURL(sample, edit), editedSampleURL(sample), error);
    if (error)
        throw saveFailure(editedSampleURL(sample), error, homePaths);
}

bool BridgeSampleCache::holdRenderedEdit(const SampleItem& sample, const BridgeSampleEdit& storedEdit) const {
    // A render of the stored edit waits already (putting it in place failed): the rendered edit is
    // an older edit's, and never takes the waiting render's place.
    if (itemExists(pendingEditedSampleURL(sample, storedEdit)))
        return false;
    std::error_code error;
    fs::rename(editedSampleURL(sample), pendingEditedSampleURL(sample, storedEdit), error);
    return !error;
}

std::size_t BridgeSampleCache::settlePendingEdits(const BridgeMetadataMap& metadata) const {
    if (metadataUnreadable || !itemExists(metadataURL()))
        return 0;
    // The copy is only this folder's to change when it is a copy of this folder.
    const bool copyIsOurs = mirrorIsCopyOfThisFolder();
    auto placeOf = [this, copyIsOurs](const PendingEdit& pending,
                                      const BridgeSampleMetadata* entry) -> std::optional<Path> {
        const BridgeSampleEdit stored = entry ? entry->edit : BridgeSampleEdit();
        if (stored.isNeutral()) {
            // A reset stored before the crash: the plug-in's copy of the render goes too, as
            // the reset would have removed it.
            const std::string name = pending.sample.string() + ".wav";
            if (copyIsOurs && !itemExists(editedDirectory() / name))
                vt::removeRegularFile(auMirrorEditedDirectory() / name);
            return std::nullopt;
        }
        if (!sameStoredEdit(stored, pending.edit))
            return std::nullopt;
        return editedDirectory() / (pending.sample.string() + ".wav");
    };
    return settleWaitingRenders(
        editedDirectory(), metadata, [this] { return overlayMayBeIncomplete(); }, pendingEditNamed, placeOf);
}

namespace {

// "." + sample UUID + "-chop-" + chop UUID + this + the chop's start and end as the bits of their
// doubles + ".wav": a chop render waiting for its chop to be stored.
constexpr std::string_view pendingChopMarker = ".pending-";

// The chop as "bridge-metadata.json" gives it back.
BridgeSampleChop chopAsStored(const BridgeSampleChop& chop) {
    try {
        return BridgeSampleChop::fromJson(chop.toJson());
    } catch (const vt::json::JsonError&) {
        return chop; // not storable: no stored chop will equal it
    }
}

struct PendingChop {
    vt::Uuid sample;
    vt::Uuid chop;
    double startTime = 0;
    double endTime = 0;
};

std::optional<PendingChop> pendingChopNamed(std::string_view name) {
    constexpr std::size_t uuidLength = 36;
    constexpr std::string_view chopMarker = "-chop-";
    constexpr std::size_t keyAt = 1 + 2 * uuidLength + chopMarker.size() + pendingChopMarker.size();
    constexpr std::size_t bitsLength = 16;
    if (name.size() != keyAt + 2 * bitsLength + 1 + 4 || !name.starts_with(".") || !name.ends_with(".wav") ||
        name.substr(1 + uuidLength, chopMarker.size()) != chopMarker ||
        name.substr(keyAt - pendingChopMarker.size(), pendingChopMarker.size()) != pendingChopMarker ||
        name[keyAt + bitsLength] != '_')
        return std::nullopt;
    const auto sample = vt::Uuid::parse(name.substr(1, uuidLength));
    const auto chop = vt::Uuid::parse(name.substr(1 + uuidLength + chopMarker.size(), uuidLength));
    const auto start = fromHexBits(name.substr(keyAt, bitsLength));
    const auto end = fromHexBits(name.substr(keyAt + bitsLength + 1, bitsLength));
    if (!sample || !chop || !start || !end)
        return std::nullopt;
    return PendingChop{*sample, *chop, *start, *end};
}

// The stored chop the waiting render was made for, if the overlay holds it.
bool holdsPendingChop(const BridgeSampleMetadata& entry, const PendingChop& pending) {
    auto near = [](double x, double y) { return std::abs(x - y) <= 1e-9; };
    return !entry.isDeleted &&
           std::any_of(entry.chops.begin(), entry.chops.end(), [&](const BridgeSampleChop& chop) {
               return chop.id == pending.chop && near(chop.startTime, pending.startTime) &&
                      near(chop.endTime, pending.endTime);
           });
}

} // namespace

Path BridgeSampleCache::pendingChopSampleURL(const SampleItem& sample, const BridgeSampleChop& chop) const {
    const BridgeSampleChop stored = chopAsStored(chop);
    return chopsDirectory() /
           ("." + sample.id.string() + "-chop-" + chop.id.string() + std::string(pendingChopMarker) +
            hexBits(stored.startTime) + "_" + hexBits(stored.endTime) + ".wav");
}

void BridgeSampleCache::placePendingChops(const SampleItem& sample,
                                          const std::vector<BridgeSampleChop>& chops,
                                          const std::vector<BridgeSampleChop>& replaced) const {
    // The replaced files go first: a crash in between leaves only waiting renders, put in place at
    // the next start.
    for (const auto& old : replaced) {
        const bool kept = std::any_of(chops.begin(), chops.end(),
                                      [&](const BridgeSampleChop& chop) { return chop.id == old.id; });
        if (!kept) {
            vt::removeRegularFile(chopSampleURL(sample, old));
            vt::removeRegularFile(mirroredChopSampleURL(sample, old));
        }
    }
    for (const auto& chop : chops) {
        std::error_code error;
        fs::rename(pendingChopSampleURL(sample, chop), chopSampleURL(sample, chop), error);
        if (error)
            throw saveFailure(chopSampleURL(sample, chop), error, homePaths);
    }
}

void BridgeSampleCache::removeMirroredChopsChanging(const SampleItem& sample,
                                                    const std::vector<BridgeSampleChop>& chops,
                                                    const std::vector<BridgeSampleChop>& replaced) const {
    for (const auto& chop : chops) {
        const auto old = std::find_if(replaced.begin(), replaced.end(),
                                      [&](const BridgeSampleChop& other) { return other.id == chop.id; });
        if (old != replaced.end() && (old->startTime != chop.startTime || old->endTime != chop.endTime))
            vt::removeRegularFile(mirroredChopSampleURL(sample, chop));
    }
}

std::size_t BridgeSampleCache::settlePendingChops(const BridgeMetadataMap& metadata) const {
    if (metadataUnreadable || !itemExists(metadataURL()))
        return 0;
    auto placeOf = [this](const PendingChop& pending,
                          const BridgeSampleMetadata* entry) -> std::optional<Path> {
        if (!entry || !holdsPendingChop(*entry, pending))
            return std::nullopt;
        return chopsDirectory() / (pending.sample.string() + "-chop-" + pending.chop.string() + ".wav");
    };
    return settleWaitingRenders(
        chopsDirectory(), metadata, [this] { return overlayMayBeIncomplete(); }, pendingChopNamed, placeOf);
}

// MARK: JSON files

void BridgeSampleCache::noteLoad(std::atomic<bool>& loadedWhole, std::atomic<bool>& unreadable, PartRead& now,
                                 PartRead read, bool wasRead) const {
    loadedWhole = wasRead && read.leftOut.empty();
    unreadable = !wasRead || !read.leftOut.empty();
    std::lock_guard lock(setAsideLock);
    now = std::move(read);
}

namespace {

enum class Reading { readable, readInPart, missing, damaged, unreadable };

// Whether the file reads as a sample list or an overlay, whole or in part (records or entries left
// out, or cut short after whole ones), is missing, holds nothing to read (does not decode at all, or
// is no regular file: a FIFO, a folder), or is there but cannot be read (its permissions, a bad disk).
Reading readLibraryFile(const Path& file, bool manifest) {
    std::error_code error;
    const auto status = fs::status(file, error);
    if (error && error != std::errc::no_such_file_or_directory && error != std::errc::not_a_directory)
        return Reading::unreadable; // its folder cannot be looked into
    if (!fs::exists(status))
        return Reading::missing;
    if (!fs::is_regular_file(status))
        return Reading::damaged;
    try {
        bool read = false;
        bool whole = true;
        if (manifest) {
            SampleItemListReader reader(DateForm::iso8601, SampleItemListReader::Records::tolerant);
            read = vt::readFileInPieces(file, [&](std::string_view piece) { reader.feed(piece); });
            if (read)
                whole = reader.finishKeepingWholeRecords().unreadable.empty();
        } else {
            BridgeMetadataReader reader(DateForm::referenceSeconds, BridgeMetadataReader::Damage::skipped);
            read = vt::readFileInPieces(file, [&](std::string_view piece) { reader.feed(piece); });
            if (read)
                whole = reader.finishKeepingWholeEntries().unreadableKeys.empty();
        }
        return !read ? Reading::unreadable : whole ? Reading::readable : Reading::readInPart;
    } catch (const std::exception&) {
        return Reading::damaged;
    }
}

} // namespace

bool BridgeSampleCache::readNothingOf(std::string_view fileName) const {
    const bool manifest = fileName == manifestFileName;
    if (!itemExists(root / fileName))
        return true;
    std::lock_guard lock(setAsideLock);
    return manifest ? manifestUnreadable && manifestPart.leftOut.empty()
                    : metadataUnreadable && metadataPart.leftOut.empty();
}

std::vector<BridgeSampleCache::LostFile> BridgeSampleCache::takeBackLostFiles() const {
    if (folderNotFound)
        return {};
    // Looked at before anything is taken back.
    const bool inUse = hasLibraryContent() || itemExists(metadataURL());
    const bool copyIsOurs = mirrorIsCopyOfThisFolder();
    // A list taken back is followed by the audio it names: noted first, so that a start stopped
    // in between leaves that to the next one (which finds the list in place).
    if (copyIsOurs && !isTakingBackAudio())
        for (const std::string_view name : {manifestFileName, metadataFileName})
            if (readNothingOf(name) && itemExists(mirrorRoot / name)) {
                noteTakingBack();
                break;
            }
    std::vector<LostFile> lost;
    for (const std::string_view name : {manifestFileName, metadataFileName})
        if (auto file = takeBackIfLost(name, inUse, copyIsOurs))
            lost.push_back(*file);
    return lost;
}

std::optional<BridgeSampleCache::LostFile>
BridgeSampleCache::takeBackIfLost(std::string_view fileName, bool inUse, bool copyIsOurs) const {
    if (!readNothingOf(fileName))
        return std::nullopt;
    const bool manifest = fileName == manifestFileName;
    const Path file = root / fileName, copy = mirrorRoot / fileName;
    LostFile lost;
    lost.fileName = std::string(fileName);
    lost.missing = !itemExists(file);
    const Reading reading = copyIsOurs ? readLibraryFile(copy, manifest) : Reading::missing;
    // A copy read in part gives back its whole records or entries: the load of the file taken back
    // names what it lacks, and the next save sets it aside.
    const bool readable = reading == Reading::readable || reading == Reading::readInPart;
    lost.copyReadInPart = reading == Reading::readInPart;
    lost.copy = !copyIsOurs                      ? CopyState::otherFolder
                : readable                       ? CopyState::readable
                : reading == Reading::unreadable ? CopyState::unreadable
                                                 : CopyState::missing;
    if (reading == Reading::damaged) {
        // Written over by the next save otherwise: kept beside it, as a damaged file is.
        try {
            moveAside(copy);
        } catch (const BridgeLibraryError&) {
        }
    }
    if (reading == Reading::unreadable)
        lost.held = true; // never written over: the user can mend it and start again
    if (readable) {
        try {
            // The damaged file is kept; the flag that would set it aside at the next save goes.
            lost.keptAs = lost.missing ? Path() : moveAside(file);
            (manifest ? manifestUnreadable : metadataUnreadable) = false;
            try {
                BridgeLibraryMirror::copyReplacing(copy, file);
                lost.takenBack = true;
            } catch (const BridgeLibraryError& error) {
                lost.held = true;
                lost.failure = error.what();
                lost.reason = error.code();
                lost.bytesNeeded = sizeOf(copy).value_or(0);
            }
            if (lost.takenBack && !lost.missing) {
                std::lock_guard lock(setAsideLock);
                setAside.push_back({lost.fileName, lost.keptAs, {}, true});
            }
        } catch (const BridgeLibraryError& error) {
            // The damaged file could not be kept aside: it stays in place, written by no save.
            lost.held = true;
            lost.failure = error.what();
            lost.reason = error.code();
        }
    }
    (manifest ? manifestHeld : metadataHeld) = lost.held;
    if (lost.takenBack || lost.held || (lost.missing && (inUse || (copyIsOurs && itemExists(copy)))))
        return lost;
    return std::nullopt;
}

BridgeSampleCache::LostAudio
BridgeSampleCache::takeBackLostAudio(const std::vector<SampleItem>& samples,
                                     const BridgeMetadataMap& metadata,
                                     const std::function<void()>& tookOne) const {
    LostAudio lost;
    if (folderNotFound)
        return lost;
    if (!mirrorIsCopyOfThisFolder()) {
        // Nothing of this folder's is in a copy of another folder.
        vt::removeRegularFile(root / takingBackFileName);
        return lost;
    }
    lost.resumed = takingBackAtStart;
    auto takeBack = [&](const Path& file, const Path& copy, std::size_t& count) {
        if (itemExists(file) || !sizeOf(copy))
            return;
        try {
            BridgeLibraryMirror::copyReplacing(copy, file);
            ++count;
            if (tookOne)
                tookOne();
        } catch (const BridgeLibraryError& error) {
            lost.failed.push_back(file.filename().string());
            if (lost.failure.empty()) {
                lost.failure = error.what();
                lost.reason = error.code();
            }
            lost.bytesNeeded += sizeOf(copy).value_or(0);
        }
    };
    for (const auto& sample : samples) {
        const auto found = metadata.find(sample.id);
        const BridgeSampleMetadata* entry = found == metadata.end() ? nullptr : &found->second;
        if (entry && entry->isDeleted)
            continue;
        if (const auto url = sampleURL(sample))
            takeBack(*url, auMirrorSamplesDirectory() / sample.fileName, lost.samples);
        if (!entry)
            continue;
        if (!entry->edit.isNeutral())
            takeBack(editedSampleURL(sample), mirroredEditedSampleURL(sample), lost.edits);
        for (const auto& chop : entry->chops)
            takeBack(chopSampleURL(sample, chop), mirroredChopSampleURL(sample, chop), lost.chops);
    }
    if (lost.failed.empty())
        vt::removeRegularFile(root / takingBackFileName);
    else if (!isTakingBackAudio())
        noteTakingBack();
    return lost;
}

bool BridgeSampleCache::isTakingBackAudio() const {
    return itemExists(root / takingBackFileName);
}

namespace {

// The plug-in's copy of a list, read whole; nothing when it is missing or not whole.
template <typename Reader, typename Finish>
auto readWholeCopy(const Path& copy, Reader& reader, Finish finish) -> std::optional<decltype(finish())> {
    try {
        if (itemExists(copy) &&
            vt::readFileInPieces(copy, [&](std::string_view piece) { reader.feed(piece); }))
            return finish();
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

} // namespace

bool BridgeSampleCache::readInPart(std::string_view fileName) const {
    std::lock_guard lock(setAsideLock);
    return fileName == manifestFileName ? manifestUnreadable && !manifestPart.leftOut.empty()
                                        : metadataUnreadable && !metadataPart.leftOut.empty();
}

std::size_t BridgeSampleCache::fillInFromCopy(std::vector<SampleItem>& samples) const {
    if (!readInPart(manifestFileName) || !mirrorIsCopyOfThisFolder())
        return 0;
    if (BridgeLibraryMirror::cannotBeRead(mirrorRoot / manifestFileName)) {
        // The copy may hold what the damage left out: the list waits for it, written nowhere.
        manifestHeld = true;
        std::lock_guard lock(setAsideLock);
        manifestPart.copyUnreadable = true;
        return 0;
    }
    SampleItemListReader reader(DateForm::iso8601, SampleItemListReader::Records::strict);
    const auto copy = readWholeCopy(mirrorRoot / manifestFileName, reader, [&] { return reader.finish(); });
    if (!copy)
        return 0;
    std::unordered_set<vt::Uuid> read;
    for (const auto& sample : samples)
        read.insert(sample.id);
    std::size_t added = 0;
    for (const auto& sample : copy->samples)
        if (read.insert(sample.id).second) {
            samples.push_back(sample);
            ++added;
        }
    std::lock_guard lock(setAsideLock);
    manifestPart.filledIn = added;
    return added;
}

std::size_t BridgeSampleCache::fillInFromCopy(BridgeMetadataMap& metadata) const {
    if (!readInPart(metadataFileName) || !mirrorIsCopyOfThisFolder())
        return 0;
    if (BridgeLibraryMirror::cannotBeRead(mirrorRoot / metadataFileName)) {
        metadataHeld = true;
        std::lock_guard lock(setAsideLock);
        metadataPart.copyUnreadable = true;
        return 0;
    }
    BridgeMetadataReader reader(DateForm::referenceSeconds);
    const auto copy = readWholeCopy(mirrorRoot / metadataFileName, reader, [&] { return reader.finish(); });
    if (!copy || !copy->unreadableKeys.empty())
        return 0;
    std::size_t added = 0;
    for (const auto& [id, entry] : copy->entries)
        added += metadata.emplace(id, entry).second ? 1 : 0;
    std::lock_guard lock(setAsideLock);
    metadataPart.filledIn = added;
    return added;
}

std::vector<SampleItem> BridgeSampleCache::loadManifest() const {
    manifestLoaded = false;
    if (!itemExists(manifestURL())) {
        manifestUnreadable = false;
        return {};
    }
    try {
        // Read as it comes off the disk: the whole text is never held.
        SampleItemListReader reader(DateForm::iso8601, SampleItemListReader::Records::tolerant);
        if (!vt::readFileInPieces(manifestURL(), [&](std::string_view piece) { reader.feed(piece); }))
            throw BridgeLibraryError("unreadable");
        // A list cut short (a crash or a full disk while it was written elsewhere) keeps its whole
        // records; the cut is named with the records left out.
        auto list = reader.finishKeepingWholeRecords();
        noteLoad(manifestLoaded, manifestUnreadable, manifestPart,
                 {std::move(list.unreadable), list.samples.size(), list.cutShort}, true);
        return std::move(list.samples);
    } catch (const std::exception&) {
        noteLoad(manifestLoaded, manifestUnreadable, manifestPart, {}, false);
        return {};
    }
}

void BridgeSampleCache::saveManifest(const std::vector<SampleItem>& samples) const {
    refuseWhileHeld(manifestFileName);
    createFolder(samplesDirectory());
    createFolderIgnoringFailure(mirrorRoot);
    try {
        writeLibraryFile(
            manifestURL(), mirrorRoot / manifestFileName,
            [&](const Emit& sink) {
                emitArray(
                    samples, [](const SampleItem& sample) { return sample.toJson(DateForm::iso8601); }, sink);
            },
            manifestUnreadable, manifestPart);
    } catch (const vt::json::JsonError& error) {
        throw BridgeLibraryError(std::string("Could not encode the sample list: ") + error.what() + ".");
    }
}

BridgeMetadataMap BridgeSampleCache::loadLocalMetadata() const {
    metadataLoaded = false;
    if (!itemExists(metadataURL())) {
        metadataUnreadable = false;
        return {};
    }
    try {
        BridgeMetadataReader reader(DateForm::referenceSeconds, BridgeMetadataReader::Damage::skipped);
        if (!vt::readFileInPieces(metadataURL(), [&](std::string_view piece) { reader.feed(piece); }))
            throw BridgeLibraryError("unreadable");
        auto file = reader.finishKeepingWholeEntries();
        noteLoad(metadataLoaded, metadataUnreadable, metadataPart,
                 {std::move(file.unreadableKeys), file.entries.size(), file.cutShort}, true);
        return std::move(file.entries);
    } catch (const std::exception&) {
        noteLoad(metadataLoaded, metadataUnreadable, metadataPart, {}, false);
        return {};
    }
}

void BridgeSampleCache::saveLocalMetadata(const BridgeMetadataMap& metadata) const {
    refuseWhileHeld(metadataFileName);
    createFolder(samplesDirectory());
    createFolderIgnoringFailure(mirrorRoot);
    std::vector<std::pair<std::string, const BridgeSampleMetadata*>> entries;
    for (const auto& [id, entry] : metadata)
        if (!entry.isEmpty())
            entries.emplace_back(id.string(), &entry);
    std::sort(entries.begin(), entries.end());
    try {
        writeLibraryFile(
            metadataURL(), mirrorRoot / metadataFileName,
            [&](const Emit& sink) {
                emitObject(
                    entries,
                    [](const BridgeSampleMetadata& entry) {
                        return entry.toJson(DateForm::referenceSeconds);
                    },
                    sink);
            },
            metadataUnreadable, metadataPart);
    } catch (const vt::json::JsonError& error) {
        throw BridgeLibraryError(std::string("Could not encode the library metadata: ") + error.what() + ".");
    }
}

void BridgeSampleCache::writeLibraryFile(const Path& target, const Path& mirrorTarget,
                                         const std::function<void(const Emit&)>& produce,
                                         std::atomic<bool>& unreadableFlag, PartRead& part) const {
    // The library folder's file and the mirror's copy take the same bytes as they are made, a
    // piece at a time, so that a large file is never held whole.
    std::optional<vt::PendingFile> file;
    try {
        file.emplace(target);
    } catch (const fs::filesystem_error& error) {
        throw saveFailure(target, error.code(), homePaths);
    }
    // A copy that cannot be read (its permissions) is never written over: what it holds is unknown,
    // and may be more than this file holds.
    std::optional<vt::PendingFile> copy;
    try {
        if (!BridgeLibraryMirror::cannotBeRead(mirrorTarget) && claimMirror())
            copy.emplace(mirrorTarget);
    } catch (const fs::filesystem_error&) {
    }
    std::string pending;
    auto flush = [&] {
        try {
            file->append(pending);
        } catch (const fs::filesystem_error& error) {
            throw saveFailure(target, error.code(), homePaths);
        }
        try {
            if (copy)
                copy->append(pending);
        } catch (const fs::filesystem_error&) {
            copy.reset();
        }
        pending.clear();
    };
    constexpr std::size_t flushSize = 1u << 20;
    produce([&](std::string_view bytes) {
        pending += bytes;
        if (pending.size() >= flushSize)
            flush();
    });
    flush();
    // The file that could not be read whole is kept before the new one takes its place.
    if (unreadableFlag && itemExists(target)) {
        PartRead read;
        {
            std::lock_guard lock(setAsideLock);
            read = std::exchange(part, {});
        }
        setAsideUnreadable(target, std::move(read));
    }
    unreadableFlag = false;
    try {
        file->commit();
    } catch (const fs::filesystem_error& error) {
        throw saveFailure(target, error.code(), homePaths);
    }
    try {
        if (copy) {
            copy->commit();
            // The same bytes: the mirror pass must see the copy as unchanged.
            copyModificationTime(target, mirrorTarget);
        }
    } catch (const fs::filesystem_error&) {
    }
}

// Keeps a file that could not be read whole as "<stem>.unreadable-<UTC time><extension>" beside it.
void BridgeSampleCache::setAsideUnreadable(const Path& file, PartRead part) const {
    const Path aside = moveAside(file);
    std::lock_guard lock(setAsideLock);
    setAside.push_back({file.filename().string(), aside, std::move(part.leftOut), false, part.filledIn,
                        part.kept, part.cutShort, part.copyUnreadable});
}

Path BridgeSampleCache::datedNameBeside(const Path& file, std::string_view marker) const {
    std::string stamp;
    for (char c : vt::formatISO8601(clock->now()))
        if (c != '-' && c != ':')
            stamp += c;
    std::string base = file.stem().string() + std::string(marker) + stamp;
    std::string extension = file.extension().string();
    Path aside = file.parent_path() / (base + extension);
    for (int counter = 2; itemExists(aside); ++counter)
        aside = file.parent_path() / (base + "-" + std::to_string(counter) + extension);
    return aside;
}

Path BridgeSampleCache::moveAside(const Path& file) const {
    const Path aside = datedNameBeside(file, unreadableMarker);
    std::error_code error;
    fs::rename(file, aside, error);
    if (error)
        throw BridgeLibraryError("Could not keep the unreadable file " + quoted(file) +
                                     " before replacing it: " + error.message() + ".",
                                 error);
    return aside;
}

std::vector<BridgeSampleCache::SetAsideFile> BridgeSampleCache::takeSetAsideFiles() const {
    std::lock_guard lock(setAsideLock);
    return std::exchange(setAside, {});
}

// MARK: Sample files

std::optional<Path> BridgeSampleCache::sampleURL(const SampleItem& sample) const {
    if (!vt::isSafeFileName(sample.fileName))
        return std::nullopt;
    return samplesDirectory() / sample.fileName;
}

Path BridgeSampleCache::editedSampleURL(const SampleItem& sample) const {
    return editedDirectory() / (sample.id.string() + ".wav");
}

Path BridgeSampleCache::mirroredEditedSampleURL(const SampleItem& sample) const {
    return auMirrorEditedDirectory() / (sample.id.string() + ".wav");
}

std::string BridgeSampleCache::chopFileName(const SampleItem& sample, const BridgeSampleChop& chop) {
    return sample.id.string() + "-chop-" + chop.id.string() + ".wav";
}

Path BridgeSampleCache::chopSampleURL(const SampleItem& sample, const BridgeSampleChop& chop) const {
    return chopsDirectory() / chopFileName(sample, chop);
}

Path BridgeSampleCache::mirroredChopSampleURL(const SampleItem& sample, const BridgeSampleChop& chop) const {
    return auMirrorChopsDirectory() / chopFileName(sample, chop);
}

bool BridgeSampleCache::hasEditedSample(const SampleItem& sample) const {
    return itemExists(editedSampleURL(sample));
}

bool BridgeSampleCache::needsDownload(const SampleItem& sample) const {
    auto url = sampleURL(sample);
    if (!url)
        return false;
    auto size = sizeOf(*url);
    return !size || sample.byteCount < 0 || *size != static_cast<std::uintmax_t>(sample.byteCount);
}

std::optional<std::uint64_t> BridgeSampleCache::availableSpace(const Path& folder) {
    std::error_code error;
    const auto space = fs::space(folder, error);
    if (error)
        return std::nullopt;
    return space.available;
}

bool BridgeSampleCache::isNotWritable(const std::error_code& reason) {
    return reason == std::errc::read_only_file_system || reason == std::errc::permission_denied ||
           reason == std::errc::operation_not_permitted;
}

BridgeLibraryError BridgeSampleCache::saveFailure(const Path& target, const std::error_code& reason,
                                                  const vt::Paths& paths) {
    const bool readOnly = isNotWritable(reason);
    return BridgeLibraryError("Could not save \"" + target.filename().string() + "\" in \"" +
                                  abbreviatedPath(target.parent_path(), paths) + "\": " + reason.message() +
                                  "." + (readOnly ? " Make the folder writable, then try again." : ""),
                              reason);
}

Path BridgeSampleCache::prepareSampleFile(const SampleItem& sample) const {
    auto url = sampleURL(sample);
    if (!url)
        throw BridgeLibraryError("The file name \"" + sample.fileName + "\" of \"" + sample.title +
                                 "\" cannot be used in the library folder.");
    refuseWhileHeld({});
    createFolder(samplesDirectory());
    createFolderIgnoringFailure(auMirrorSamplesDirectory());
    return *url;
}

void BridgeSampleCache::saveSampleData(std::string_view bytes, const SampleItem& sample) const {
    writeOrThrow(prepareSampleFile(sample), bytes, homePaths);
    writeIgnoringFailure(auMirrorSamplesDirectory() / sample.fileName, bytes);
}

void BridgeSampleCache::removeEditedSample(const SampleItem& sample) const {
    vt::removeRegularFile(editedSampleURL(sample));
    vt::removeRegularFile(mirroredEditedSampleURL(sample));
}

void BridgeSampleCache::removeChops(const SampleItem& sample) const {
    std::string prefix = sample.id.string() + "-chop-";
    removeEntriesWithPrefix(chopsDirectory(), prefix);
    removeEntriesWithPrefix(auMirrorChopsDirectory(), prefix);
}

void BridgeSampleCache::removeChops(const SampleItem& sample,
                                    const std::vector<BridgeSampleChop>& keep) const {
    const std::string prefix = sample.id.string() + "-chop-";
    std::unordered_set<std::string> kept;
    for (const auto& chop : keep)
        kept.insert(chopFileName(sample, chop));
    removeEntriesWithPrefix(chopsDirectory(), prefix, kept);
    removeEntriesWithPrefix(auMirrorChopsDirectory(), prefix, kept);
}

void BridgeSampleCache::removeSampleFiles(const SampleItem& sample) const {
    if (vt::isSafeFileName(sample.fileName)) {
        vt::removeRegularFile(samplesDirectory() / sample.fileName);
        vt::removeRegularFile(auMirrorSamplesDirectory() / sample.fileName);
    }
    removeEditedSample(sample);
    removeChops(sample);
}

std::size_t BridgeSampleCache::removeFilesOfDeletedSamples(const std::vector<SampleItem>& samples,
                                                           const BridgeMetadataMap& metadata) const {
    std::unordered_set<std::string> deleted; // UUID texts, as the file names carry them
    for (const auto& [id, entry] : metadata)
        if (entry.isDeleted)
            deleted.insert(id.string());
    if (deleted.empty())
        return 0;
    std::size_t removed = 0;
    auto remove = [&](const Path& file) { removed += vt::removeRegularFile(file) ? 1 : 0; };
    std::unordered_set<std::string> inUse;
    for (const auto& sample : samples)
        if (!deleted.count(sample.id.string()))
            inUse.insert(sample.fileName);
    // The library folder's, and the mirror's when it is a copy of this folder: a copy of another
    // folder keeps its files, the deletions being this folder's.
    struct Folders {
        Path samples, edited, chops;
    };
    std::vector<Folders> places{{samplesDirectory(), editedDirectory(), chopsDirectory()}};
    if (mirrorIsCopyOfThisFolder())
        places.push_back({auMirrorSamplesDirectory(), auMirrorEditedDirectory(), auMirrorChopsDirectory()});
    constexpr std::size_t uuidLength = 36;
    constexpr std::string_view chopMarker = "-chop-";
    for (const auto& place : places) {
        for (const auto& sample : samples)
            if (deleted.count(sample.id.string()) && vt::isSafeFileName(sample.fileName) &&
                !inUse.count(sample.fileName))
                remove(place.samples / sample.fileName);
        for (const auto& id : deleted)
            remove(place.edited / (id + ".wav"));
        // One listing per folder of chops: "<UUID>-chop-…" names the sample first.
        std::vector<Path> chops;
        std::error_code error;
        for (fs::directory_iterator it(place.chops, error); !error && it != fs::directory_iterator();
             it.increment(error)) {
            const std::string name = it->path().filename().string();
            if (name.size() > uuidLength + chopMarker.size() &&
                std::string_view(name).substr(uuidLength, chopMarker.size()) == chopMarker &&
                deleted.count(name.substr(0, uuidLength)))
                chops.push_back(it->path());
        }
        for (const auto& chop : chops)
            remove(chop);
    }
    return removed;
}

// MARK: Mirror

void BridgeSampleCache::mirrorEditedSample(const SampleItem& sample) const {
    copyIntoMirror(editedSampleURL(sample), mirroredEditedSampleURL(sample));
}

void BridgeSampleCache::mirrorLibrary(const std::vector<SampleItem>& samples,
                                      const BridgeMetadataMap& metadata) const {
    saveManifest(samples);
    saveLocalMetadata(metadata);
    mirrorFiles(samples, metadata);
}

void BridgeSampleCache::mirrorFiles(const std::vector<SampleItem>& samples,
                                    const BridgeMetadataMap& metadata) const {
    refuseWhileHeld({});
    if (!claimMirror())
        throw BridgeLibraryError(
            "The plug-in's library holds the lists of another sample folder, which could "
            "not be kept beside them in " +
            quoted(mirrorRoot) + ", so it was left as it is.");
    BridgeLibraryMirror::mirrorFiles(*this, samples, metadata);
    markMirrorOnceItHoldsTheLists();
}
