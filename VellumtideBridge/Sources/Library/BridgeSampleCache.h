#pragma once
// The library folder on disk ("library.json", "bridge-metadata.json", "Samples", "Edited",
// "Chops") and its mirror, which the plug-in reads. Every write the plug-in must see is made
// in the library folder first (failures thrown) and then in the mirror (failures ignored).

#include "Platform/Core/Dates.h"
#include "Platform/Core/Paths.h"
#include "Platform/Core/SettingsStore.h"
#include "VellumtideBridge/Sources/Library/BridgeModels.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

// A failed library operation; what() is the text shown to the user, code() the system's reason
// when there was one.
class BridgeLibraryError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    BridgeLibraryError(const std::string& text, std::error_code reason)
        : std::runtime_error(text), reason(reason) {}
    const std::error_code& code() const { return reason; }

private:
    std::error_code reason;
};

// A copy pass that went on past files it could not copy; what() names them with the system's
// reasons, failedFiles() lists their names, and bytesNeeded() is how much more room their copies
// take than what they would replace.
class BridgeIncompleteCopyError : public BridgeLibraryError {
public:
    BridgeIncompleteCopyError(const std::string& text, std::vector<std::string> names,
                              std::uint64_t bytes = 0)
        : BridgeLibraryError(text), names(std::move(names)), bytes(bytes) {}
    const std::vector<std::string>& failedFiles() const { return names; }
    std::uint64_t bytesNeeded() const { return bytes; }

private:
    std::vector<std::string> names;
    std::uint64_t bytes = 0;
};

class BridgeSampleCache final {
public:
    using Path = std::filesystem::path;

    // The mirror root below the home folder; the plug-in's reader carries the same text.
    static constexpr std::string_view mirrorRelativePath =
        ".local/share/com.kestrelworks.vellumtide.bridge.au/Data/Music/Vellumtide";
    static constexpr std::string_view sampleFolderDefaultsKey = "VellumtideBridge.sampleFolderPath";
    static constexpr std::string_view defaultFolderName = "Vellumtide";
    static constexpr std::string_view manifestFileName = "library.json";
    static constexpr std::string_view metadataFileName = "bridge-metadata.json";
    // The hidden file in the mirror root naming the library folder the mirror is a copy of.
    static constexpr std::string_view mirrorMarkerFileName = ".vellumtide-library-folder";
    // The hidden note in the library folder of audio files still to take back from the mirror.
    static constexpr std::string_view takingBackFileName = ".vellumtide-taking-back";

    // The saved folder when the settings name one (not blank), else the default folder.
    static Path savedRootURL(const vt::Paths& paths, const vt::SettingsStore& settings);
    // The Music folder (created if needed; the home folder when that fails) + "Vellumtide".
    static Path defaultRootURL(const vt::Paths& paths);
    // Stores the folder, or removes the key when it is the default folder.
    static void saveRootURL(const Path& folder, const vt::Paths& paths, vt::SettingsStore& settings);
    // The path with a leading home folder written "~" (only at a path-component boundary).
    static std::string abbreviatedPath(const Path& path, const vt::Paths& paths);

    // On the saved (or default) folder.
    BridgeSampleCache(const vt::Paths& paths, const vt::SettingsStore& settings,
                      std::shared_ptr<const vt::WallClock> clock = nullptr);
    // On the given folder. Both constructors create the six folders, ignoring failures, unless
    // the library folder cannot be found (see isFolderNotFound()): then they create nothing.
    BridgeSampleCache(const vt::Paths& paths, const Path& rootURL,
                      std::shared_ptr<const vt::WallClock> clock = nullptr);

    // The library folder was missing when this object was made, and so was its parent, or its
    // parent was an empty folder (a drive's mount point with nothing mounted; in the Music or the
    // home folder it is made instead); or the library folder was itself an empty folder that the
    // system's mount table (vt::Paths::mountTable) names as a mount point, with nothing mounted. Nothing is
    // created, taken back or written then: every save throws, until prepareDirectories() makes the folder.
    bool isFolderNotFound() const { return folderNotFound.load(); }
    // The library folder or one of "Samples", "Edited" and "Chops" was missing when this object
    // was made (and was created).
    bool wasFolderLost() const { return folderLost; }
    // The library folder itself was missing when this object was made (and was created), or when
    // the start whose take-back this one finishes began.
    bool wasLibraryFolderMissing() const { return libraryFolderMissing; }

    const Path& rootURL() const { return root; }
    Path samplesDirectory() const { return root / "Samples"; }
    Path editedDirectory() const { return root / "Edited"; }
    Path chopsDirectory() const { return root / "Chops"; }
    const Path& auMirrorRootURL() const { return mirrorRoot; }
    Path auMirrorSamplesDirectory() const { return mirrorRoot / "Samples"; }
    Path auMirrorEditedDirectory() const { return mirrorRoot / "Edited"; }
    Path auMirrorChopsDirectory() const { return mirrorRoot / "Chops"; }
    Path manifestURL() const { return root / manifestFileName; }
    Path metadataURL() const { return root / metadataFileName; }

    // Creates the three library folders and the three mirror folders; throws the first failure.
    void prepareDirectories() const;
    bool hasLibraryContent() const;
    // Copies this library into another library folder, files first and lists last: a raw take of
    // "Samples" whose size differs is copied in place; the rendered edit and chops of each entry of
    // metadata (this library's stored overlay) whose bytes differ wait hidden beside the
    // destination's files as the renders of their edit and chops, put in place once the lists name
    // them (a crash before leaves the destination its own library whole), the destination's own
    // render of another edit or chop kept beside it; a list of the destination that differs is kept
    // beside it ("library.before-copy-<time>.json"), and both lists go in together.
    // When room (the destination's free bytes) is less than the copy needs, nothing is copied; the
    // first failure stops the copy; either is thrown (BridgeLibraryError), and the waiting renders
    // written so far go. Returns the kept lists.
    std::vector<Path> copyLibrary(const BridgeSampleCache& destination, const BridgeMetadataMap& metadata,
                                  std::optional<std::uint64_t> room = std::nullopt) const;
    // Puts in place the lists a copy into this folder cut short had written whole, or drops them
    // when it had not: the folder then holds its own lists or the copied ones, never one of each.
    // Called before the lists are read.
    void finishCopiedLists() const;
    // The bytes copyLibrary() would write into the destination.
    std::uint64_t bytesToCopy(const BridgeSampleCache& destination, const BridgeMetadataMap& metadata) const;
    // Removes the temporaries that an interrupted write left in the library folder, its three
    // sub-folders and the mirror; returns how many. In "Samples", whose names the phone gives,
    // the names earlier versions gave their temporaries are left alone.
    std::size_t removeLeftoverTemporaries() const;

    // True when some entry of the overlay may not have been read: the last load of
    // "bridge-metadata.json" could not read the file or left an entry out, or the library folder
    // keeps a damaged one set aside. (A rendered edit or chop is never removed for want of its
    // entry: the entry may be in a file that was lost and comes back.)
    bool overlayMayBeIncomplete() const;

    // A render waiting for its edit to be stored, hidden in "Edited" and named after the sample
    // and the edit as "bridge-metadata.json" stores it. The rendered edit ("<UUID>.wav") is left
    // alone until the overlay on disk holds that edit; only then is the waiting render put in its
    // place, so the rendered edit always is the one of the stored edit.
    Path pendingEditedSampleURL(const SampleItem& sample, const BridgeSampleEdit& edit) const;
    // Renames the waiting render onto the rendered edit. Throws BridgeLibraryError.
    void placePendingEdit(const SampleItem& sample, const BridgeSampleEdit& edit) const;
    // Before a reset is stored: hides the rendered edit as the waiting render of the edit still
    // stored, so a crash before the reset is stored puts it back and one after removes it. False
    // when there is no rendered edit, or when a render of the stored edit waits already (the
    // rendered edit is then an older edit's, and is left where it is).
    bool holdRenderedEdit(const SampleItem& sample, const BridgeSampleEdit& storedEdit) const;
    // What a crash left between storing an edit and putting its render in place: every waiting
    // render in "Edited" is put in place when the overlay holds an active edit equal to its own,
    // and removed otherwise (with the plug-in's copy of the rendered edit when the stored edit is
    // a reset and the library has no rendered edit). Nothing happens when "bridge-metadata.json" is missing
    // or was unreadable at the last load, and a render whose sample has no entry is left waiting while an
    // entry may not have been read. Returns how many were settled.
    std::size_t settlePendingEdits(const BridgeMetadataMap& metadata) const;

    // A chop render waiting for its chop to be stored, hidden in "Chops" and named after the
    // sample, the chop and its times as "bridge-metadata.json" stores them. The sample's chop files
    // stay those of its stored chops until the overlay on disk holds the new list.
    Path pendingChopSampleURL(const SampleItem& sample, const BridgeSampleChop& chop) const;
    // Once the overlay holds chops for the sample in place of replaced: the files of the replaced
    // chops that are not among them go (library and mirror), then each chop's waiting render is
    // put in its place. A chop file no entry named is never removed: its entry may be in a file
    // that was lost and is put back. Throws BridgeLibraryError.
    void placePendingChops(const SampleItem& sample, const std::vector<BridgeSampleChop>& chops,
                           const std::vector<BridgeSampleChop>& replaced) const;
    // Before chops that replace others are stored: the plug-in's copy of each chop that keeps its
    // id (and so its file name) but not its times goes, so that the plug-in never pairs the new
    // times with the old render. Failures are ignored.
    void removeMirroredChopsChanging(const SampleItem& sample, const std::vector<BridgeSampleChop>& chops,
                                     const std::vector<BridgeSampleChop>& replaced) const;
    // What a crash left between storing a sample's chops and putting their renders in place: every
    // waiting chop render in "Chops" is put in place when its sample's stored chops hold the same
    // chop with the same times, and removed otherwise; a file of a chop the stored ones replaced
    // may stay, named by no entry, as any such file does. As for edits, nothing happens when
    // "bridge-metadata.json" is missing or was unreadable, and a render whose sample has no entry
    // waits while an entry may not have been read. Returns how many were settled.
    std::size_t settlePendingChops(const BridgeMetadataMap& metadata) const;

    // Takes the text of a file being written, a piece at a time.
    using Emit = std::function<void(std::string_view)>;

    // Loads never fail: a missing or unreadable file reads as empty, and a record or entry that
    // does not decode is left out. A file that exists but did not decode whole is moved aside
    // before it is first written over.
    struct SetAsideFile {
        std::string fileName; // "library.json" or "bridge-metadata.json"
        Path keptAs;
        // What was left out of it: empty when nothing of the file could be read; else, for the
        // sample list, the names of its records (a quoted title or "record <n>"), for the
        // metadata, the keys of its entries.
        std::vector<std::string> unreadableEntries;
        // Nothing of it could be read, and the plug-in's copy of it was taken back in its place.
        bool takenBack = false;
        // How many records or entries the damage left out were given back by the plug-in's copy.
        std::size_t filledIn = 0;
        // How many records or entries were read from it.
        std::size_t kept = 0;
        // It ends before its list does: the last of unreadableEntries names where.
        bool cutShort = false;
        // The plug-in's copy of it is there but cannot be read (its permissions), so it gave
        // nothing back; it is left as it is.
        bool copyUnreadable = false;
    };
    // The damaged files moved aside since the last call, in the order they were moved.
    std::vector<SetAsideFile> takeSetAsideFiles() const;
    // Whether the last load of each file read an existing file whole: the state in memory is then
    // what the file holds, and writing it again would change nothing a reader uses.
    bool manifestLoadedWhole() const { return manifestLoaded; }
    bool metadataLoadedWhole() const { return metadataLoaded; }
    // Whether the file in the library folder is one the last load could not read whole (damaged,
    // cut short or unreadable) and that no save has replaced since: the mirror pass then leaves
    // the plug-in's copy of it as it is.
    bool manifestNotReadWhole() const { return manifestUnreadable; }
    bool metadataNotReadWhole() const { return metadataUnreadable; }
    // What the plug-in's copy of a lost file was found to be.
    enum class CopyState {
        readable,    // read whole or in part
        missing,     // none, or one that did not decode at all (kept aside beside it)
        unreadable,  // there, but it could not be read (its permissions): never written over
        otherFolder, // the mirror is a copy of another library folder, or being rebuilt from one
    };
    // A library file that start-up found missing or could not read at all, and what became of it.
    struct LostFile {
        std::string fileName;   // "library.json" or "bridge-metadata.json"
        bool missing = true;    // else it could not be read at all (and was set aside when taken back)
        bool takenBack = false; // the plug-in's copy read and took its place: load it again
        CopyState copy = CopyState::readable;
        // The copy taken back could be read only in part (cut short or damaged): its whole records
        // or entries came back, and the next save sets it aside, naming what it lacks.
        bool copyReadInPart = false;
        // The file itself was read only in part while its copy, which may hold what the damage left
        // out, cannot be read: the whole records are shown, and the file is held.
        bool readInPart = false;
        // The copy is there but could not be taken back (unreadable, or its copy failed): neither
        // the file nor its copy is written until a start takes it back.
        bool held = false;
        std::string failure;           // why copying it back failed, with the system's reason
        std::error_code reason;        // that reason, when the system gave one
        std::uint64_t bytesNeeded = 0; // the copy's size: the room taking it back needs
        Path keptAs;                   // where the damaged file was kept aside, if it was
    };
    // After the start's loads of both files: each that is missing or could not be read at all is
    // taken back from the plug-in's copy when that copy reads and is a copy of this folder (a
    // damaged one is set aside first, as takeSetAsideFiles() tells). Returns the files taken back,
    // the held ones and the missing ones of a library in use (one that has the other file, a file
    // in "Samples", "Edited" or "Chops", or a copy of the file in the mirror); a new library's
    // files are no loss. The mirror is only read (a copy that does not decode at all is kept
    // aside beside it, as a damaged file is, before a save replaces it).
    std::vector<LostFile> takeBackLostFiles() const;
    // The audio files start-up took back from the plug-in's copy, and the ones it could not.
    struct LostAudio {
        std::size_t samples = 0, edits = 0, chops = 0; // taken back
        std::vector<std::string> failed;               // names of files not taken back
        std::string failure;                           // the first failure, with the system's reason
        std::error_code reason;                        // that reason, when the system gave one
        std::uint64_t bytesNeeded = 0;                 // the room the files not taken back need
        // An earlier start began this take-back and did not finish it (stopped, or short of room).
        bool resumed = false;
    };
    // After a start that found the folder or a list lost (takeBackLostFiles() or wasFolderLost()):
    // every raw take, rendered edit and chop render the lists name that the library folder lacks
    // and the plug-in's copy (of this folder) has is copied back; tookOne is told after each file.
    // Deleted samples are left out. A hidden note in the library folder, written before the
    // folders found missing are made and before a lost list is taken back, stays until every file
    // is back: a start stopped or short of room is followed by one that finishes the take-back.
    LostAudio takeBackLostAudio(const std::vector<SampleItem>& samples, const BridgeMetadataMap& metadata,
                                const std::function<void()>& tookOne = nullptr) const;
    // A take-back of audio files is not finished yet.
    bool isTakingBackAudio() const;
    // A lost file that could not be taken back at start: its saves throw until the next start.
    bool isHeld(std::string_view fileName) const;

    // Whose copy the mirror is, by its marker, and the folder the marker names ("~" for the home
    // folder).
    struct MirrorOwner {
        enum class Kind {
            unmarked,           // an older copy of this folder
            thisFolder,         //
            becomingThisFolder, // another folder's lists were kept aside; this folder's go in
            otherFolder,        // another folder's: its lists are kept aside before this folder's go in
            damaged,            // the marker names no folder: taken as this folder's, and replaced
        } kind;
        std::string folderName;
    };
    MirrorOwner mirrorOwner() const;
    // The mirror is a copy of this folder: its marker names it, or it has none (an older copy) or a
    // damaged one. Only such a copy is taken back from, and only such a copy loses the files of the
    // deletions and resets a crash left unfinished.
    bool mirrorIsCopyOfThisFolder() const;
    // The lists of another folder's copy that the first write of this folder into the copy kept
    // beside them ("library.of-another-folder-<time>.json"), and the folder they were of.
    struct KeptCopyLists {
        std::string folderName;
        std::vector<Path> keptAs;
    };
    // What was kept since the last call, if anything.
    std::optional<KeptCopyLists> takeKeptCopyLists() const;
    // Writes "[]" and "{}" as the lists a new library folder lacks, durably, in the folder only.
    void writeMissingLists() const;
    // After a load that read a list in part (damaged records, a cut): adds the records or entries
    // that the plug-in's copy of this folder holds and the load lacks, when that copy reads whole,
    // so the next save writes no less than the copy holds. Returns how many were added. A copy that
    // cannot be read is noted, to be told when the file is set aside; no save writes over it.
    std::size_t fillInFromCopy(std::vector<SampleItem>& samples) const;
    std::size_t fillInFromCopy(BridgeMetadataMap& metadata) const;
    std::vector<SampleItem> loadManifest() const;
    void saveManifest(const std::vector<SampleItem>& samples) const;
    BridgeMetadataMap loadLocalMetadata() const;
    void saveLocalMetadata(const BridgeMetadataMap& metadata) const;

    // "Samples"/fileName; nothing when the phone's file name is not one safe path component
    // (such a sample stays listed but never has a local file).
    std::optional<Path> sampleURL(const SampleItem& sample) const;
    Path editedSampleURL(const SampleItem& sample) const;
    Path mirroredEditedSampleURL(const SampleItem& sample) const;
    Path chopSampleURL(const SampleItem& sample, const BridgeSampleChop& chop) const;
    Path mirroredChopSampleURL(const SampleItem& sample, const BridgeSampleChop& chop) const;
    // The name of a chop's render in "Chops": "<sample UUID>-chop-<chop UUID>.wav".
    static std::string chopFileName(const SampleItem& sample, const BridgeSampleChop& chop);

    bool hasEditedSample(const SampleItem& sample) const;
    // True unless the local file's size equals the sample's byte count. False for a sample
    // whose file name is unsafe: it can never be stored, so there is nothing to download.
    bool needsDownload(const SampleItem& sample) const;
    // Throws BridgeLibraryError for an unsafe file name.
    void saveSampleData(std::string_view bytes, const SampleItem& sample) const;
    // Where the sample's file is stored ("Samples"/fileName), its folder and the mirror's made.
    // Throws BridgeLibraryError for an unsafe file name or a folder that cannot be made.
    Path prepareSampleFile(const SampleItem& sample) const;
    // The free bytes of the file system holding folder, for this user; nothing when unknown.
    static std::optional<std::uint64_t> availableSpace(const Path& folder);
    // A failed save of target: its name and its folder (the home folder shown as "~"), with the
    // system's reason, and what to do when the folder is read-only.
    // The reason says the folder cannot be written (read-only, or its permissions): the user must
    // make it writable.
    static bool isNotWritable(const std::error_code& reason);
    static BridgeLibraryError saveFailure(const Path& target, const std::error_code& reason,
                                          const vt::Paths& paths);

    // Removals ignore every failure and touch regular files only.
    void removeEditedSample(const SampleItem& sample) const;
    void removeChops(const SampleItem& sample) const;
    // The sample's chop files but those of keep, in the library and the mirror.
    void removeChops(const SampleItem& sample, const std::vector<BridgeSampleChop>& keep) const;
    void removeSampleFiles(const SampleItem& sample) const;
    // Finishes the deletions a crash interrupted after storing them: removes the raw file (found
    // through samples), the rendered edit and the chop files of every sample that metadata marks
    // deleted, in the library folder and the mirror. A raw file that a sample not deleted names
    // too stays. Returns how many files were removed.
    std::size_t removeFilesOfDeletedSamples(const std::vector<SampleItem>& samples,
                                            const BridgeMetadataMap& metadata) const;

    // Copies the rendered edit into the mirror; failures are ignored.
    void mirrorEditedSample(const SampleItem& sample) const;
    // Saves both JSON files, then mirrorFiles().
    void mirrorLibrary(const std::vector<SampleItem>& samples, const BridgeMetadataMap& metadata) const;
    // Brings the mirror in line with the library folder: copies the JSON files (but one the last
    // load could not read whole) and every listed file whose copy is missing or differs in size
    // or modification time. It never removes a file from the mirror: a copy goes only through the
    // user's own change (removeSampleFiles, removeEditedSample, removeChops, placePendingChops,
    // removeFilesOfDeletedSamples) or a change of library folder. Safe to call off the main thread
    // (one pass at a time). A file that cannot be copied does not stop the pass:
    // BridgeIncompleteCopyError names them all at the end.
    void mirrorFiles(const std::vector<SampleItem>& samples, const BridgeMetadataMap& metadata) const;

private:
    void createFolders() const;
    struct CopyStep;
    static std::uint64_t bytesOf(const std::vector<CopyStep>& steps);
    // Keeps the file beside it as "<stem><marker><time><extension>" (a second name where the disk
    // allows, else a copy) and returns that name. Throws BridgeLibraryError.
    Path keepBeside(const Path& file, std::string_view marker) const;
    std::vector<CopyStep> copySteps(const BridgeSampleCache& destination,
                                    const BridgeMetadataMap& metadata) const;
    // Writes the note of a take-back under way (the library folder made first); false when it
    // could not be written.
    bool noteTakingBack() const;
    // Throws the text of a file a start could not take back, or of a folder not found.
    void refuseWhileHeld(std::string_view fileName) const;
    // What the last load of a file read in part left out, kept until the file is set aside.
    struct PartRead {
        std::vector<std::string> leftOut;
        std::size_t kept = 0;
        bool cutShort = false;
        std::size_t filledIn = 0;
        bool copyUnreadable = false;
    };
    void writeLibraryFile(const Path& target, const Path& mirrorTarget,
                          const std::function<void(const Emit&)>& produce, std::atomic<bool>& unreadableFlag,
                          PartRead& part) const;
    bool writeMark(const std::string& mark) const;
    // Before this folder writes a list into the mirror: a copy of another folder keeps its lists
    // beside them and is marked as becoming this folder's. Nothing is ever removed. False when they
    // could not be kept: then no list of this folder may go in.
    bool claimMirror() const;
    // Once the mirror holds both lists of this folder, its marker says it is this folder's.
    void markMirrorOnceItHoldsTheLists() const;
    std::string markOf(const Path& folder) const { return abbreviatedPath(folder, homePaths) + "\n"; }
    void setAsideUnreadable(const Path& file, PartRead part) const;
    // The last load read the list in part: some records or entries were left out.
    bool readInPart(std::string_view fileName) const;
    // Renames the file to "<stem>.unreadable-<UTC time><extension>" beside it and returns that name.
    Path moveAside(const Path& file) const;
    // "<stem><marker><UTC time><extension>" beside file, a name not in use yet.
    Path datedNameBeside(const Path& file, std::string_view marker) const;
    // The lost file taken back from the mirror, or nothing when it was not lost or not taken back.
    std::optional<LostFile> takeBackIfLost(std::string_view fileName, bool inUse, bool copyIsOurs) const;
    // The last load of the file found it missing or could read nothing of it.
    bool readNothingOf(std::string_view fileName) const;
    // Notes what a load of a file read: whole, in part (read.leftOut names what not), or nothing.
    void noteLoad(std::atomic<bool>& loadedWhole, std::atomic<bool>& unreadable, PartRead& now, PartRead read,
                  bool wasRead) const;

    Path root;
    Path mirrorRoot;
    // The user's folders: the marker names a folder in the home folder from there ("~/…"), so a
    // moved home keeps its copy.
    vt::Paths homePaths;
    mutable std::atomic<bool> folderNotFound = false;
    bool folderLost = false;
    bool libraryFolderMissing = false;
    // The note of a take-back under way was there when this object was made.
    bool takingBackAtStart = false;
    mutable std::atomic<bool> manifestHeld = false;
    mutable std::atomic<bool> metadataHeld = false;
    std::shared_ptr<const vt::WallClock> clock;
    // Set by a load that found an existing file it could not decode whole; cleared once it is set
    // aside. What such a load left out is kept (under setAsideLock) to be named then.
    mutable std::atomic<bool> manifestUnreadable = false;
    mutable std::atomic<bool> metadataUnreadable = false;
    mutable PartRead manifestPart;
    mutable PartRead metadataPart;
    mutable std::atomic<bool> manifestLoaded = false;
    mutable std::atomic<bool> metadataLoaded = false;
    // Set aside by saves that may run on the library writer's thread; taken on the main thread.
    mutable std::mutex setAsideLock;
    mutable std::vector<SetAsideFile> setAside;
    mutable std::optional<KeptCopyLists> keptCopyLists;
};
