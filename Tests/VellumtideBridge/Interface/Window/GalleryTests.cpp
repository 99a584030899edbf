// Renders the main views into PNG files (the build folder's "gallery") for a look by eye, and
// checks that each rendering is whole.

#include "Platform/Core/AtomicFile.h"
#include "Platform/UI/Glyphs.h"
#include "Platform/UI/Widgets.h"
#include "Tests/VellumtideBridge/Controller/BridgeViewModelProbe.h"
#include "Tests/VellumtideBridge/Interface/Window/WindowFixture.h"
#include "VellumtideBridge/Sources/Interface/Sheets/BridgeAlertPanel.h"
#include "VellumtideBridge/Sources/Interface/Sidebar/BridgeSidebar.h"

#include <QAbstractScrollArea>
#include <QDir>
#include <QLabel>
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <regex>

namespace vt::test {
namespace {

class Gallery : public WindowTest {
protected:
    // Pending UI work is settled first, so the grab shows the final layout. The size check makes
    // sure the capture covers the whole window at the device pixel ratio: an 860x560 window at
    // ratio 2 must give a 1720x1120 image. Failures carry the picture's name, so a broken capture
    // can be told apart from the others.
    void save(const QString& name) {
        settleUI();
        const QImage image = window->grab().toImage();
        EXPECT_EQ(image.size(), window->size() * image.devicePixelRatio()) << name.toStdString();
        // mkpath creates the folder and any missing parents, and also succeeds when the folder is
        // already there, so each save can call it again.
        QDir().mkpath(VT_GALLERY_DIR);
        EXPECT_TRUE(image.save(QStringLiteral(VT_GALLERY_DIR "/%1.png").arg(name))) << name.toStdString();
    }
    // A fixed five-sample library. Each sample gets the same eight peaks. The second argument to
    // makeSample drops by 3600 per sample already pushed: 1'700'000'000 for Kick Room,
    // 1'699'996'400 for Snare Crack, and so on. Only the second sample ("Snare Crack") is a
    // favourite, so the favourites filter shows exactly one row.
    std::vector<SampleItem> library() {
        std::vector<SampleItem> samples;
        for (const char* title : {"Kick Room", "Snare Crack", "Vox Chop", "Rhodes Loop 92", "Field Rain"}) {
            SampleItem sample = makeSample(title, 1'700'000'000.0 - double(samples.size()) * 3600);
            sample.peaks = {0.1f, 0.6f, 0.9f, 0.4f, 0.7f, 0.3f, 0.2f, 0.5f};
            sample.isFavorite = samples.size() == 1;
            samples.push_back(sample);
        }
        return samples;
    }
};

// The captures come in three phases. The first two runs of the controller both end with a
// window.reset() and model.reset(): an empty library, then a seeded library with two phones. The
// third run starts over a missing sample folder.
TEST_F(Gallery, MainViews) {
    // Marking the companion-app onboarding as already done keeps its delayed sheet from opening by
    // itself over these captures. Picture 03 opens that sheet by hand.
    settings->setValue(BridgeMainWindow::companionAppOnboardingKey, true);
    openWindow();
    save("01-empty-library");

    model->setErrorMessage("That sample is not in the Bridge library yet.");
    save("02-error-alert");
    // The error text is cleared before the next capture, so the alert does not sit over the
    // companion sheet.
    model->setErrorMessage(std::nullopt);

    window->setShowingCompanionApp(true);
    save("03-companion-app-sheet");
    window->setShowingCompanionApp(false);
    // Both the window and the model are dropped, so start() below builds a new controller that
    // reads the seeded library.
    window.reset();
    model.reset();

    seedLibrary(library());
    start();
    const VellumtideDevice studio = makeDevice("Studio iPhone", "S1");
    // A token stored under "S1" makes the Studio phone count as paired. "K1" has no token, so the
    // Kitchen phone shows as not paired.
    probe(*model).pairingStore.setToken("S1", "token");
    showDevices({studio, makeDevice("Kitchen iPhone", "K1")});
    model->setIsBrowsing(true);
    model->setStatusMessage("Synced 5 samples");
    model->setWatchMessage("Waiting for iPhone");
    openWindow();
    window->sidebar()->setShowingAdvanced(true);
    save("04-library-with-phone");

    model->toggleFavoriteFilter();
    save("05-favourites-filter");
    // The copy also ensures the loop does not walk a list that is replaced under it. After the
    // loop no sample is a favourite, so picture 06 shows the filter's empty panel.
    const std::vector<SampleItem> shown = model->samples(); // each toggle republishes the list
    for (const SampleItem& sample : shown)
        if (sample.isFavorite)
            model->toggleFavorite(sample);
    save("06-no-favourites");
    // The filter is turned off again, so the later pictures show the full list.
    model->toggleFavoriteFilter();

    window->confirmDeviceUnlink(studio);
    save("07-unlink-confirmation");
    // Cancel closes the confirmation and keeps the Studio token, so the pairing sheet below opens
    // over an unchanged sidebar.
    findButton(window->unlinkConfirmation(), "Cancel")->click();

    // The request names a device built with the same name and id as studio.
    model->setPairingRequest(BridgePairingRequest(makeDevice("Studio iPhone", "S1"), "S1", "Studio iPhone",
                                                  "Found on the local network"));
    save("08-pairing-sheet");
    model->setPairingRequest(std::nullopt);

    // The resize goes to the window's smallest allowed size, so picture 09 shows the tightest
    // layout.
    window->resize(BridgeMainWindow::minimumWindowSize);
    save("09-minimum-size");

    // The sample folder on a drive that is not connected: its alert, then the window behind it.
    window.reset();
    model.reset();
    // The saved choice points under paths.home/"drive", which is not created here. The next start
    // therefore finds no sample folder.
    saveFolderChoice(paths.home / "drive" / "Vellumtide");
    start();
    showDevices({studio});
    openWindow();
    // The numbering jumps from 09 to 13 because pictures 10 to 12 are saved by the sizing test
    // below.
    save("13-sample-folder-not-found-alert");
    // Clearing the error text closes the alert. The window stays in its folder-not-found state,
    // which picture 14 records.
    model->setErrorMessage(std::nullopt);
    save("14-sample-folder-not-found");
}

// Every visible control lies inside its parent, and texts shown in full are not cut. Content that
// scrolls is exempt from its viewport's bounds, not from its own parent's; decorations that take no
// input (the favourites glow, which spreads past the header on purpose) are no controls.
void expectEveryControlFits(const QWidget* root, const QString& where) {
    // findChildren searches recursively, so every descendant is checked, not only direct children.
    // Three kinds of widget are skipped. Hidden widgets are judged with isVisibleTo(root), so the
    // check also works on a card that is not a window. Top-level windows are skipped because their
    // geometry is in screen coordinates. Widgets transparent to mouse events are skipped too.
    for (const QWidget* widget : root->findChildren<QWidget*>()) {
        const QWidget* parent = widget->parentWidget();
        if (!widget->isVisibleTo(root) || !parent || widget->isWindow() ||
            widget->testAttribute(Qt::WA_TransparentForMouseEvents))
            continue;
        const std::string name = where.toStdString() + ": " + widget->metaObject()->className() + " " +
                                 widget->objectName().toStdString();
        // When the grandparent is a scroll area, the parent is its viewport. Content inside a
        // viewport may extend past it and is scrolled into view, so containment is not checked
        // there. That content's own children are still checked against the content.
        if (!qobject_cast<const QAbstractScrollArea*>(parent->parentWidget())) {
            // geometry() is in parent coordinates and parent->rect() starts at 0,0, so this checks
            // that all four edges lie inside the parent.
            EXPECT_TRUE(parent->rect().contains(widget->geometry()))
                << name << " at " << widget->geometry().x() << "," << widget->geometry().y() << " "
                << widget->width() << "x" << widget->height() << " in " << parent->width() << "x"
                << parent->height();
        }
        // An elided label passes only when what it displays equals its full text, meaning nothing
        // was replaced by an ellipsis. For such a label this is the only text check.
        if (auto* elided = dynamic_cast<const ui::ElidedLabel*>(widget)) {
            EXPECT_EQ(elided->displayedText(), elided->text()) << name;
        } else if (auto* label = qobject_cast<const QLabel*>(widget); label && label->wordWrap()) {
            // A wrapping label must be at least as tall as heightForWidth needs at its current
            // width, otherwise its last lines are clipped.
            EXPECT_GE(label->height(), label->heightForWidth(label->width())) << name;
        } else if (label) {
            // A single-line label narrower than its size hint would cut its text.
            EXPECT_GE(label->width(), label->sizeHint().width())
                << name << " \"" << label->text().toStdString() << "\"";
        } else if (auto* button = qobject_cast<const QAbstractButton*>(widget);
                   button && !button->text().isEmpty()) {
            EXPECT_GE(button->width(), button->sizeHint().width())
                << name << " \"" << button->text().toStdString() << "\"";
        }
    }
}

// Every text the controller writes into the status card's lines, with a sample title, phone
// name and counts as they commonly are: the title line (statusMessage) and the detail line
// (watchMessage, which also carries background syncs' shortfalls).
const std::vector<std::string> statusTitles{
    // Discovery and the phone link.
    "Searching for Vellumtide", "No iPhone found", "Waiting", "Watch waiting for iPhone", "Ready",
    "Restarting discovery", "Browser failed", "Scanning LAN", "2 iPhones found", "1 iPhone found by LAN scan",
    "12 iPhones found by LAN scan", "Pair Studio iPhone", "Enter the 6-digit iPhone code",
    "Pairing Studio iPhone", "Pairing failed", "Paired Studio iPhone", "Pairing cancelled",
    "No saved pairing", "Unlinked Studio iPhone", "Syncing Studio iPhone", "Fetching library",
    "Downloading Kick Room", "Library is up to date", "Synced 12 new samples", "Synced 1 new sample",
    "Sync failed", "Could not save \"Kick Room\"", "Could not save 12 samples", "Manual address empty",
    "Manual address invalid", "Phone chops failed",
    // Library operations, previews, edits, chops and analysis.
    "Metadata save failed", "Renamed Kick Room", "Sample is busy", "Delete failed", "Deleted Kick Room",
    "Preview unavailable", "Chop preview unavailable", "Preview failed", "Previewing Kick Room",
    "Previewing Chop 12", "Editing Kick Room", "Sample not found", "Edit render failed", "Edited Kick Room",
    "Reset edit", "Finding transients in Kick Room", "Auto chop failed", "No clear transients found",
    "Made 1 chop", "Made 12 chops", "Analyzing Kick Room", "Analysis updated", "Analysis could not be saved",
    // The sample folder, and what start-up found.
    "Sync in progress", "Library is busy", "Sample folder unchanged", "Folder change failed",
    "Sample folder changed", "Folder changed and copied", "Some files not copied", "Sample folder not found",
    "Sample folder re-created", "Library file restored", "Library file not taken back",
    "Plug-in's copy cannot be read", "Sample list not found", "Saved changes not found",
    "Audio files restored", "Audio files not taken back", "Plug-in follows this folder",
    "Damaged library file set aside", "Plug-in library incomplete"};
// The detail-line texts. On the card, "Waiting for iPhone" shows as "Background sync on", which
// the sizing test below expects.
const std::vector<std::string> statusDetails{"Live sync starting",        "Background sync on",
                                             "Waiting for iPhone",        "Watch mode off",
                                             "Trusted sync on",           "Enter iPhone pair code",
                                             "Pair iPhone to sync",       "Receiving new sample",
                                             "Added 12 at 11:59 PM",      "Could not save \"Kick Room\"",
                                             "Could not save 12 samples", "Plug-in library incomplete"};

// The fixed starts of the texts the controller's sources hand to the status line (the first
// argument of setStatusMessage, reportFailure and the like, the status of the start-up alerts) or
// to the watch line: each begins one of the texts above, so none goes unchecked.
std::vector<std::pair<std::string, bool>> statusTextStartsInTheSources() {
    // This matches a call to any listed name, or a std::pair construction, right up to its opening
    // bracket. \b rejects names that merely end in these words, such as "padd(". Group 1 holds the
    // called name.
    static const std::regex call(R"(\b(setStatusMessage|reportFailure|setStatus|setDiscoveryStatus|add|)"
                                 R"(setWatchMessage|setWatchMessageIfChanged|std::pair)\()");
    // This matches a string literal right after "return {" or "summary = ", with escapes allowed
    // inside. Group 1 is the literal's content, still escaped. Each such literal is taken as a
    // status-line text.
    static const std::regex status(R"re((?:return \{|summary = )"((?:[^"\\]|\\.)*)")re");
    std::vector<std::pair<std::string, bool>> starts; // the text, and whether it is a watch text
    // directory_iterator does not recurse, so only files directly in the Controller folder are
    // scanned.
    const std::filesystem::path folder = VT_SOURCE_DIR "/VellumtideBridge/Sources/Controller";
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        // A file that cannot be read counts as empty and contributes nothing.
        const std::string code = vt::readWholeFile(entry.path()).value_or("");
        for (auto match = std::sregex_iterator(code.begin(), code.end(), call);
             match != std::sregex_iterator(); ++match) {
            // Only setWatchMessage and setWatchMessageIfChanged mark watch texts. Every other call
            // feeds the status line.
            const bool watch = (*match)[1].str().starts_with("setWatch");
            // The first argument: its literals that begin with a capital letter.
            int depth = 0;
            // The scan starts just after the "(". It stops at a comma or semicolon at depth 0, or
            // at a closing bracket at depth 0. depth counts nested ( and {. For example, in
            // reportFailure("Delete failed", error) only "Delete failed" is taken. In
            // setStatusMessage("Renamed " + title) the scan collects "Renamed ".
            for (std::size_t at = match->position() + match->length(); at < code.size(); ++at) {
                const char c = code[at];
                if (c == '"') {
                    std::string literal;
                    for (++at; at < code.size() && code[at] != '"'; ++at)
                        literal += code[at] == '\\' ? code[++at] : code[at];
                    // Empty literals are dropped, and so are literals starting with a lower-case
                    // letter, a digit or a space.
                    if (!literal.empty() && std::isupper(static_cast<unsigned char>(literal[0])))
                        starts.emplace_back(literal, watch);
                } else if (c == '(' || c == '{') {
                    ++depth;
                } else if ((c == ')' || c == '}') && depth-- == 0) {
                    break;
                } else if ((c == ',' || c == ';') && depth == 0) {
                    break;
                }
            }
        }
        // The second regex runs over the same file text, independently of the call scan.
        for (auto match = std::sregex_iterator(code.begin(), code.end(), status);
             match != std::sregex_iterator(); ++match)
            starts.emplace_back((*match)[1].str(), false);
    }
    return starts;
}

TEST_F(Gallery, EveryControlFitsAtTheMinimumAndDefaultSizesWithTheSheetsOpen) {
    settings->setValue(BridgeMainWindow::companionAppOnboardingKey, true);
    std::vector<SampleItem> samples = library();
    // Only the first sample gets two chops, and it is the one the edit sheet opens on below.
    samples[0].chops = {BridgeSampleChop{vt::Uuid::random(), 0, 0.0, 0.412, 0.8},
                        BridgeSampleChop{vt::Uuid::random(), 1, 0.412, 1.0, 0.6}};
    seedLibrary(samples);
    start();
    showDevices({makeDevice("Studio iPhone", "S1")});
    openWindow();
    // This is the size the window opened at, read before any resize.
    const QSize defaultSize = window->size();
    // The window is checked first at the minimum size, then at the default size.
    for (const auto& [size, label] :
         {std::pair{BridgeMainWindow::minimumWindowSize, QStringLiteral("minimum")},
          std::pair{defaultSize, QStringLiteral("default")}}) {
        window->resize(size);
        settleUI();
        // If the window refused the size, every check below would measure the wrong layout, so the
        // test stops here.
        ASSERT_EQ(window->size(), size);
        expectEveryControlFits(window.get(), label + " window");

        model->setEditingSample(model->samples().front());
        settleUI();
        ASSERT_TRUE(window->editSheet());
        expectEveryControlFits(window.get(), label + " with the edit sheet");
        save(QStringLiteral("10-edit-sheet-%1").arg(label));
        model->setEditingSample(std::nullopt);

        window->setShowingCompanionApp(true);
        settleUI();
        expectEveryControlFits(window.get(), label + " with the companion-app sheet");
        save(QStringLiteral("11-companion-app-sheet-%1").arg(label));
        window->setShowingCompanionApp(false);
        // After this settle the companion sheet is gone, so the next size starts from the plain
        // window.
        settleUI();
    }

    const auto starts = statusTextStartsInTheSources();
    // This lower bound catches a scan that finds almost nothing, for example after a regex or
    // folder change. Without it, the loop below would pass without checking anything.
    EXPECT_GT(starts.size(), 60u);
    for (const auto& [start, watch] : starts) {
        const auto& listed = watch ? statusDetails : statusTitles;
        // The match is by prefix: a source start such as "Renamed " is covered by the listed
        // "Renamed Kick Room".
        EXPECT_TRUE(std::any_of(listed.begin(), listed.end(),
                                [&](const std::string& text) { return text.starts_with(start); }))
            << "\"" << start << "\" is not among the " << (watch ? "watch" : "status") << " texts checked";
    }
    // The status card keeps its width: every status text shows whole on it, with the real fonts.
    const BridgeLiveStatusCard* card = window->sidebar()->liveStatusCard();
    // Each title is set in turn and the card alone is checked as the root. This catches text cut
    // inside the card even when the card fits the sidebar.
    for (const std::string& title : statusTitles) {
        model->setStatusMessage(title);
        settleUI();
        // (The idle texts name the watched phone instead.)
        ASSERT_EQ(card->title(), isIdleStatusText(title) ? QStringLiteral("Watching Studio iPhone")
                                                         : QString::fromStdString(title));
        expectEveryControlFits(card, QString::fromStdString(title));
    }
    for (const std::string& detail : statusDetails) {
        model->setWatchMessage(detail);
        settleUI();
        // "Waiting for iPhone" shows on the card as "Background sync on". Every other detail shows
        // as written.
        ASSERT_EQ(card->detail(), detail == "Waiting for iPhone" ? QStringLiteral("Background sync on")
                                                                 : QString::fromStdString(detail));
        expectEveryControlFits(card, QString::fromStdString(detail));
    }
    // Long ones, for a look by eye.
    model->setStatusMessage("Finding transients in Kick Room");
    // Picture 12 pairs a long title with a long detail, so the two lines are seen together at full
    // length.
    model->setWatchMessage("Could not save 12 samples");
    save("12-long-status-texts");
}

// A symbol missing from the catalogue would show as a question mark.
TEST(WindowSymbols, EverySymbolTheWindowDrawsIsInTheGlyphCatalogue) {
    // These names are passed to ui::hasGlyph one by one. The list must be kept in step with the
    // symbols the window draws.
    for (const char* symbol : {"xmark",
                               "iphone",
                               "iphone.and.arrow.forward",
                               "iphone.radiowaves.left.and.right",
                               "lock.open.fill",
                               "link.badge.minus",
                               "bolt.horizontal.circle.fill",
                               "lock.circle.fill",
                               "qrcode",
                               "gearshape.fill",
                               "slider.horizontal.3",
                               "chevron.down",
                               "chevron.right",
                               "book.closed.fill",
                               "arrow.up.right",
                               "folder",
                               "folder.badge.gearshape",
                               "arrow.up.forward.app",
                               "arrow.counterclockwise",
                               "doc.on.clipboard",
                               "network",
                               "arrow.clockwise",
                               "antenna.radiowaves.left.and.right",
                               "speaker.wave.2.fill",
                               "speaker.slash.fill",
                               "repeat.circle.fill",
                               "arrow.right.circle.fill",
                               "star",
                               "star.fill",
                               "tray.full",
                               "waveform.path.badge.plus"})
        EXPECT_TRUE(ui::hasGlyph(symbol)) << symbol;
}

} // namespace
} // namespace vt::test
