/*
 * Exercises the atomic write helpers, the readers and removal that accept regular files only, the
 * single-component file name check, and the folder lookups and private-folder checks in Paths.
 * Each test works inside its own TemporaryFolder, and entryCount shows that no temporary file is
 * left in that folder after a write, a commit, a discard or a failure. The Paths tests change
 * XDG_RUNTIME_DIR, TMPDIR and XDG_DATA_HOME for the whole process and put back the saved values at
 * the end. FifoReaderWatch turns a reader that would block on a FIFO into a recorded failure
 * instead of a hang.
 */
#include "Platform/Core/AtomicFile.h"
#include "Platform/Core/Paths.h"
#include "Tests/Support/FifoReaderWatch.h"
#include "Tests/Support/TemporaryFolder.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace vt;
namespace fs = std::filesystem;

namespace {

// Counts only the folder's direct entries, without recursing, so one subfolder counts as one.
size_t entryCount(const fs::path& folder) {
    return static_cast<size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

} // namespace

TEST(AtomicFile, ReplacesWholeFileAndLeavesNoTemporary) {
    test::TemporaryFolder folder;
    auto target = folder / "library.json";
    writeFileAtomically(target, "first");
    writeFileAtomically(target, "second, longer");
    EXPECT_EQ(readWholeFile(target), "second, longer");
    // One entry means the target alone is left, so nothing written on the way remains beside it.
    EXPECT_EQ(entryCount(folder.path()), 1u);
}

TEST(AtomicFile, FailedWriteKeepsOldFileAndRemovesTemporary) {
    test::TemporaryFolder folder;
    fs::create_directories(folder / "blocked");
    // Renaming a file onto a non-empty folder fails, even as root.
    test::writeFile(folder / "blocked" / "inside", "x");
    // The target is a non-empty folder, so the final rename fails and the error must reach the
    // caller as a filesystem_error.
    EXPECT_THROW(writeFileAtomically(folder / "blocked", "data"), fs::filesystem_error);
    // Only "blocked" is left, so the failed write removed its own temporary file.
    EXPECT_EQ(entryCount(folder.path()), 1u);
    // A missing parent folder is an error, not created on demand.
    EXPECT_THROW(writeFileAtomically(folder / "missing" / "file", "data"), fs::filesystem_error);
}

TEST(AtomicFile, PendingFileIsRemovedUnlessCommitted) {
    test::TemporaryFolder folder;
    fs::path temporary;
    {
        // Construction already creates the temporary file, as the exists check below shows.
        PendingFile pending(folder / "out.wav");
        temporary = pending.path();
        EXPECT_EQ(temporary.parent_path(), temporaryFolderOf(folder.path()));
        EXPECT_TRUE(fs::exists(temporary));
    }
    // Destruction without commit removes the temporary file and never creates the target.
    EXPECT_FALSE(fs::exists(temporary));
    EXPECT_FALSE(fs::exists(folder / "out.wav"));

    // Written piece by piece, it appears whole at commit; a discard takes it away at once.
    {
        PendingFile pending(folder / "out.wav");
        pending.append("first ");
        // An empty piece is accepted and adds nothing, so the result reads "first second".
        pending.append("");
        pending.append("second");
        EXPECT_FALSE(fs::exists(folder / "out.wav"));
        pending.commit();
    }
    EXPECT_EQ(readWholeFile(folder / "out.wav"), "first second");
    {
        PendingFile pending(folder / "out.wav");
        pending.append("partial");
        // discard removes the temporary file at once rather than at destruction, and any later
        // append throws.
        pending.discard();
        EXPECT_FALSE(fs::exists(pending.path()));
        EXPECT_THROW(pending.append("more"), fs::filesystem_error);
    }
    // Neither the discarded write nor the destructor that follows changes the earlier committed
    // content.
    EXPECT_EQ(readWholeFile(folder / "out.wav"), "first second");
    EXPECT_EQ(entryCount(folder.path()), 1u);
}

TEST(AtomicFile, RemovalTouchesRegularFilesOnly) {
    test::TemporaryFolder folder;
    fs::create_directories(folder / "dir");
    test::writeFile(folder / "file", "x");
    fs::create_symlink(folder / "file", folder / "link");
    EXPECT_FALSE(removeRegularFile(folder / "dir"));
    EXPECT_TRUE(fs::exists(folder / "dir"));
    // The link is refused without being followed, so the file it points to stays.
    EXPECT_FALSE(removeRegularFile(folder / "link"));
    EXPECT_TRUE(fs::exists(folder / "file"));
    EXPECT_TRUE(removeRegularFile(folder / "file"));
    // A second removal finds nothing and reports false rather than throwing.
    EXPECT_FALSE(removeRegularFile(folder / "file"));
    EXPECT_EQ(readWholeFile(folder / "dir"), std::nullopt);
    // Nor is anything but a regular file read: a FIFO is refused at once, never opened to wait
    // for a writer.
    test::FifoReaderWatch::make(folder / "fifo");
    test::FifoReaderWatch fifo({folder / "fifo"});
    // While the watch runs, any reader that opened the FIFO would be recorded, and sawReader below
    // must stay false.
    EXPECT_EQ(readWholeFile(folder / "fifo"), std::nullopt);
    EXPECT_FALSE(readFileInPieces(folder / "fifo", [](std::string_view) {}));
    EXPECT_FALSE(readFileInPieces(folder / "dir", [](std::string_view) {}));
    EXPECT_EQ(openFileToRead(folder / "fifo"), -1);
    EXPECT_FALSE(fifo.sawReader());
}

TEST(AtomicFile, SafeFileNamesAreSinglePathComponents) {
    EXPECT_TRUE(isSafeFileName("take 1.m4a"));
    // Only the exact names "." and ".." are rejected, so a name that merely starts with two dots
    // passes.
    EXPECT_TRUE(isSafeFileName("..hidden"));
    EXPECT_FALSE(isSafeFileName(""));
    EXPECT_FALSE(isSafeFileName("."));
    EXPECT_FALSE(isSafeFileName(".."));
    EXPECT_FALSE(isSafeFileName("../x"));
    EXPECT_FALSE(isSafeFileName("a/b"));
    // The explicit length of 3 keeps the NUL byte, which a C string would treat as its end.
    EXPECT_FALSE(isSafeFileName(std::string_view("a\0b", 3)));
}

TEST(Paths, MusicFolderComesFromUserDirsFile) {
    test::TemporaryFolder folder;
    fs::path home = folder / "home", config = home / ".config";
    // With no user-dirs file, the folder is Music under the home.
    EXPECT_EQ(musicFolderFromUserDirs(home, config), home / "Music");
    test::writeFile(config / "user-dirs.dirs", "# comment\nXDG_MUSIC_DIR=\"$HOME/Audio Files\"\n");
    EXPECT_EQ(musicFolderFromUserDirs(home, config), home / "Audio Files");
    test::writeFile(config / "user-dirs.dirs", "XDG_MUSIC_DIR=\"/srv/music\"\n");
    // An absolute value is taken as it is.
    EXPECT_EQ(musicFolderFromUserDirs(home, config), fs::path("/srv/music"));
    test::writeFile(config / "user-dirs.dirs", "XDG_MUSIC_DIR=\"relative\"\n");
    // A relative value is ignored and the default is used.
    EXPECT_EQ(musicFolderFromUserDirs(home, config), home / "Music");
    test::writeFile(config / "user-dirs.dirs", "XDG_MUSIC_DIR=\"$HOME/\"\n");
    // A value naming the home itself also falls back to the default.
    EXPECT_EQ(musicFolderFromUserDirs(home, config), home / "Music");
}

namespace {

fs::perms permissionsOf(const fs::path& path) {
    // symlink_status reports a link's own bits, not its target's; the mask keeps only permission
    // bits.
    return fs::symlink_status(path).permissions() & fs::perms::all;
}

// Sets the process's umask for one scope.
class Umask {
public:
    // umask returns the previous mask, which the destructor sets again.
    explicit Umask(mode_t mask) : previous(::umask(mask)) {}
    ~Umask() { ::umask(previous); }

private:
    mode_t previous;
};

} // namespace

TEST(Paths, WithoutARuntimeFolderTheFallbackIsOurOwnInTheTemporaryFolder) {
    // The fallback is "vellumtide-" and the uid, joined under the given temporary folder.
    EXPECT_EQ(fallbackRuntimeFolder("/tmp", 1000), fs::path("/tmp/vellumtide-1000"));
    test::TemporaryFolder folder;
    const char* saved[] = {std::getenv("XDG_RUNTIME_DIR"), std::getenv("TMPDIR")};
    // The texts are copied before any setenv, since setenv may invalidate the pointers getenv
    // returned.
    const std::string savedText[] = {saved[0] ? saved[0] : "", saved[1] ? saved[1] : ""};
    ::setenv("TMPDIR", folder.path().c_str(), 1);
    // Unset, empty and relative values are each treated as no runtime folder.
    for (const char* runtime : {static_cast<const char*>(nullptr), "", "relative/run"}) {
        if (runtime)
            ::setenv("XDG_RUNTIME_DIR", runtime, 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
        const Paths paths = Paths::fromEnvironment();
        EXPECT_EQ(paths.runtime, folder / ("vellumtide-" + std::to_string(::getuid())));
        EXPECT_TRUE(paths.runtimeIsFallback);
    }
    ::setenv("XDG_RUNTIME_DIR", (folder / "run").c_str(), 1);
    EXPECT_EQ(Paths::fromEnvironment().runtime, folder / "run");
    EXPECT_FALSE(Paths::fromEnvironment().runtimeIsFallback);
    // Restores each variable as it was, unsetting any that was unset at the start.
    for (int i = 0; i < 2; ++i)
        if (saved[i])
            ::setenv(i == 0 ? "XDG_RUNTIME_DIR" : "TMPDIR", savedText[i].c_str(), 1);
        else
            ::unsetenv(i == 0 ? "XDG_RUNTIME_DIR" : "TMPDIR");
}

TEST(Paths, TheDataFolderIsAnAbsoluteXdgDataHomeElseTheHomesLocalShare) {
    test::TemporaryFolder folder;
    const char* saved = std::getenv("XDG_DATA_HOME");
    const std::string savedText = saved ? saved : "";
    // Unset, empty and relative values all fall back to .local/share under the home.
    for (const char* data : {static_cast<const char*>(nullptr), "", "relative/share"}) {
        if (data)
            ::setenv("XDG_DATA_HOME", data, 1);
        else
            ::unsetenv("XDG_DATA_HOME");
        const Paths paths = Paths::fromEnvironment();
        EXPECT_EQ(paths.data, paths.home / ".local" / "share");
    }
    ::setenv("XDG_DATA_HOME", (folder / "share").c_str(), 1);
    EXPECT_EQ(Paths::fromEnvironment().data, folder / "share");
    // underRoot puts the home at root/home.
    EXPECT_EQ(Paths::underRoot(folder.path()).data, folder / "home" / ".local" / "share");
    if (saved)
        ::setenv("XDG_DATA_HOME", savedText.c_str(), 1);
    else
        ::unsetenv("XDG_DATA_HOME");
}

TEST(PrivateFolder, IsMadeOwnerOnlyAndCheckedBeforeUse) {
    test::TemporaryFolder folder;
    {
        Umask strict(0277); // a umask that would leave the owner without write access
        EXPECT_EQ(preparePrivateFolder(folder / "fresh", FolderAccess::ownerOnly), "");
    }
    // Owner-only 0700 despite the 0277 umask, so the mode is set explicitly rather than left to
    // the umask.
    EXPECT_EQ(permissionsOf(folder / "fresh"), fs::perms::owner_all);
    EXPECT_EQ(preparePrivateFolder(folder / "fresh", FolderAccess::ownerOnly), "") << "and used again";

    // A link to a private folder of ours is still refused: it could be swapped for anything.
    fs::create_directory_symlink(folder / "fresh", folder / "link");
    EXPECT_NE(preparePrivateFolder(folder / "link", FolderAccess::ownerOnly).find("symbolic link"),
              std::string::npos);

    // A folder with other access is refused and left as it is.
    fs::create_directory(folder / "loose");
    fs::permissions(folder / "loose", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    // The message gives the octal mode: 0700 owner, 040 group read and 010 group execute make
    // 0750.
    EXPECT_EQ(preparePrivateFolder(folder / "loose", FolderAccess::ownerOnly),
              (folder / "loose").string() + " has mode 0750, not 0700");
    EXPECT_EQ(permissionsOf(folder / "loose"),
              fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    // 0750 gives the group no write access, so the weaker check accepts it.
    EXPECT_EQ(preparePrivateFolder(folder / "loose", FolderAccess::noOtherWriters), "")
        << "a session's folder only has to keep other writers out";
    fs::permissions(folder / "loose", fs::perms::all);
    // perms::all is 0777, which lets others write, so even the weaker check refuses it.
    EXPECT_NE(preparePrivateFolder(folder / "loose", FolderAccess::noOtherWriters).find("other users"),
              std::string::npos);
    EXPECT_EQ(permissionsOf(folder / "loose"), fs::perms::all);

    test::writeFile(folder / "file", "x");
    EXPECT_NE(preparePrivateFolder(folder / "file", FolderAccess::ownerOnly).find("not a folder"),
              std::string::npos);

    // Another user's folder is refused, however private, and never changed.
    if (::geteuid() == 0) {
        fs::create_directory(folder / "theirs");
        fs::permissions(folder / "theirs", fs::perms::owner_all | fs::perms::others_read);
        ASSERT_EQ(::chown((folder / "theirs").c_str(), 65534, 65534), 0);
        EXPECT_NE(preparePrivateFolder(folder / "theirs", FolderAccess::ownerOnly).find("another user"),
                  std::string::npos);
        struct stat info {};
        ASSERT_EQ(::stat((folder / "theirs").c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, 65534u);
        // 0704 is owner_all plus others_read, exactly as set above, so the refused folder is
        // unchanged.
        EXPECT_EQ(info.st_mode & 07777, 0704u);
    }
}
