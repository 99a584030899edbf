// What the controller tells, and what it keeps, when the library folder is damaged, full or
// changed under running work: leftovers of a crash, unreadable JSON files, files that cannot be
// copied, saves that fail, an edit at the edge of what the file stores, and results of work
// started on another folder.

#include "Platform/Audio/AudioFile.h"
#include "Platform/Core/AtomicFile.h"
#include "Tests/Support/Audio/AudioFixtures.h"
#include "Tests/Support/FifoReaderWatch.h"
#include "Tests/Support/FileSizeLimit.h"
#include "Tests/VellumtideBridge/Controller/BridgeViewModelProbe.h"
#include "Tests/VellumtideBridge/Controller/ControllerFixture.h"
#include "VellumtideBridge/Sources/Audio/BridgeSampleRenderer.h"

#include <cstring>
#include <linux/capability.h>
#include <map>
#include <sys/syscall.h>
#include <unistd.h>

namespace vt::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

bool contains(const std::optional<std::string>& text, const std::string& part) {
    return text && text->find(part) != std::string::npos;
}

// A folder where the file belongs: every write of it fails, as on a full disk.
void blockFile(const fs::path& file) {
    fs::remove(file);
    fs::create_directories(file / "in-the-way");
}

TEST_F(ControllerTest, StartSweepsLeftoverTemporariesAndNamesTheDamagedFilesItSetAside) {
    auto take = makeSample("take", 100);
    seedLibrary({take});
    const fs::path mirror = paths.home / BridgeSampleCache::mirrorRelativePath;
    const std::vector<fs::path> leftovers = {
        libraryRoot() / ".library.json.tmp-Xy12Zq", libraryRoot() / ".vt-tmp-a1B2c3",
        libraryRoot() / "Edited" / ".vt-tmp-000000", libraryRoot() / "Chops" / ".vt-tmp-ZZZZZZ",
        mirror / ".vt-tmp-abcdef"};
    for (const auto& file : leftovers)
        writeFile(file, "partial");
    writeFile(libraryRoot() / "Chops" / ".keep-me", "mine");
    writeFile(libraryRoot() / "bridge-metadata.json", "{\"not\": json");

    auto& m = start();
    settleWrites();
    for (const auto& file : leftovers)
        EXPECT_FALSE(fs::exists(file)) << file;
    EXPECT_TRUE(fs::exists(libraryRoot() / "Chops" / ".keep-me"));
    // The hidden notes of the library and its copy are not temporaries.
    EXPECT_FALSE(vt::isTemporaryFileName(BridgeSampleCache::mirrorMarkerFileName));
    EXPECT_FALSE(vt::isTemporaryFileName(BridgeSampleCache::takingBackFileName));

    const std::string keptAs = "bridge-metadata.unreadable-20231114T221320Z.json";
    EXPECT_EQ(m.statusMessage(), "Damaged library file set aside");
    EXPECT_TRUE(contains(m.errorMessage(),
                         "\"bridge-metadata.json\" could not be read and was kept as \"" + keptAs + "\""))
        << m.errorMessage().value_or("");
    EXPECT_EQ(vt::readWholeFile(libraryRoot() / keptAs), "{\"not\": json");
    EXPECT_EQ(m.samples().size(), 1u);

    // Discovery's news comes later in the same start (no DNS-SD service, no phone on the LAN): the
    // status line and the alert still tell of the user's file, discovery's state shows in its own
    // line, and its alert waits until the user has read the first one.
    const std::string avahi = "The DNS-SD service (avahi-daemon) is not running.";
    m.startBrowsing();
    browsers->last->state({net::DnsSdBrowserState::failed, avahi});
    settle();
    EXPECT_EQ(m.statusMessage(), "Damaged library file set aside");
    EXPECT_EQ(m.discoveryMessage(), "Browser failed: " + avahi);
    EXPECT_TRUE(contains(m.errorMessage(), "could not be read and was kept as")) << *m.errorMessage();
    m.setErrorMessage(std::nullopt);
    EXPECT_EQ(m.errorMessage(), avahi);
    m.setErrorMessage(std::nullopt);
    EXPECT_FALSE(m.errorMessage());
    // The user's own next operation takes the status line.
    awaitVoid(m.scanLAN());
    EXPECT_EQ(m.statusMessage(), "No iPhone found");
}

// A record of the list that does not decode is left out and named; the others stay listed.
TEST_F(ControllerTest, ADamagedSampleRecordIsLeftOutAndNamed) {
    auto kept = makeSample("kept", 100);
    seedLibrary({kept});
    const std::string listed = *vt::readWholeFile(libraryRoot() / "library.json");
    const std::string damaged = "[{\"title\": \"Broken take\", \"id\": 1}," + listed.substr(1);
    writeFile(libraryRoot() / "library.json", damaged);
    auto& m = start();
    settleWrites();
    EXPECT_EQ(m.statusMessage(), "Damaged library file set aside");
    EXPECT_TRUE(contains(m.errorMessage(),
                         "\"library.json\" was kept as \"library.unreadable-20231114T221320Z.json\" "
                         "beside it: 1 sample record in it could not be read (\"Broken take\")"))
        << m.errorMessage().value_or("");
    EXPECT_EQ(vt::readWholeFile(libraryRoot() / "library.unreadable-20231114T221320Z.json"), damaged);
    ASSERT_EQ(m.samples().size(), 1u);
    EXPECT_EQ(m.samples()[0].id, kept.id);

    // Cut short in its ninth record (a crash or a full disk while another program wrote it), with
    // no copy in the plug-in's library: the eight whole records stay listed and the cut is named.
    model.reset();
    std::vector<SampleItem> nine;
    for (int i = 1; i <= 9; ++i)
        nine.push_back(makeSample("take " + std::to_string(i), 100 + i));
    seedLibrary(nine);
    const std::string whole = *vt::readWholeFile(libraryRoot() / "library.json");
    const std::string cut = whole.substr(0, whole.rfind("\"title\""));
    writeFile(libraryRoot() / "library.json", cut);
    fs::remove(paths.home / BridgeSampleCache::mirrorRelativePath / "library.json");
    auto& restarted = start();
    settleWrites();
    EXPECT_EQ(restarted.statusMessage(), "Damaged library file set aside");
    EXPECT_TRUE(contains(restarted.errorMessage(), "(record 9 and any after it, where the file ends)"))
        << restarted.errorMessage().value_or("");
    EXPECT_EQ(restarted.samples().size(), 8u);
    EXPECT_EQ(probe(restarted).librarySamples, std::vector<SampleItem>(nine.begin(), nine.end() - 1));

    // 300 bytes of NUL (a crash or a bad disk) inside the third of five records, no copy: that record
    // is left out and named, the records before and after it stay listed.
    model.reset();
    const std::vector<SampleItem> five(nine.begin(), nine.begin() + 5);
    seedLibrary(five);
    std::string zeroed = *vt::readWholeFile(libraryRoot() / "library.json");
    zeroed.insert(zeroed.find(five[2].fileName), std::string(300, '\0'));
    writeFile(libraryRoot() / "library.json", zeroed);
    fs::remove(paths.home / BridgeSampleCache::mirrorRelativePath / "library.json");
    auto& nulled = start();
    settleWrites();
    EXPECT_TRUE(contains(nulled.errorMessage(), "1 sample record in it could not be read (record 3)"))
        << nulled.errorMessage().value_or("");
    EXPECT_EQ(probe(nulled).librarySamples, (std::vector<SampleItem>{five[0], five[1], five[3], five[4]}));
    bool zeroedKept = false;
    for (const auto& entry : fs::directory_iterator(libraryRoot()))
        zeroedKept = zeroedKept || vt::readWholeFile(entry.path()) == zeroed;
    EXPECT_TRUE(zeroedKept);

    // The same cut with the plug-in's copy whole: the copy gives back the record the cut left out,
    // and the list written at start holds every record the copy held.
    model.reset();
    seedLibrary(nine);
    writeFile(libraryRoot() / "library.json", cut);
    auto& filled = start();
    settleWrites();
    EXPECT_TRUE(contains(filled.errorMessage(), "the plug-in's copy of the list gave back 1 sample record"))
        << filled.errorMessage().value_or("");
    EXPECT_EQ(filled.samples().size(), 9u);
    const auto mirrored =
        vt::readWholeFile(paths.home / BridgeSampleCache::mirrorRelativePath / "library.json");
    EXPECT_EQ(mirrored, vt::readWholeFile(libraryRoot() / "library.json"));
    EXPECT_EQ(probe(filled).cache->loadManifest().size(), 9u);
}

// One overlay entry of a wrong type costs at most that entry (the plug-in's copy gives it back): the other
// samples keep their renames, edits and chops, the whole file is kept aside, and no render is ever removed
// for want of the entry that could not be read, at this start or a later one.
TEST_F(ControllerTest, ADamagedOverlayEntryLosesOnlyThatEntryOrComesBackFromTheCopy) {
    auto damaged = makeSample("damaged", 100), kept = makeSample("kept", 90);
    seedLibrary({damaged, kept});
    audio.chopsToFind = {makeChop(0, 0, 0.5)};
    std::vector<fs::path> renders;
    {
        auto& m = start();
        settle();
        BridgeSampleEdit edit;
        edit.startTime = 0.25;
        for (const auto& sample : {damaged, kept}) {
            ASSERT_TRUE(await(m.applyEdit(edit, m.displaySamples({sample})[0])));
            awaitVoid(m.autoChop(m.displaySamples({sample})[0], 0.5));
            renders.push_back(probe(m).cache->editedSampleURL(sample));
            renders.push_back(
                probe(m).cache->chopSampleURL(sample, probe(m).sampleMetadata.at(sample.id).chops[0]));
        }
        m.renameSample(m.displaySamples({kept})[0], "Renamed");
        settleWrites();
        model.reset();
    }
    auto overlay = vt::json::parse(*vt::readWholeFile(libraryRoot() / "bridge-metadata.json"));
    overlay[damaged.id.string()]["edit"]["startTime"] = "0.25";
    const std::string damagedText = vt::json::dump(overlay, 2);
    writeFile(libraryRoot() / "bridge-metadata.json", damagedText);
    // First without the plug-in's copy, which would give the entry back (below).
    const fs::path copy = paths.home / BridgeSampleCache::mirrorRelativePath / "bridge-metadata.json";
    const std::string copied = *vt::readWholeFile(copy);
    fs::remove(copy);

    auto& m = start();
    settleWrites();
    EXPECT_EQ(m.statusMessage(), "Damaged library file set aside");
    EXPECT_TRUE(contains(m.errorMessage(), "the saved changes of \"damaged\" could not be read"))
        << m.errorMessage().value_or("");
    EXPECT_EQ(vt::readWholeFile(libraryRoot() / "bridge-metadata.unreadable-20231114T221320Z.json"),
              damagedText);
    EXPECT_TRUE(m.displaySamples({damaged})[0].edit.isNeutral());
    const auto& entry = probe(m).sampleMetadata.at(kept.id);
    EXPECT_EQ(entry.titleOverride, "Renamed");
    EXPECT_DOUBLE_EQ(entry.edit.startTime, 0.25);
    EXPECT_EQ(entry.chops.size(), 1u);

    for (int restart = 0; restart < 2; ++restart) {
        model.reset();
        auto& again = start();
        settleWrites();
        EXPECT_NE(again.statusMessage(), "Damaged library file set aside") << "named once";
        for (const auto& file : renders)
            EXPECT_TRUE(fs::exists(file)) << file;
    }

    // With the plug-in's copy whole, the entry the damage left out comes back from it.
    model.reset();
    writeFile(libraryRoot() / "bridge-metadata.json", damagedText);
    writeFile(copy, copied);
    auto& given = start();
    settleWrites();
    EXPECT_TRUE(contains(given.errorMessage(), "the plug-in's copy gave back the saved changes of 1 sample"))
        << given.errorMessage().value_or("");
    EXPECT_DOUBLE_EQ(given.displaySamples({damaged})[0].edit.startTime, 0.25);
    EXPECT_EQ(probe(given).sampleMetadata.at(kept.id).titleOverride, "Renamed");

    // Cut at 84 %, no copy: the text tells which changes were kept and that those after the cut
    // were not, instead of promising every other sample its changes.
    model.reset();
    const std::string whole = *vt::readWholeFile(libraryRoot() / "bridge-metadata.json");
    writeFile(libraryRoot() / "bridge-metadata.json", whole.substr(0, whole.size() * 84 / 100));
    fs::remove(copy);
    auto& cut = start();
    settleWrites();
    EXPECT_TRUE(contains(cut.errorMessage(),
                         "it ends too early, cut short after the saved changes of 1 sample, "
                         "which are kept."))
        << cut.errorMessage().value_or("");
    EXPECT_TRUE(
        contains(cut.errorMessage(), "and of every sample after the cut could not be read and start over."))
        << cut.errorMessage().value_or("");
    EXPECT_FALSE(contains(cut.errorMessage(), "Every other sample keeps"));
}

// While it lives, a file's permissions hold for this thread (and the threads it starts) as they
// hold for a user: root's power to read and write past them is set aside.
class PermissionsHold {
public:
    PermissionsHold() {
        if (::geteuid() != 0 || ::syscall(SYS_capget, &header, saved) != 0)
            return;
        __user_cap_data_struct lowered[2];
        std::memcpy(lowered, saved, sizeof saved);
        for (int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH})
            lowered[CAP_TO_INDEX(capability)].effective &= ~CAP_TO_MASK(capability);
        dropped = ::syscall(SYS_capset, &header, lowered) == 0;
    }
    ~PermissionsHold() {
        if (dropped)
            ::syscall(SYS_capset, &header, saved);
    }
    PermissionsHold(const PermissionsHold&) = delete;
    PermissionsHold& operator=(const PermissionsHold&) = delete;

private:
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved[2]{};
    bool dropped = false;
};

// Every regular file below folder, by its path inside it, with its bytes.
std::map<fs::path, std::string> filesBelow(const fs::path& folder) {
    std::map<fs::path, std::string> files;
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error))
        if (it->is_regular_file() && it->path().filename().string().front() != '.')
            files[fs::relative(it->path(), folder)] = vt::readWholeFile(it->path()).value_or("?");
    return files;
}

void restoreTree(const fs::path& saved, const fs::path& place) {
    fs::remove_all(place);
    fs::create_directories(place.parent_path());
    fs::copy(saved, place, fs::copy_options::recursive);
}

void permitEverything(const fs::path& path) {
    std::error_code error;
    if (fs::exists(fs::symlink_status(path, error)))
        fs::permissions(path, fs::perms::owner_all, error);
}

// One part of the library folder lost or damaged at start ("library.json" or
// "bridge-metadata.json" missing, unreadable or not decoding at all, "Samples", "Edited", "Chops"
// or the whole folder missing or unreadable), with the plug-in's copy of that part readable, unreadable or
// missing, and with or without room on the disk: after two starts with it, and a third once it is put back
// (the permissions mended, the room made), nothing the user made is lost. Where the copy can be
// read and there is room, the first start already brings everything back, and says so; with little
// room, the first start with room does. Neither the copy nor a list the start could not take back
// is ever written with less than it held: what the copy cannot give back is told, and the copy
// waits, whole, for the user. A list or its copy that is no file (a FIFO) never holds the start,
// and one cut short gives back its whole records. Then a chosen folder whose drive is not
// connected.
TEST_F(ControllerTest, ALostLibraryPartIsTakenBackOrWaitsAndNothingTheUserMadeIsLost) {
    auto first = makeSample("first", 100), second = makeSample("second", 90);
    seedLibrary({first, second});
    // Larger than the little room below, as a sample file is.
    for (const auto& sample : {first, second})
        writeFile(libraryRoot() / "Samples" / sample.fileName, "RIFF" + std::string(4096, 's'));
    audio.chopsToFind = {makeChop(0, 0, 0.5), makeChop(1, 0.5, 1)};
    {
        auto& m = start();
        settle();
        BridgeSampleEdit edit;
        edit.startTime = 0.25;
        for (const auto& sample : {first, second}) {
            ASSERT_TRUE(await(m.applyEdit(edit, m.displaySamples({sample})[0])));
            awaitVoid(m.autoChop(m.displaySamples({sample})[0], 0.5));
        }
        m.renameSample(m.displaySamples({first})[0], "Renamed");
        settleWrites();
        model.reset();
    }
    const fs::path mirror = paths.home / BridgeSampleCache::mirrorRelativePath;
    const fs::path savedLibrary = folder / "saved-library", savedMirror = folder / "saved-mirror";
    fs::copy(libraryRoot(), savedLibrary, fs::copy_options::recursive);
    fs::copy(mirror, savedMirror, fs::copy_options::recursive);
    const auto libraryFiles = filesBelow(libraryRoot()), mirrorFiles = filesBelow(mirror);
    ASSERT_EQ(libraryFiles.size(),
              2u + 2 * (1 + 1 + 2)); // the lists, and per sample its take, edit and chops
    ASSERT_EQ(mirrorFiles, libraryFiles);

    auto everythingIsShown = [&](BridgeViewModel& m) {
        ASSERT_EQ(m.samples().size(), 2u);
        EXPECT_EQ(m.displaySamples({first})[0].title, "Renamed");
        for (const auto& sample : {first, second}) {
            EXPECT_DOUBLE_EQ(m.displaySamples({sample})[0].edit.startTime, 0.25);
            EXPECT_EQ(m.displaySamples({sample})[0].chops.size(), 2u);
        }
    };
    auto everythingIsThere = [&](const fs::path& place, const std::map<fs::path, std::string>& files,
                                 const std::optional<fs::path>& exceptBelow = std::nullopt) {
        for (const auto& [file, bytes] : files) {
            if (exceptBelow && (exceptBelow->empty() || file == *exceptBelow ||
                                file.string().starts_with(exceptBelow->string() + "/")))
                continue;
            EXPECT_TRUE(vt::readWholeFile(place / file) == bytes) << place / file;
        }
    };

    // A list that does not decode at all, or is no file (a FIFO), is set aside; one cut short keeps
    // its whole records.
    enum class Damage { missing, unreadable, undecodable, notAFile, cutShort };
    enum class Copy { readable, unreadable, missing, notAFile, cutShort };
    // Cut in its last record or entry: the one before it is whole.
    auto cut = [](const std::string& bytes) {
        return bytes.substr(0, bytes.rfind(bytes.starts_with("[") ? "\"title\"" : "\"chops\""));
    };
    // Where a file kept aside beside the list holds these bytes.
    auto keptAside = [](const fs::path& list, const std::optional<std::string>& bytes) {
        for (const auto& entry : fs::directory_iterator(list.parent_path()))
            if (entry.path().filename().string().starts_with(list.stem().string() + ".unreadable-") &&
                vt::readWholeFile(entry.path()) == bytes)
                return true;
        return false;
    };
    const std::vector<fs::path> parts = {"",      "Samples",      "Edited",
                                         "Chops", "library.json", "bridge-metadata.json"};
    for (const fs::path& part : parts)
        for (const Damage damage :
             {Damage::missing, Damage::unreadable, Damage::undecodable, Damage::notAFile, Damage::cutShort})
            for (const Copy copy :
                 {Copy::readable, Copy::unreadable, Copy::missing, Copy::notAFile, Copy::cutShort})
                for (const bool littleRoom : {false, true}) {
                    const bool list = part.has_extension();
                    if (!list && (damage > Damage::unreadable || copy > Copy::missing))
                        continue;
                    // Nothing of the list could be read: it is lost, and the copy may take its place.
                    const bool lost = damage != Damage::cutShort;
                    SCOPED_TRACE("\"" + part.string() + "\" " +
                                 (damage == Damage::missing      ? "missing"
                                  : damage == Damage::unreadable ? "unreadable"
                                  : damage == Damage::notAFile   ? "a FIFO"
                                  : damage == Damage::cutShort   ? "cut short"
                                                                 : "undecodable") +
                                 ", the copy " +
                                 (copy == Copy::readable     ? "readable"
                                  : copy == Copy::unreadable ? "unreadable"
                                  : copy == Copy::notAFile   ? "a FIFO"
                                  : copy == Copy::cutShort   ? "cut short"
                                                             : "missing") +
                                 (littleRoom ? ", little room" : ""));
                    restoreTree(savedLibrary, libraryRoot());
                    restoreTree(savedMirror, mirror);
                    const fs::path damaged = part.empty() ? libraryRoot() : libraryRoot() / part;
                    const fs::path copyOfIt = part.empty() ? mirror : mirror / part;
                    std::optional<std::string> damagedBytes; // what a damaged list holds
                    std::vector<fs::path> fifos;
                    if (damage == Damage::missing)
                        fs::remove_all(damaged);
                    else if (damage == Damage::unreadable) {
                        damagedBytes = vt::readWholeFile(damaged);
                        fs::permissions(damaged, fs::perms::none);
                    } else if (damage == Damage::undecodable)
                        writeFile(damaged, *(damagedBytes = "{\"cut\": short"));
                    else if (damage == Damage::cutShort)
                        writeFile(damaged, *(damagedBytes = cut(libraryFiles.at(part))));
                    else
                        fifos.push_back(damaged);
                    if (copy == Copy::missing)
                        fs::remove_all(copyOfIt);
                    else if (copy == Copy::unreadable)
                        fs::permissions(copyOfIt, fs::perms::none);
                    else if (copy == Copy::cutShort)
                        writeFile(copyOfIt, cut(libraryFiles.at(part)));
                    else if (copy == Copy::notAFile)
                        fifos.push_back(copyOfIt);
                    // The copy is not written over, and nothing waits for a FIFO's writer.
                    const bool copyKept = copy == Copy::readable || copy == Copy::unreadable;
                    const bool takenBack =
                        copy == Copy::readable && !littleRoom && (damage == Damage::missing || list);
                    for (const auto& fifo : fifos)
                        FifoReaderWatch::make(fifo);
                    std::optional<FifoReaderWatch> fifoWatch;
                    if (!fifos.empty())
                        fifoWatch.emplace(fifos);
                    freeSpace =
                        littleRoom
                            ? std::function([](const fs::path&) { return std::optional<std::uint64_t>(100); })
                            : nullptr;
                    for (int restart = 0; restart < 2; ++restart) {
                        PermissionsHold asAUser;
                        std::optional<FileSizeLimit> fullDisk;
                        if (littleRoom)
                            fullDisk.emplace(256);
                        auto& m = start();
                        settleWrites();
                        EXPECT_FALSE(fifoWatch && fifoWatch->sawReader())
                            << "a reader waited for a FIFO's writer";
                        if (restart == 0 && takenBack) {
                            everythingIsShown(m);
                            EXPECT_TRUE(
                                contains(m.errorMessage(), damage == Damage::missing && list
                                                               ? "\" was missing from the library folder "
                                                                 "and was taken back from the plug-in's copy"
                                                           : damage == Damage::cutShort ? "gave back"
                                                                                        : "taken back"))
                                << m.errorMessage().value_or("");
                            // The status names what came back: the folder itself, a list, or
                            // audio files only; only a folder made anew says so (the one moved
                            // away is still there).
                            if (damage == Damage::missing) {
                                EXPECT_EQ(m.statusMessage(), part.empty() ? "Sample folder re-created"
                                                             : list       ? "Library file restored"
                                                                          : "Audio files restored");
                            }
                            EXPECT_EQ(contains(m.errorMessage(), "The sample folder \"~/"),
                                      part.empty() && damage == Damage::missing)
                                << m.errorMessage().value_or("");
                        }
                        if (restart == 0 && list && damage == Damage::missing &&
                            (copy == Copy::missing || copy == Copy::notAFile) && !littleRoom) {
                            EXPECT_TRUE(contains(m.errorMessage(),
                                                 "\" was not found in the library folder or "
                                                 "the plug-in's copy"))
                                << m.errorMessage().value_or("");
                        }
                        // A copy cut short is found, and gives back its whole records.
                        if (restart == 0 && damage == Damage::missing && copy == Copy::cutShort &&
                            !littleRoom) {
                            EXPECT_EQ(m.statusMessage(), "Library file restored");
                            EXPECT_TRUE(contains(m.errorMessage(),
                                                 "The plug-in's copy of it was found, though "
                                                 "cut short or damaged, and was taken back"))
                                << m.errorMessage().value_or("");
                            if (part == "library.json") {
                                EXPECT_EQ(m.samples().size(), 1u);
                            } else {
                                std::size_t edited = 0;
                                for (const auto& sample : {first, second})
                                    edited += m.displaySamples({sample})[0].edit.startTime == 0.25 ? 1 : 0;
                                EXPECT_EQ(edited, 1u);
                            }
                        }
                        // A list cut short whose copy cannot be read shows its whole records and waits
                        // for the copy, which may hold the rest: neither is written.
                        if (damage == Damage::cutShort && copy == Copy::unreadable && !littleRoom) {
                            EXPECT_EQ(m.statusMessage(), "Plug-in's copy cannot be read");
                            EXPECT_TRUE(contains(m.errorMessage(), "is damaged or cut short"))
                                << m.errorMessage().value_or("");
                            EXPECT_EQ(vt::readWholeFile(damaged), damagedBytes);
                            EXPECT_FALSE(keptAside(damaged, damagedBytes));
                        }
                        if (restart == 0 && list && lost && copy == Copy::readable && littleRoom) {
                            EXPECT_EQ(m.statusMessage(), "Library file not taken back");
                            EXPECT_TRUE(contains(m.errorMessage(),
                                                 "The plug-in's copy of it was found but could "
                                                 "not be copied back"))
                                << m.errorMessage().value_or("");
                            EXPECT_TRUE(contains(m.errorMessage(), "of free space in the library folder"));
                            // The system's own reason, not a stand-in.
                            EXPECT_TRUE(contains(m.errorMessage(), std::strerror(EFBIG)))
                                << m.errorMessage().value_or("");
                            EXPECT_FALSE(contains(m.errorMessage(), paths.home.string()))
                                << "paths are shown from the home folder: " << m.errorMessage().value_or("");
                        }
                        if (restart == 0 && list && lost && copy == Copy::unreadable) {
                            EXPECT_EQ(m.statusMessage(), "Plug-in's copy cannot be read");
                            EXPECT_TRUE(contains(m.errorMessage(), "is there but cannot be read"))
                                << m.errorMessage().value_or("");
                        }
                        if (restart == 0 && !list && damage == Damage::missing && copy == Copy::readable &&
                            littleRoom) {
                            EXPECT_TRUE(contains(m.errorMessage(), "could not be copied back"))
                                << m.errorMessage().value_or("");
                            // The files are named, not the absolute paths of both folders.
                            EXPECT_FALSE(contains(m.errorMessage(), mirror.string()))
                                << m.errorMessage().value_or("");
                        }
                        // What is held in the plug-in's copy only is not given up to a folder
                        // change: it is refused, and says why.
                        const auto& kept = *BridgeViewModelProbe(m).cache;
                        const bool held = kept.isHeld(BridgeSampleCache::manifestFileName) ||
                                          kept.isHeld(BridgeSampleCache::metadataFileName) ||
                                          kept.isTakingBackAudio();
                        // Among them at least: a lost list whose copy cannot be read or taken back.
                        EXPECT_TRUE(held ||
                                    !(list && lost &&
                                      (copy == Copy::unreadable || (copy == Copy::readable && littleRoom))));
                        if (restart == 1 && held) {
                            m.setErrorMessage(std::nullopt);
                            chooser->answer = folder / "elsewhere";
                            awaitVoid(m.chooseSampleFolder());
                            EXPECT_EQ(m.statusMessage(), "Folder change failed");
                            EXPECT_TRUE(contains(m.errorMessage(), "start again"))
                                << m.errorMessage().value_or("");
                            EXPECT_EQ(m.cacheURL(), libraryRoot());
                        }
                        model.reset();
                    }
                    // The copy lost nothing, and a list the start could not take back was not
                    // written with less (a file of nothing but "[]" or "{}" only where no copy
                    // of it was there to keep).
                    permitEverything(copyOfIt);
                    permitEverything(damaged);
                    everythingIsThere(mirror, mirrorFiles, copyKept ? std::nullopt : std::optional(part));
                    if (list && copyKept && lost) {
                        const auto now = vt::readWholeFile(damaged);
                        EXPECT_TRUE(!now || now == libraryFiles.at(part) || now == damagedBytes)
                            << now.value_or("");
                    }
                    if (takenBack)
                        everythingIsThere(libraryRoot(), libraryFiles);

                    // Room made, the next start takes back what the copy holds.
                    freeSpace = nullptr;
                    if (littleRoom && copy == Copy::readable && (damage == Damage::missing || list)) {
                        auto& m = start();
                        settleWrites();
                        everythingIsShown(m);
                        everythingIsThere(libraryRoot(), libraryFiles);
                        model.reset();
                    }
                    // The copy's permissions mended: it gives back what the cut left out.
                    if (damage == Damage::cutShort && copy == Copy::unreadable && !littleRoom) {
                        auto& m = start();
                        settleWrites();
                        everythingIsShown(m);
                        everythingIsThere(mirror, mirrorFiles);
                        model.reset();
                    }
                    // Put back: everything is shown, in the library folder and the copy.
                    restoreTree(savedLibrary / part, damaged);
                    auto& m = start();
                    settleWrites();
                    everythingIsShown(m);
                    everythingIsThere(libraryRoot(), libraryFiles);
                    everythingIsThere(mirror, mirrorFiles);
                    model.reset();
                }

    // A read-only library folder lacking "library.json": the copy cannot be copied back, and the
    // alert says what the user must do, naming the folder from the home folder.
    restoreTree(savedLibrary, libraryRoot());
    restoreTree(savedMirror, mirror);
    fs::remove(libraryRoot() / "library.json");
    fs::permissions(libraryRoot(), fs::perms::owner_read | fs::perms::owner_exec);
    {
        PermissionsHold asAUser;
        auto& m = start();
        settleWrites();
        EXPECT_EQ(m.statusMessage(), "Library file not taken back");
        EXPECT_TRUE(contains(m.errorMessage(), "could not be copied back into \"~/Music/Vellumtide\": " +
                                                   std::string(std::strerror(EACCES)) +
                                                   ". Make the library folder writable, then start "
                                                   "again to take it back."))
            << m.errorMessage().value_or("");
        EXPECT_FALSE(contains(m.errorMessage(), paths.home.string())) << m.errorMessage().value_or("");
        model.reset();
    }
    fs::permissions(libraryRoot(), fs::perms::owner_all);

    // The copy's marker damaged (a folder in its place, garbage): said once, and the copy, whose
    // lists and files are this folder's, still gives back a lost list; nothing is kept aside.
    for (const bool asFolder : {true, false}) {
        SCOPED_TRACE(asFolder ? "the marker a folder" : "the marker garbage");
        restoreTree(savedLibrary, libraryRoot());
        restoreTree(savedMirror, mirror);
        const fs::path marker = mirror / std::string(BridgeSampleCache::mirrorMarkerFileName);
        fs::remove_all(marker);
        if (asFolder)
            fs::create_directories(marker / "inside");
        else
            writeFile(marker, std::string("\x01\x02 not a folder", 16));
        fs::remove(libraryRoot() / "library.json");
        for (int restart = 0; restart < 2; ++restart) {
            auto& m = start();
            settleWrites();
            everythingIsShown(m);
            EXPECT_EQ(contains(m.errorMessage(), "was damaged"), restart == 0)
                << m.errorMessage().value_or("");
            if (restart == 0) {
                EXPECT_EQ(m.statusMessage(), "Library file restored");
            }
            model.reset();
        }
        everythingIsThere(libraryRoot(), libraryFiles);
        everythingIsThere(mirror, mirrorFiles);
        EXPECT_EQ(filesBelow(mirror).size(), mirrorFiles.size()); // no list kept aside
    }

    // A chosen folder on a drive that is not connected (its parent missing, or an empty mount
    // point; or the chosen folder is itself a mount point of the mount table, empty): nothing is
    // created, taken back or written, the copy stays as it is, and the window says so. With the
    // drive back, everything is there.
    const fs::path drive = folder / "drive";
    saveFolderChoice(drive / "Vellumtide");
    restoreTree(savedMirror, mirror);
    writeFile(paths.mountTable, "# <file system> <mount point> <type> <options> <dump> <pass>\n"
                                "UUID=0a1b2c3d / ext4 errors=remount-ro 0 1\n"
                                "LABEL=Samples\t" +
                                    (drive / "Vellumtide").string() + " ext4 defaults,nofail 0 2\n");
    enum class Drive { noParent, emptyParent, emptyMountPoint };
    for (const Drive absent : {Drive::noParent, Drive::emptyParent, Drive::emptyMountPoint}) {
        const bool mountPoint = absent != Drive::noParent;
        SCOPED_TRACE(absent == Drive::noParent      ? "no parent folder"
                     : absent == Drive::emptyParent ? "an empty mount point"
                                                    : "the folder itself an empty mount point");
        fs::remove_all(drive);
        if (mountPoint)
            fs::create_directories(absent == Drive::emptyMountPoint ? drive / "Vellumtide" : drive);
        for (int restart = 0; restart < 2; ++restart) {
            auto& m = start();
            settleWrites();
            EXPECT_EQ(m.statusMessage(), "Sample folder not found");
            EXPECT_TRUE(contains(m.errorMessage(), "The sample folder \"" + (drive / "Vellumtide").string() +
                                                       "\" cannot be found"))
                << m.errorMessage().value_or("");
            EXPECT_TRUE(m.samples().empty());
            model.reset();
        }
        EXPECT_EQ(fs::exists(drive), mountPoint);
        EXPECT_TRUE(!mountPoint ||
                    fs::is_empty(absent == Drive::emptyMountPoint ? drive / "Vellumtide" : drive));
        EXPECT_TRUE(filesBelow(mirror) == mirrorFiles);
    }
    // The user follows the advice and chooses another folder: the copy, maybe the last one of that
    // library, keeps every file, its lists are kept beside them, and the window says where.
    std::map<fs::path, std::string> mirrorAudio = mirrorFiles;
    mirrorAudio.erase("library.json");
    mirrorAudio.erase("bridge-metadata.json");
    {
        auto& m = start();
        settleWrites();
        m.setErrorMessage(std::nullopt);
        chooser->answer = folder / "elsewhere";
        awaitVoid(m.chooseSampleFolder()); // nothing to copy: nothing is asked
        settleWrites();
        EXPECT_EQ(m.cacheURL(), folder / "elsewhere");
        EXPECT_TRUE(contains(m.errorMessage(), "library.of-another-folder-"))
            << m.errorMessage().value_or("");
        // The copy was the default folder's (the drive's library had never been opened here).
        EXPECT_TRUE(contains(
            m.errorMessage(),
            "choose \"" +
                BridgeSampleCache::abbreviatedPath(BridgeSampleCache::defaultRootURL(paths), paths) + "\""))
            << m.errorMessage().value_or("");
        everythingIsThere(mirror, mirrorAudio);
        model.reset();
    }
    // The drive back, the folder chosen again: everything is there, in the window and the copy.
    restoreTree(savedLibrary, drive / "Vellumtide");
    auto& m = start();
    settleWrites();
    chooser->answer = drive / "Vellumtide";
    auto choosing = m.chooseSampleFolder();
    ASSERT_TRUE(turnLoopUntil([&] { return !alerts->pending.empty(); }, patience));
    alerts->answer(1);
    awaitVoid(std::move(choosing));
    settleWrites();
    everythingIsShown(m);
    everythingIsThere(mirror, mirrorFiles);

    // A home folder restored under another path, its library folder lost: the copy names the
    // library folder from the home folder, so it is still this folder's and everything comes back.
    model.reset();
    settings->remove(folderChoiceKey);
    restoreTree(savedMirror, mirror); // marked as the default folder's
    const fs::path movedRoot = folder / "moved";
    fs::create_directories(movedRoot);
    fs::rename(paths.home, movedRoot / "home");
    paths = Paths::underRoot(movedRoot);
    fs::remove_all(libraryRoot());
    auto& moved = start();
    settleWrites();
    everythingIsShown(moved);
    everythingIsThere(libraryRoot(), libraryFiles);
}

TEST_F(ControllerTest, AFileTheMirrorCannotTakeIsNamedAndTheOthersAreMirrored) {
    auto blocked = makeSample("blocked", 100), other = makeSample("other", 90),
         edited = makeSample("edited", 80);
    seedLibrary({blocked, other, edited});
    const fs::path mirrorSamples = paths.home / BridgeSampleCache::mirrorRelativePath / "Samples";
    fs::create_directories(mirrorSamples / blocked.fileName / "in-the-way");
    // The plug-in's copy has 1000 bytes free (for the edit below).
    freeSpace = [mirror = mirrorSamples.parent_path()](const fs::path& place) {
        return place.string().starts_with(mirror.string()) ? std::optional<std::uint64_t>(1000)
                                                           : std::nullopt;
    };

    auto& m = start();
    settleWrites();
    EXPECT_EQ(m.statusMessage(), "Plug-in library incomplete");
    EXPECT_TRUE(contains(m.errorMessage(), blocked.fileName)) << m.errorMessage().value_or("");
    EXPECT_TRUE(fs::exists(mirrorSamples / other.fileName));

    // Deleting another sample still works; the alert names the file the mirror lacks.
    m.setErrorMessage(std::nullopt);
    m.deleteSample(m.displaySamples({other})[0]);
    settleWrites();
    EXPECT_EQ(m.statusMessage(), "Deleted other");
    EXPECT_TRUE(probe(m).sampleMetadata.at(other.id).isDeleted);
    EXPECT_TRUE(contains(m.errorMessage(), blocked.fileName));

    // An edit whose render the plug-in's copy cannot take (once the render is made, no file may
    // grow past 64 KiB): the copy never pairs the new edit
    // with the old edit's render, the window says what the copy lacks and the space missing, and
    // a later pass completes it.
    fs::remove_all(mirrorSamples / blocked.fileName);
    const fs::path mirror = mirrorSamples.parent_path();
    BridgeSampleEdit early, late;
    early.startTime = 0.06;
    late.startTime = 0.3;
    audio.renderedSeconds = 0.06;
    ASSERT_TRUE(await(m.applyEdit(early, m.displaySamples({edited})[0])));
    settleWrites();
    const fs::path render = probe(m).cache->editedSampleURL(edited);
    const fs::path copyOfRender = probe(m).cache->mirroredEditedSampleURL(edited);
    ASSERT_EQ(vt::readWholeFile(copyOfRender), vt::readWholeFile(render));
    while (m.errorMessage())
        m.setErrorMessage(std::nullopt);
    audio.renderedSeconds = 4; // 128 KB
    std::optional<FileSizeLimit> fullDisk;
    audio.afterRender = [&] { fullDisk.emplace(64u << 10); };
    EXPECT_TRUE(await(m.applyEdit(late, m.displaySamples({edited})[0])));
    settleWrites();
    const auto copiedOverlay = vt::json::parse(*vt::readWholeFile(mirror / "bridge-metadata.json"));
    EXPECT_DOUBLE_EQ(copiedOverlay[edited.id.string()]["edit"]["startTime"].get<double>(), 0.3);
    EXPECT_FALSE(fs::exists(copyOfRender)) << "the copy keeps the render of the earlier edit";
    EXPECT_EQ(m.statusMessage(), "Plug-in library incomplete");
    EXPECT_TRUE(contains(m.errorMessage(), edited.id.string() + ".wav")) << m.errorMessage().value_or("");
    EXPECT_TRUE(contains(m.errorMessage(), "more free space")) << m.errorMessage().value_or("");
    fullDisk.reset();
    audio.afterRender = nullptr;
    freeSpace = nullptr;
    model.reset();
    start();
    settleWrites();
    EXPECT_EQ(vt::readWholeFile(copyOfRender), vt::readWholeFile(render));
    EXPECT_GT(fs::file_size(render), 64u << 10); // the render the full disk kept out
}

// "Copy Existing" is all or nothing: a file it cannot copy, or a folder without room for the
// library, ends the change with the reason and switches nothing; a folder holding a library of its
// own keeps its lists beside the copied ones.
TEST_F(ControllerTest, CopyExistingSwitchesOnlyWhenEverythingIsCopiedAndKeepsTheTargetsLists) {
    auto blocked = makeSample("blocked", 100), other = makeSample("other", 90);
    seedLibrary({blocked, other});
    BridgeViewModel* m = &start();
    settle();
    settleWrites();
    const auto mirror = paths.home / BridgeSampleCache::mirrorRelativePath;
    const std::string mirroredList = readWholeFile(mirror / "library.json").value_or("");
    const fs::path target = folder / "copied";
    auto copyInto = [&](const fs::path& place) {
        chooser->answer = place;
        auto choosing = m->chooseSampleFolder();
        ASSERT_TRUE(turnLoopUntil([&] { return !alerts->pending.empty(); }, patience));
        alerts->answer(0);
        awaitVoid(std::move(choosing));
        settleWrites();
    };
    auto nothingSwitched = [&](const std::string& named) {
        EXPECT_EQ(m->cacheURL(), libraryRoot());
        EXPECT_EQ(m->statusMessage(), "Folder change failed");
        EXPECT_TRUE(contains(m->errorMessage(), named)) << m->errorMessage().value_or("");
        EXPECT_FALSE(settings->value("VellumtideBridge.sampleFolderPath"));
        EXPECT_EQ(readWholeFile(mirror / "library.json"), mirroredList);
        EXPECT_FALSE(fs::exists(target / "library.json"));
        m->setErrorMessage(std::nullopt);
    };

    fs::create_directories(target / "Samples" / blocked.fileName / "in-the-way");
    copyInto(target);
    nothingSwitched(blocked.fileName);

    fs::remove_all(target / "Samples" / blocked.fileName);
    freeSpace = [](const fs::path&) -> std::optional<std::uint64_t> { return 10; };
    model.reset();
    m = &start();
    settleWrites();
    copyInto(target);
    nothingSwitched("needs");
    copyInto(folder / "tiny");
    nothingSwitched("needs");
    EXPECT_FALSE(fs::exists(folder / "tiny")) << "a failed change leaves no folder behind";

    // The target holds a library of its own: its lists are kept beside the copied ones.
    freeSpace = nullptr;
    model.reset();
    m = &start();
    settleWrites();
    auto own = makeSample("own", 80);
    const BridgeSampleCache targetLibrary(paths, target);
    targetLibrary.saveManifest({own});
    targetLibrary.saveLocalMetadata({});
    const std::string ownList = readWholeFile(target / "library.json").value_or("");
    copyInto(target);
    EXPECT_EQ(m->cacheURL(), target);
    EXPECT_EQ(m->statusMessage(), "Folder changed and copied");
    EXPECT_TRUE(contains(m->errorMessage(), "library.before-copy-")) << m->errorMessage().value_or("");
    std::size_t keptOwn = 0;
    for (const auto& entry : fs::directory_iterator(target))
        keptOwn += entry.path().filename().string().starts_with("library.before-copy-") &&
                   readWholeFile(entry.path()) == ownList;
    EXPECT_EQ(keptOwn, 1u);
    EXPECT_EQ(m->samples().size(), 2u);
    EXPECT_TRUE(fs::exists(libraryRoot() / "Samples" / blocked.fileName)); // the old folder keeps it
}

TEST_F(ControllerTest, AnAnalysisThatCannotBeSavedIsNotReportedAsUpdated) {
    auto take = makeSample("take", 100);
    seedLibrary({take});
    audio.result.bpm = 120;
    audio.result.bpmConfidence = 0.9;
    auto& m = start();
    settle();
    blockFile(probe(m).cache->metadataURL());
    // Another result: the writer skips a state it has written already.
    audio.result.bpm = 128;

    awaitVoid(m.analyzeSamplesIfNeeded({take}, {take.id}, false));
    settleWrites();
    EXPECT_EQ(m.statusMessage(), "Analysis could not be saved");
    // What was not saved, and where, from the home folder.
    EXPECT_TRUE(contains(m.errorMessage(), "The analysis of 1 sample was not saved. Could not save "
                                           "\"bridge-metadata.json\" in \"~/Music/Vellumtide\""))
        << m.errorMessage().value_or("");
}

TEST_F(ControllerTest, AChopRunWhoseOverlayCannotBeSavedLeavesNoChopFilesBehind) {
    auto take = makeSample("take", 100);
    seedLibrary({take});
    auto& m = start();
    settle();
    audio.chopsToFind = {makeChop(0, 0, 1)};
    awaitVoid(m.autoChop(m.samples()[0], 0.5));
    const auto earlier = probe(m).sampleMetadata.at(take.id).chops;
    ASSERT_EQ(earlier.size(), 1u);
    const fs::path earlierFile = probe(m).cache->chopSampleURL(take, earlier[0]);

    blockFile(probe(m).cache->metadataURL());
    audio.chopsToFind = {makeChop(0, 0, 0.5), makeChop(1, 0.5, 1.5)};
    awaitVoid(m.autoChop(m.samples()[0], 0.5));
    EXPECT_EQ(m.statusMessage(), "Metadata save failed");
    EXPECT_TRUE(m.errorMessage());
    // The overlay on disk names the earlier chop: it stays, in memory and as a file; the new
    // files are gone.
    EXPECT_EQ(probe(m).sampleMetadata.at(take.id).chops, earlier);
    EXPECT_EQ(m.samples()[0].chops, earlier);
    std::vector<std::string> chopFiles;
    for (const auto& entry : fs::directory_iterator(libraryRoot() / "Chops"))
        chopFiles.push_back(entry.path().filename().string());
    EXPECT_EQ(chopFiles, std::vector<std::string>{earlierFile.filename().string()});
}

// An edit or a deletion whose save fails (a full disk) leaves nothing behind: the entry in memory,
// the sample's files and the overlay the next save writes stay as before. A render no overlay
// entry names stays at the next start (its entry may be in a lost file that comes back), as do
// renders that are named and a user's own files.
TEST_F(ControllerTest, AFailedEditLeavesNothingBehindAndRendersNoEntryNamesStay) {
    auto take = makeSample("take", 100);
    auto kept = makeSample("kept", 200);
    seedLibrary({take, kept});
    auto& m = start();
    settle();
    BridgeSampleEdit edit;
    edit.startTime = 0.25;
    ASSERT_TRUE(await(m.applyEdit(edit, m.displaySamples({kept})[0])));
    const fs::path keptRender = probe(m).cache->editedSampleURL(kept);
    const auto keptBytes = vt::readWholeFile(keptRender);
    ASSERT_TRUE(keptBytes);
    const auto overlay = vt::readWholeFile(probe(m).cache->metadataURL());
    blockFile(probe(m).cache->metadataURL());
    EXPECT_FALSE(await(m.applyEdit(edit, m.displaySamples({take})[0])));
    EXPECT_EQ(m.statusMessage(), "Metadata save failed");
    EXPECT_FALSE(fs::exists(probe(m).cache->editedSampleURL(take)));
    BridgeSampleEdit again = edit;
    again.startTime = 0.5;
    audio.renderedSeconds = 0.5;
    EXPECT_FALSE(await(m.applyEdit(again, m.displaySamples({kept})[0])));
    EXPECT_EQ(probe(m).sampleMetadata[kept.id].edit, edit);
    EXPECT_TRUE(probe(m).sampleMetadata[take.id].edit.isNeutral());
    EXPECT_EQ(m.displaySamples({kept})[0].edit, edit);
    EXPECT_EQ(vt::readWholeFile(keptRender), keptBytes);
    for (const auto& file : fs::directory_iterator(libraryRoot() / "Edited"))
        EXPECT_EQ(file.path(), keptRender) << "left behind";
    // A deletion that cannot be saved keeps the sample whole.
    m.deleteSample(m.displaySamples({kept})[0]);
    settleWrites();
    EXPECT_EQ(m.statusMessage(), "Delete failed");
    EXPECT_FALSE(probe(m).sampleMetadata[kept.id].isDeleted);
    EXPECT_EQ(vt::readWholeFile(keptRender), keptBytes);
    EXPECT_TRUE(fs::exists(*probe(m).cache->sampleURL(kept)));

    // The next save that succeeds stores the overlay as it was.
    fs::remove_all(probe(m).cache->metadataURL());
    m.renameSample(m.displaySamples({take})[0], "Take");
    settleWrites();
    const auto stored = probe(m).cache->loadLocalMetadata();
    EXPECT_EQ(stored.at(kept.id).edit, edit);
    EXPECT_TRUE(stored.at(take.id).edit.isNeutral());

    fs::remove_all(probe(m).cache->metadataURL());
    writeFile(probe(m).cache->metadataURL(), *overlay);
    const std::string stray = vt::Uuid::random().string();
    const std::vector<fs::path> unnamed = {libraryRoot() / "Edited" / (stray + ".wav"),
                                           libraryRoot() / "Chops" /
                                               (kept.id.string() + "-chop-" + stray + ".wav")};
    const std::vector<fs::path> others = {libraryRoot() / "Edited" / "mine.wav",
                                          libraryRoot() / "Edited" / (vt::Uuid::random().string() + ".aif"),
                                          libraryRoot() / "Chops" / (stray + "-chop-mine.wav")};
    for (const auto& file : unnamed)
        writeFile(file, "render");
    for (const auto& file : others)
        writeFile(file, "mine");
    model.reset();
    start();
    settle();
    for (const auto& file : unnamed)
        EXPECT_TRUE(fs::exists(file)) << file;
    for (const auto& file : others)
        EXPECT_TRUE(fs::exists(file)) << file;
    EXPECT_TRUE(fs::exists(keptRender));
}

// A start or fade of 1 ms or less is stored as none: the render, and the edit the window holds,
// are those of the edit as the next start reads it back, not the edit as the sheet gave it.
TEST_F(ControllerTest, AnEditAtTheMillisecondEdgeIsRenderedAsItIsStored) {
    auto kick = makeSample("kick", 100);
    kick.duration = 1.0;
    seedLibrary({kick});
    writeWav(libraryRoot() / "Samples" / kick.fileName, 44100, {sineWave(60, 44100, 44100, 0.9)});
    realAudio = BridgeAudioServices::standard();
    auto& m = start();
    settle();
    BridgeSampleEdit atTheEdge, belowWithFade, fadeBelow;
    atTheEdge.startTime = 0.001;
    atTheEdge.normalize = true;
    belowWithFade.startTime = 0.0005;
    belowWithFade.fadeOut = 0.25;
    fadeBelow.startTime = 0.25;
    fadeBelow.fadeIn = 0.0008;
    for (const auto& edit : {atTheEdge, belowWithFade, fadeBelow}) {
        SCOPED_TRACE(edit.toJson().dump());
        ASSERT_TRUE(await(m.applyEdit(edit, m.displaySamples({kick})[0])));
        settleWrites();
        const BridgeSampleEdit reloaded = probe(m).cache->loadLocalMetadata().at(kick.id).edit;
        EXPECT_EQ(probe(m).sampleMetadata.at(kick.id).edit, reloaded);
        EXPECT_EQ(m.displaySamples({kick})[0].edit, reloaded);
        const auto reference = folder / "reference.wav";
        BridgeSampleRenderer::renderSynchronously(*probe(m).cache->sampleURL(kick), reference, reloaded);
        const auto rendered = readAudioFile(probe(m).cache->editedSampleURL(kick)).channels;
        EXPECT_EQ(rendered.front().size(), readAudioFile(reference).channels.front().size());
        EXPECT_TRUE(rendered == readAudioFile(reference).channels);
    }
}

// An analysis started on one folder finishes after the user switched to another: its result
// belongs to the old folder and never reaches the new folder's overlay.
TEST_F(ControllerTest, AnAnalysisOfTheOldFolderIsDroppedAfterAFolderChange) {
    auto take = makeSample("take", 100);
    seedLibrary({take});
    audio.analysisGate = Completion<bool>();
    audio.result.bpm = 99;
    audio.result.bpmConfidence = 0.9;
    auto& m = start();
    ASSERT_TRUE(turnLoopUntil([&] { return m.analyzingSampleIDs().count(take.id) > 0; }, patience));

    chooser->answer = folder / "copied";
    auto choosing = m.chooseSampleFolder();
    ASSERT_TRUE(turnLoopUntil([&] { return !alerts->pending.empty(); }, patience));
    alerts->answer(0);
    awaitVoid(std::move(choosing));
    ASSERT_EQ(m.cacheURL(), folder / "copied");

    audio.analysisGate->resolve(true);
    ASSERT_TRUE(turnLoopUntil([&] { return m.analyzingSampleIDs().empty(); }, patience));
    settle();
    EXPECT_FALSE(probe(m).sampleMetadata.count(take.id));
    EXPECT_FALSE(BridgeSampleCache(paths, folder / "copied").loadLocalMetadata().count(take.id));
}

} // namespace
} // namespace vt::test
