// The main window: error alert, sheets that follow the controller, first-start onboarding,
// browsing on show, size limits, unlink confirmation and the end of text editing on a click.

#include "Tests/VellumtideBridge/Controller/BridgeViewModelProbe.h"
#include "Tests/VellumtideBridge/Interface/Window/WindowFixture.h"
#include "VellumtideBridge/Sources/Interface/EditSheet/SampleEditSheet.h"
#include "VellumtideBridge/Sources/Interface/Samples/BridgeSamplesPane.h"
#include "VellumtideBridge/Sources/Interface/Sheets/BridgeAlertPanel.h"
#include "VellumtideBridge/Sources/Interface/Sheets/CompanionAppSheet.h"
#include "VellumtideBridge/Sources/Interface/Sidebar/BridgeSidebar.h"
#include "VellumtideBridge/Sources/Interface/Window/DismissTextEditingOnOutsideClick.h"

#include <QApplication>
#include <QLineEdit>
#include <QTest>

namespace vt::test {
namespace {

using namespace std::chrono_literals;

// The fixture adds nothing to WindowTest; the name only groups these tests.
class MainWindow : public WindowTest {};

// Counts the visible sheet overlays anywhere under the window. Each bool adds 0 or 1. The tests
// use it to check that a replaced alert or sheet does not stack a second overlay.
int overlayCount(const QWidget& window) {
    int count = 0;
    for (auto* overlay : window.findChildren<ui::SheetOverlay*>())
        count += overlay->isVisible();
    return count;
}

TEST_F(MainWindow, ErrorAlertFollowsChangesOfTheErrorTextOnly) {
    start();
    // This text is set before the window exists. Only a later change of the text raises the alert.
    model->setErrorMessage("Left over from before");
    openWindow();
    EXPECT_FALSE(window->isShowingError()) << "a text already set when the window shows raises nothing";

    model->setErrorMessage("The folder could not be read.");
    settleUI();
    ASSERT_TRUE(window->errorAlert());
    EXPECT_EQ(window->errorAlert()->title(), "Vellumtide Bridge");
    EXPECT_EQ(window->errorAlert()->message(), "The folder could not be read.");

    // Setting the same text again, then a new one, updates the open alert in place. It stays a
    // single overlay with the latest message.
    model->setErrorMessage("The folder could not be read.");
    model->setErrorMessage("Second failure");
    settleUI();
    EXPECT_EQ(overlayCount(*window), 1);
    EXPECT_EQ(window->errorAlert()->message(), "Second failure");

    // OK clears the error text in the model as well as closing the alert.
    click(findButton(window->errorAlert(), "OK"));
    settleUI();
    EXPECT_FALSE(model->errorMessage());
    EXPECT_FALSE(window->isShowingError());
    EXPECT_EQ(overlayCount(*window), 0);

    // After OK the text was cleared, so setting the earlier text again is a change and raises the
    // alert.
    model->setErrorMessage("Second failure");
    settleUI();
    ASSERT_TRUE(window->errorAlert()) << "after OK the same text raises the alert again";
    // Return works like the OK button.
    QTest::keyClick(window->errorAlert(), Qt::Key_Return);
    settleUI();
    EXPECT_FALSE(model->errorMessage());
}

// An alert about the user's work (here a damaged library file found at start) is read before a
// later one (discovery's), which waits; each is dismissed in turn. One set before the window
// shows (a start with the window hidden) is raised when it shows.
TEST_F(MainWindow, AnAlertAboutTheUsersWorkIsReadFirstAndEachIsDismissedInTurn) {
    seedLibrary({makeSample("take", 100)});
    // Broken JSON in the metadata file makes the start find a damaged library file.
    writeFile(libraryRoot() / "bridge-metadata.json", "{\"not\": json");
    start();
    openWindow();
    // Pending file writes are let finish before the UI is settled.
    settleWrites();
    settleUI();
    ASSERT_TRUE(window->errorAlert());
    const QString damaged = window->errorAlert()->message();
    EXPECT_TRUE(damaged.contains("could not be read and was kept as")) << damaged.toStdString();

    const std::string avahi = "The DNS-SD service (avahi-daemon) is not running.";
    ASSERT_TRUE(browsers->last);
    // Discovery fails while the damaged-file alert is open.
    browsers->last->state({net::DnsSdBrowserState::failed, avahi});
    settleUI();
    // The open alert keeps its message. The status line still reports the damaged file.
    EXPECT_EQ(window->errorAlert()->message(), damaged);
    EXPECT_EQ(model->statusMessage(), "Damaged library file set aside");

    // Dismissing the first alert brings up the waiting discovery alert, still as one overlay.
    click(findButton(window->errorAlert(), "OK"));
    settleUI();
    ASSERT_TRUE(window->errorAlert());
    EXPECT_EQ(window->errorAlert()->message(), QString::fromStdString(avahi));
    EXPECT_EQ(overlayCount(*window), 1);
    click(findButton(window->errorAlert(), "OK"));
    settleUI();
    EXPECT_FALSE(window->isShowingError());
    EXPECT_FALSE(model->errorMessage());

    // Only the window is dropped. The model lives on, so the failure below happens with no window
    // shown.
    window.reset();
    std::filesystem::remove(libraryRoot() / "bridge-metadata.json");
    // A directory in the file's place makes the next metadata save fail.
    std::filesystem::create_directories(libraryRoot() / "bridge-metadata.json" / "in-the-way");
    model->renameSample(model->samples()[0], "Renamed");
    settleWrites();
    ASSERT_EQ(model->statusMessage(), "Metadata save failed");
    openWindow();
    // An alert about the user's work that was set while no window existed is raised when the
    // window opens.
    ASSERT_TRUE(window->errorAlert()) << "set before the window showed, and about the user's work";
    EXPECT_EQ(window->errorAlert()->message(), QString::fromStdString(*model->errorMessage()));
}

TEST_F(MainWindow, EditSheetIsPresentedReplacedAndRemovedWithEditingSample) {
    const SampleItem first = makeSample("Kick", 10);
    const SampleItem second = makeSample("Snare", 20);
    seedLibrary({first, second});
    start();
    // The editing sample is set before the window exists.
    model->editSample(first);
    openWindow();
    SampleEditSheet* sheet = window->editSheet();
    ASSERT_TRUE(sheet) << "an editing sample set before the window exists is shown at once";

    // Editing the same sample again keeps the same sheet object.
    model->editSample(first);
    settleUI();
    EXPECT_EQ(window->editSheet(), sheet) << "the same sample keeps its sheet";

    // A different sample replaces the sheet rather than stacking a second one.
    model->editSample(second);
    settleUI();
    ASSERT_TRUE(window->editSheet());
    EXPECT_NE(window->editSheet(), sheet);
    EXPECT_EQ(overlayCount(*window), 1);

    model->setEditingSample(std::nullopt);
    settleUI();
    EXPECT_FALSE(window->editSheet());
    EXPECT_EQ(overlayCount(*window), 0);

    model->editSample(second);
    settleUI();
    // Deleting the sample being edited also closes its sheet.
    model->deleteSample(second); // closes the sample's sheet
    settleUI();
    EXPECT_FALSE(window->editSheet());
}

// The onboarding key is written when the sheet is scheduled. The sheet appears between 540 ms and
// 550 ms after the window opens.
TEST_F(MainWindow, CompanionSheetShowsOnceOnTheFirstStartAfterTheDelay) {
    openWindow();
    const QString key = BridgeMainWindow::companionAppOnboardingKey;
    ASSERT_TRUE(settings->value(key));
    EXPECT_TRUE(settings->value(key)->toBool()) << "written when scheduled, not when shown";
    advance(540ms);
    EXPECT_FALSE(window->isShowingCompanionApp());
    advance(10ms);
    ASSERT_TRUE(window->isShowingCompanionApp());

    click(window->companionAppSheet()->closeButton());
    settleUI();
    EXPECT_FALSE(window->isShowingCompanionApp());
    // Hiding and showing the same window does not schedule the sheet again.
    window->hide();
    window->show();
    advance(2s);
    EXPECT_FALSE(window->isShowingCompanionApp()) << "showing the window again schedules nothing";

    // A new window reads the stored key and schedules nothing.
    window.reset();
    openWindow();
    advance(2s);
    EXPECT_FALSE(window->isShowingCompanionApp()) << "a later start does not show it";
}

TEST_F(MainWindow, QuittingBeforeTheDelayStillCountsAsShown) {
    openWindow();
    // The window is dropped before the delay ends. The key was written at scheduling, so the next
    // start still shows nothing.
    window.reset();
    advance(1s);
    openWindow();
    advance(1s);
    EXPECT_FALSE(window->isShowingCompanionApp());
}

TEST_F(MainWindow, CompanionSheetOpensFromTheSidebarEveryTimeAndLinksOut) {
    // The stored key keeps the automatic sheet away, so only the sidebar buttons open it.
    settings->setValue(BridgeMainWindow::companionAppOnboardingKey, true);
    openWindow();
    // Two rounds check that the sheet opens again after being closed.
    for (int round = 0; round < 2; ++round) {
        click(window->sidebar()->settingsButton());
        settleUI();
        ASSERT_TRUE(window->isShowingCompanionApp());
        EXPECT_EQ(window->companionAppSheet()->closeButton()->toolTip(), "Close");
        click(window->companionAppSheet()->closeButton());
        settleUI();
        EXPECT_FALSE(window->isShowingCompanionApp());
    }
    // The waiting-for-phone card gives a second way to open the same sheet.
    click(window->sidebar()->waitingForPhoneCard()->appButton());
    settleUI();
    ASSERT_TRUE(window->isShowingCompanionApp());
    CompanionAppSheet* sheet = window->companionAppSheet();
    EXPECT_TRUE(
        visibleTexts(sheet).contains("Scan this on your iPhone to get Vellumtide. It captures sounds and "
                                     "syncs them with Vellumtide Bridge on your computer."));
    // The desktop fake records each URL the sheet asks to open, in order.
    click(sheet->appStoreButton());
    click(sheet->manualButton());
    ASSERT_EQ(desktop->opened.size(), 2u);
    EXPECT_EQ(desktop->opened[0], QUrl("https://vellumtide.app/iphone"));
    EXPECT_EQ(desktop->opened[1], QUrl("https://vellumtide.app/manual"));
    EXPECT_TRUE(window->isShowingCompanionApp()) << "following a link keeps the sheet open";
    EXPECT_EQ(sheet->appStoreButton()->width(), sheet->manualButton()->width());
}

TEST_F(MainWindow, ShowingStartsBrowsingAndTheWindowKeepsItsMinimumSize) {
    openWindow(false);
    // The window exists but has not been shown yet.
    EXPECT_EQ(browsers->made, 0) << "nothing browses before the window shows";
    window->show();
    settleUI();
    EXPECT_EQ(browsers->made, 1);
    ASSERT_TRUE(browsers->last);
    EXPECT_TRUE(browsers->last->started);
    // Hiding and showing again reuses the started browser.
    window->hide();
    window->show();
    settleUI();
    EXPECT_EQ(browsers->made, 1) << "a running browser is not replaced";

    EXPECT_EQ(window->objectName(), "main");
    EXPECT_EQ(window->windowTitle(), "Vellumtide Bridge");
    // Asking for 500x300 gives 860x560, because the window does not go below its minimum size.
    window->resize(500, 300);
    EXPECT_EQ(window->size(), QSize(860, 560));
}

TEST_F(MainWindow, UnlinkConfirmationForgetsOnlyWhenConfirmed) {
    settings->setValue(BridgeMainWindow::companionAppOnboardingKey, true);
    openWindow();
    const VellumtideDevice studio = makeDevice("Studio");
    // The token under "PAIR-1" is what Cancel must keep and confirming must remove.
    probe(*model).pairingStore.setToken("PAIR-1", "token-1");
    showDevices({studio});
    auto* card = window->sidebar()->connectedDeviceCard();
    ASSERT_TRUE(card->isVisible());
    EXPECT_EQ(card->pairingText(), "Live sync is automatic");
    ASSERT_TRUE(card->unlinkButton()->isVisible());
    EXPECT_EQ(card->unlinkButton()->toolTip(), "Unlink this iPhone");

    click(card->unlinkButton());
    settleUI();
    ASSERT_TRUE(window->unlinkConfirmation());
    EXPECT_EQ(window->unlinkConfirmation()->title(), "Unlink Studio?");
    EXPECT_EQ(
        window->unlinkConfirmation()->message(),
        "Bridge will forget this iPhone and the phone will need a fresh pair code before syncing again.");
    // Cancel closes the confirmation and leaves the token in place.
    click(findButton(window->unlinkConfirmation(), "Cancel"));
    settleUI();
    EXPECT_FALSE(window->isConfirmingDeviceUnlink());
    EXPECT_EQ(probe(*model).pairingStore.token("PAIR-1"), "token-1");

    click(card->unlinkButton());
    settleUI();
    // Confirming removes the token. The card then asks for a pair code and hides its unlink
    // button.
    click(findButton(window->unlinkConfirmation(), "Unlink iPhone"));
    settleUI();
    EXPECT_FALSE(window->isConfirmingDeviceUnlink());
    EXPECT_FALSE(probe(*model).pairingStore.token("PAIR-1"));
    EXPECT_EQ(card->pairingText(), "Pair code required");
    EXPECT_FALSE(card->unlinkButton()->isVisible());
}

TEST_F(MainWindow, ClickOutsideATextFieldEndsEditing) {
    settings->setValue(BridgeMainWindow::companionAppOnboardingKey, true);
    openWindow();
    window->sidebar()->setShowingAdvanced(true);
    settleUI();
    // The address field is in the advanced controls, which are shown first.
    QLineEdit* address = window->sidebar()->advancedControls()->addressField();
    address->setFocus();
    ASSERT_TRUE(address->hasFocus());

    // The extra field is a child of the samples pane, which owns it. It is shown so it can take a
    // click.
    auto* lineEditElsewhere = new QLineEdit(window->samplesPane());
    lineEditElsewhere->show();
    click(lineEditElsewhere);
    settleUI();
    EXPECT_TRUE(lineEditElsewhere->hasFocus()) << "a click into another field moves editing there";

    // A click on a control that takes no text ends editing: afterwards there is no focus widget,
    // or the focus widget is not a text input.
    click(window->sidebar()->advancedControls()->pasteButton());
    settleUI();
    EXPECT_FALSE(lineEditElsewhere->hasFocus());
    EXPECT_FALSE(QApplication::focusWidget() &&
                 DismissTextEditingOnOutsideClick::isTextInput(QApplication::focusWidget()));

    address->setFocus();
    // A right click outside the field leaves focus where it was.
    QTest::mouseClick(window->samplesPane(), Qt::RightButton);
    settleUI();
    EXPECT_TRUE(address->hasFocus()) << "a right click changes nothing";
}

} // namespace
} // namespace vt::test
