#include "VellumtideBridge/Sources/Library/BridgeLibraryMirror.h"

#include "Platform/Core/AtomicFile.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <unordered_set>
#include <utility>

namespace fs = std::filesystem;

namespace BridgeLibraryMirror {

std::string quoted(const Path& path) {
    return "\"" + path.string() + "\"";
}

void createFolder(const Path& folder) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error || !fs::is_directory(folder))
        throw BridgeLibraryError("Could not create the folder " + quoted(folder) + ": " +
                                     (error ? error.message() : std::string("Not a directory")) + ".",
                                 error ? error : std::make_error_code(std::errc::not_a_directory));
}

bool itemExists(const Path& path) {
    std::error_code error;
    return fs::exists(path, error);
}

bool cannotBeRead(const Path& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    const int fd = vt::openFileToRead(file);
    if (fd < 0)
        return errno != ENOENT; // not gone meanwhile
    ::close(fd);
    return false;
}

std::optional<std::uintmax_t> sizeOf(const Path& path) {
    std::error_code error;
    auto size = fs::file_size(path, error);
    if (error)
        return std::nullopt;
    return size;
}

void copyModificationTime(const Path& source, const Path& target) {
    std::error_code error;
    auto time = fs::last_write_time(source, error);
    if (!error)
        fs::last_write_time(target, time, error);
}

namespace {

// Size and modification time of a regular file: what the mirror pass compares.
struct FileIdentity {
    std::uintmax_t size = 0;
    std::int64_t seconds = 0;
    std::int64_t nanoseconds = 0;
    bool operator==(const FileIdentity&) const = default;
};

// One stat: nothing for a missing or unreadable item or anything but a regular file.
std::optional<FileIdentity> identityOf(const Path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    return FileIdentity{static_cast<std::uintmax_t>(info.st_size), info.st_mtim.tv_sec, info.st_mtim.tv_nsec};
}

} // namespace

bool isCopyUnchanged(const Path& source, const Path& copy) {
    const auto wanted = identityOf(source);
    return wanted && wanted == identityOf(copy);
}

namespace {

constexpr std::size_t maximumCopyThreads = 8;

// A folder of the library and the mirror's folder of its copies, each held open for the pass so
// that a look at one of their files does not walk the whole path again. Each copying thread
// writes its temporaries in a lane of its own (a subfolder of the target's temporaries' folder,
// so that the threads do not wait for one another on one folder's lock), made and opened once
// per pass and removed with the pair when empty.
class FolderPair {
public:
    FolderPair(Path source, Path target)
        : source(std::move(source)), target(std::move(target)), sourceFd(openFolder(this->source)),
          targetFd(openFolder(this->target)) {}
    ~FolderPair() {
        for (auto& lane : lanes) {
            for (int fd : lane.retired)
                ::close(fd);
            if (lane.fd >= 0)
                ::close(lane.fd);
            if (!lane.path.empty())
                ::rmdir(lane.path.c_str());
        }
        if (std::any_of(lanes.begin(), lanes.end(), [](const Lane& lane) { return !lane.path.empty(); }))
            ::rmdir(vt::temporaryFolderOf(target).c_str());
        for (int fd : {sourceFd, targetFd})
            if (fd >= 0)
                ::close(fd);
    }
    FolderPair(const FolderPair&) = delete;
    FolderPair& operator=(const FolderPair&) = delete;

    const Path source;
    const Path target;
    std::optional<FileIdentity> sourceIdentity(const std::string& name) const {
        return identityIn(sourceFd, source, name);
    }
    std::optional<FileIdentity> targetIdentity(const std::string& name) const {
        return identityIn(targetFd, target, name);
    }
    // The source file opened for reading, or -1 with errno.
    int openSource(const std::string& name) const {
        return sourceFd >= 0 ? ::openat(sourceFd, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)
                             : vt::openFileToRead(source / name);
    }
    // A temporary: its name in its lane, the lane's descriptor (open until the pair is gone) and,
    // while it is being written, its own (-1 with errno when it could not be made).
    struct Temporary {
        std::string name;
        int fd = -1;
        int laneFd = -1;
    };
    // A new temporary in the worker's lane, open for writing. Only the worker itself may ask for
    // its lane.
    Temporary createTemporary(std::size_t worker) const {
        Lane& lane = lanes[worker];
        for (int attempt = 0; attempt < 16; ++attempt) {
            if (lane.fd < 0 && !openLane(worker))
                return {};
            std::string name = "c" + std::to_string(lane.next++);
            const int fd = ::openat(lane.fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (fd >= 0) {
                ::fchmod(fd, 0644); // whatever the umask: the plug-in reads the copy
                return {std::move(name), fd, lane.fd};
            }
            if (errno == ENOENT) { // the lane was swept meanwhile: made again (the old descriptor
                lane.retired.push_back(std::exchange(lane.fd, -1)); // may still name temporaries)
                continue;
            }
            if (errno != EEXIST)
                return {};
        }
        errno = EEXIST;
        return {};
    }
    // Renames a temporary onto the target's name; -1 with errno on failure.
    int placeTemporary(const Temporary& temporary, const std::string& name) const {
        return ::renameat(temporary.laneFd, temporary.name.c_str(), targetFd >= 0 ? targetFd : AT_FDCWD,
                          targetFd >= 0 ? name.c_str() : (target / name).c_str());
    }
    static void removeTemporary(const Temporary& temporary) {
        ::unlinkat(temporary.laneFd, temporary.name.c_str(), 0);
    }
    // Makes the new copies in the target's file system durable.
    void syncTarget() const {
        const int fd = targetFd >= 0 ? targetFd : openFolder(target);
        if (fd < 0)
            return;
        ::syncfs(fd);
        if (fd != targetFd)
            ::close(fd);
    }

private:
    struct Lane {
        int fd = -1;
        std::vector<int> retired;
        Path path;
        std::size_t next = 0;
    };
    static int openFolder(const Path& folder) {
        return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    bool openLane(std::size_t worker) const {
        Lane& lane = lanes[worker];
        const Path temporaries = vt::temporaryFolderOf(target);
        lane.path = temporaries / ("copy-" + std::to_string(worker));
        for (const Path& folder : {temporaries, lane.path})
            if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST)
                return false;
        lane.fd = openFolder(lane.path);
        // Names of this pass's own: a temporary a crash left is swept at the next start.
        lane.next = std::random_device{}();
        return lane.fd >= 0;
    }
    // By the open folder, or by the whole path when the folder could not be opened.
    static std::optional<FileIdentity> identityIn(int folderFd, const Path& folder, const std::string& name) {
        if (folderFd < 0)
            return identityOf(folder / name);
        struct stat info {};
        if (::fstatat(folderFd, name.c_str(), &info, 0) != 0 || !S_ISREG(info.st_mode))
            return std::nullopt;
        return FileIdentity{static_cast<std::uintmax_t>(info.st_size), info.st_mtim.tv_sec,
                            info.st_mtim.tv_nsec};
    }
    const int sourceFd;
    const int targetFd;
    mutable std::array<Lane, maximumCopyThreads> lanes;
};

// One file of a mirror batch: its name in a pair of folders, and the temporary (in the lane of
// the worker that wrote it) that takes the bytes first. Full paths are only made for failures.
struct BatchCopy {
    const FolderPair* folders = nullptr;
    std::string name;
    FolderPair::Temporary temporary; // no name until made
    bool copied = false;             // a new copy was made (or tried: see error)
    std::error_code error;
    Path source() const { return folders->source / name; }
    Path target() const { return folders->target / name; }
};

// Copies the open source into the open target: in the kernel when it can, else through a buffer.
bool copyContents(int from, int to) {
    for (;;) {
        ssize_t copied = ::copy_file_range(from, nullptr, to, nullptr, std::size_t{1} << 30, 0);
        if (copied == 0)
            return true;
        if (copied > 0)
            continue;
        if (errno == EINTR)
            continue;
        if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP)
            return false;
        break;
    }
    char buffer[1 << 16];
    for (;;) {
        ssize_t got = ::read(from, buffer, sizeof buffer);
        if (got == 0)
            return true;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        for (ssize_t written = 0; written < got;) {
            ssize_t put = ::write(to, buffer + written, static_cast<std::size_t>(got - written));
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0)
                return false;
            written += put;
        }
    }
}

std::error_code lastError() {
    return std::error_code(errno ? errno : EIO, std::generic_category());
}

// Writes the source's bytes and modification time into a new temporary for the target.
void copyToTemporary(BatchCopy& copy, std::size_t worker) {
    const int from = copy.folders->openSource(copy.name);
    if (from < 0) {
        copy.error = lastError();
        return;
    }
    copy.temporary = copy.folders->createTemporary(worker);
    const int to = copy.temporary.fd;
    if (to < 0) {
        copy.error = lastError();
        ::close(from);
        return;
    }
    struct stat info {};
    if (::fstat(from, &info) == 0 && !S_ISREG(info.st_mode)) {
        copy.error = std::make_error_code(std::errc::invalid_argument); // replaced by a FIFO or the like
    } else if (info.st_mode == 0 || !copyContents(from, to)) {
        copy.error = lastError();
    } else {
        const struct timespec times[2] = {{0, UTIME_OMIT}, info.st_mtim};
        ::futimens(to, times); // a failure only means the next pass copies again
        // Written back while the others are copied: the sync before the renames waits less.
        ::sync_file_range(to, 0, 0, SYNC_FILE_RANGE_WRITE);
    }
    if (::close(to) != 0 && !copy.error)
        copy.error = lastError();
    ::close(from);
    if (copy.error)
        FolderPair::removeTemporary(std::exchange(copy.temporary, {}));
}

// Looks at one file of the batch and, when its copy is missing or differs from the source in size
// or modification time, writes the new copy's temporary.
void prepareCopy(BatchCopy& copy, std::size_t worker) {
    auto wanted = copy.folders->sourceIdentity(copy.name);
    if (!wanted || copy.folders->targetIdentity(copy.name) == wanted)
        return;
    copy.copied = true;
    copyToTemporary(copy, worker);
}

// Compares the files of a batch with their copies and writes the new copies' temporaries, on a
// few threads (each in its own lane). Nothing is renamed yet.
void prepareAll(std::vector<BatchCopy>& copies) {
    if (copies.empty())
        return;
    std::atomic<std::size_t> next = 0;
    auto work = [&](std::size_t worker) {
        for (std::size_t i = next++; i < copies.size(); i = next++)
            prepareCopy(copies[i], worker);
    };
    const std::size_t threads = std::min<std::size_t>(
        {maximumCopyThreads, std::max(1u, std::thread::hardware_concurrency()), copies.size() / 16 + 1});
    std::vector<std::thread> workers;
    for (std::size_t t = 1; t < threads; ++t)
        workers.emplace_back(work, t);
    work(0);
    for (auto& worker : workers)
        worker.join();
}

// Makes the temporaries durable with one syncfs per folder of copies (a second call on the same
// file system finds little left to write).
void syncAll(const std::vector<BatchCopy>& copies) {
    std::vector<const FolderPair*> folders;
    for (const auto& copy : copies)
        if (std::find(folders.begin(), folders.end(), copy.folders) == folders.end())
            folders.push_back(copy.folders);
    for (const FolderPair* pair : folders)
        pair->syncTarget();
}

// Renames each durable temporary onto its copy: a reader sees the old file or the new one, never
// half, also after a crash. A failed rename keeps its error and loses its temporary.
void placeAll(std::vector<BatchCopy>& copies) {
    for (auto& copy : copies)
        if (copy.folders->placeTemporary(copy.temporary, copy.name) != 0) {
            copy.error = lastError();
            FolderPair::removeTemporary(copy.temporary);
        }
}

// Gives each visible name in a folder (hidden names and "." and ".." left out) to take, as the
// folder lists them; false when it cannot be read (or not to the end).
template <typename Take> bool forEachVisibleName(const Path& folder, Take take) {
    DIR* listing = ::opendir(folder.c_str());
    if (!listing)
        return false;
    errno = 0;
    while (const dirent* entry = ::readdir(listing))
        if (entry->d_name[0] != '.')
            take(entry->d_name);
    const bool complete = errno == 0;
    ::closedir(listing);
    return complete;
}

// The names of the visible entries of a folder (none when it cannot be read).
std::unordered_set<std::string> visibleFileNames(const Path& folder) {
    std::unordered_set<std::string> names;
    forEachVisibleName(folder, [&](const char* name) { names.emplace(name); });
    return names;
}

// The files a copy pass could not copy; the pass goes on past each of them.
class CopyFailures {
    static constexpr std::size_t copyBatchSize = 2048;

public:
    explicit CopyFailures(std::string destination) : destination(std::move(destination)) {}
    ~CopyFailures() {
        if (placing.joinable())
            placing.join();
    }
    CopyFailures(const CopyFailures&) = delete;
    CopyFailures& operator=(const CopyFailures&) = delete;

    // One file of the mirror pass, the file name in a folder of the library and in the mirror's
    // folder of its copies (both open until the pass ends): copied when the source exists and the
    // copy differs from it in size or modification time; a failure is noted with the system's
    // reason. The files are looked at and their temporaries written in batches, each batch made
    // durable and then renamed into place while the next one is written; placeCopies() ends.
    void mirrorIfChanged(const FolderPair& folders, std::string name) {
        pending.push_back({&folders, std::move(name), {}, false, {}});
        // In batches: the names of a whole large library would take megabytes at once.
        if (pending.size() >= copyBatchSize)
            preparePending();
    }

    // Puts in place every copy mirrorIfChanged() asked for.
    void placeCopies() {
        preparePending();
        finishPlacing();
    }

    // Throws BridgeIncompleteCopyError naming every file that was not copied, if any.
    void throwIfAny() const {
        if (failures.empty())
            return;
        std::vector<std::string> names;
        std::uint64_t bytes = 0;
        for (const auto& failure : failures) {
            names.push_back(failure.name);
            bytes += failure.bytes;
        }
        if (failures.size() == 1)
            throw BridgeIncompleteCopyError(failures.front().text, names, bytes);
        std::string text =
            "Could not copy " + std::to_string(failures.size()) + " files into " + destination + ":";
        constexpr std::size_t listed = 5;
        for (std::size_t i = 0; i < failures.size() && i < listed; ++i)
            text += "\n" + failures[i].text;
        if (failures.size() > listed)
            text += "\n… and " + std::to_string(failures.size() - listed) + " more.";
        throw BridgeIncompleteCopyError(text, names, bytes);
    }

private:
    struct Failure {
        std::string name;
        std::string text;
        std::uint64_t bytes; // the room its copy needs beyond what it replaces
    };
    // Writes the batch's temporaries and makes them durable, then renames them on a thread of
    // their own (once the previous batch's renames are done).
    void preparePending() {
        prepareAll(pending);
        noteFailures(pending);
        std::vector<BatchCopy> made;
        for (auto& copy : pending)
            if (copy.copied && !copy.error)
                made.push_back(std::move(copy));
        pending.clear();
        syncAll(made);
        finishPlacing();
        placingBatch = std::move(made);
        placing = std::thread([this] { placeAll(placingBatch); });
    }
    void finishPlacing() {
        if (placing.joinable())
            placing.join();
        noteFailures(placingBatch);
        placingBatch.clear();
    }
    void noteFailures(const std::vector<BatchCopy>& copies) {
        for (const auto& copy : copies) {
            if (copy.error) {
                const Path source = copy.source(), target = copy.target();
                failures.push_back({copy.name,
                                    "Could not copy " + quoted(source) + " to " + quoted(target) + ": " +
                                        copy.error.message() + ".",
                                    growth(source, target)});
            }
        }
    }
    static std::uint64_t growth(const Path& source, const Path& target) {
        const std::uint64_t wanted = sizeOf(source).value_or(0);
        return wanted - std::min<std::uint64_t>(wanted, sizeOf(target).value_or(0));
    }
    std::string destination;
    std::vector<Failure> failures;
    std::vector<BatchCopy> pending;
    std::vector<BatchCopy> placingBatch; // renamed by placing
    std::thread placing;
};

} // namespace

namespace {

// Writes the source's bytes, durably, and its modification time into a new temporary beside
// destination; the system's reason when that fails (a full disk named as such).
std::error_code writeTemporaryCopy(const Path& source, const Path& temporary, int to) {
    std::error_code error;
    const int from = vt::openFileToRead(source);
    struct stat info {};
    if (from < 0 || ::fstat(from, &info) != 0 || !copyContents(from, to) || ::fsync(to) != 0)
        error = lastError();
    if (from >= 0)
        ::close(from);
    if (::close(to) != 0 && !error)
        error = lastError();
    if (!error)
        copyModificationTime(source, temporary);
    return error;
}

} // namespace

// Files of different sizes are not read.
bool contentsDiffer(const Path& one, const Path& other) {
    const int a = vt::openFileToRead(one);
    const int b = a < 0 ? -1 : vt::openFileToRead(other);
    struct stat infoA {};
    struct stat infoB {};
    bool differ = b < 0 || ::fstat(a, &infoA) != 0 || ::fstat(b, &infoB) != 0 || !S_ISREG(infoA.st_mode) ||
                  !S_ISREG(infoB.st_mode) || infoA.st_size != infoB.st_size;
    std::vector<char> bufferA(differ ? 0 : 1 << 16), bufferB(bufferA.size());
    while (!differ) {
        const ssize_t got = ::read(a, bufferA.data(), bufferA.size());
        if (got <= 0) {
            differ = got < 0;
            break;
        }
        for (ssize_t have = 0; have < got && !differ;) {
            const ssize_t more = ::read(b, bufferB.data() + have, static_cast<std::size_t>(got - have));
            differ = more <= 0;
            have += std::max<ssize_t>(more, 0);
        }
        differ = differ || std::memcmp(bufferA.data(), bufferB.data(), static_cast<std::size_t>(got)) != 0;
    }
    for (int fd : {a, b})
        if (fd >= 0)
            ::close(fd);
    return differ;
}

void copyReplacing(const Path& source, const Path& destination) {
    createFolder(destination.parent_path());
    std::error_code error;
    Path temporary;
    try {
        int to = -1;
        std::tie(temporary, to) = vt::openTemporaryFile(destination.parent_path());
        error = writeTemporaryCopy(source, temporary, to);
        if (!error)
            fs::rename(temporary, destination, error);
    } catch (const fs::filesystem_error& failure) {
        error = failure.code();
    }
    if (!temporary.empty())
        vt::removeTemporaryFile(temporary);
    if (error)
        throw BridgeLibraryError("Could not copy " + quoted(source) + " to " + quoted(destination) + ": " +
                                     error.message() + ".",
                                 error);
}

void copyIntoMirror(const Path& source, const Path& mirrorTarget) {
    if (!itemExists(source))
        return;
    try {
        copyReplacing(source, mirrorTarget);
    } catch (const BridgeLibraryError&) {
    }
}

void mirrorFiles(const BridgeSampleCache& library, const std::vector<SampleItem>& samples,
                 const BridgeMetadataMap& metadata) {
    createFolder(library.auMirrorSamplesDirectory());
    createFolder(library.auMirrorEditedDirectory());
    createFolder(library.auMirrorChopsDirectory());
    const FolderPair rootFiles(library.rootURL(), library.auMirrorRootURL()),
        sampleFiles(library.samplesDirectory(), library.auMirrorSamplesDirectory()),
        editedFiles(library.editedDirectory(), library.auMirrorEditedDirectory()),
        chopFiles(library.chopsDirectory(), library.auMirrorChopsDirectory());
    CopyFailures pass("the plug-in's library");
    // A lost list that start-up could not take back is copied nowhere (the copy is all there is);
    // one the last load could not read whole is not copied over the plug-in's copy, which the
    // plug-in reads whole or not at all: the copy follows once the file is saved again. A copy that
    // cannot be read is never written over: it may hold more than the file.
    if (!library.isHeld(BridgeSampleCache::manifestFileName) && !library.manifestNotReadWhole() &&
        !cannotBeRead(library.auMirrorRootURL() / BridgeSampleCache::manifestFileName))
        pass.mirrorIfChanged(rootFiles, std::string(BridgeSampleCache::manifestFileName));
    if (!library.isHeld(BridgeSampleCache::metadataFileName) && !library.metadataNotReadWhole() &&
        !cannotBeRead(library.auMirrorRootURL() / BridgeSampleCache::metadataFileName))
        pass.mirrorIfChanged(rootFiles, std::string(BridgeSampleCache::metadataFileName));
    // One look at the folder of edits instead of one per sample: most samples have none.
    const std::unordered_set<std::string> rendered = visibleFileNames(library.editedDirectory());
    for (const auto& sample : samples) {
        if (vt::isSafeFileName(sample.fileName))
            pass.mirrorIfChanged(sampleFiles, sample.fileName);
        if (!rendered.empty()) {
            std::string editedName = sample.id.string() + ".wav";
            if (rendered.count(editedName))
                pass.mirrorIfChanged(editedFiles, std::move(editedName));
        }
        auto entry = metadata.find(sample.id);
        if (entry == metadata.end())
            continue;
        for (const auto& chop : entry->second.chops)
            pass.mirrorIfChanged(chopFiles, BridgeSampleCache::chopFileName(sample, chop));
    }
    pass.placeCopies();
    pass.throwIfAny();
}

} // namespace BridgeLibraryMirror
