// The samples pane: the count line, the waiting and no-favourites panels, the favourites filter
// and its pulse, the lazily built rows that keep their identity, and the preview controls.

#include "Tests/VellumtideBridge/Interface/Window/WindowFixture.h"
#include "VellumtideBridge/Sources/Interface/SampleRow/BridgeSampleRow.h"
#include "VellumtideBridge/Sources/Interface/Samples/BridgeSamplesPane.h"
#include "VellumtideBridge/Sources/Interface/Sidebar/BridgeSidebar.h"

#include <QScrollBar>
#include <QSlider>
#include <QTest>
#include <cmath>

namespace vt::test {
namespace {

using Body = BridgeSamplesPane::Body;

class SamplesPane : public WindowTest {
protected:
    // Seeds the library, marks the onboarding as done so its sheet does not cover the pane, and
    // opens the window. The returned pane belongs to the window and is valid until the window is
    // reset.
    BridgeSamplesPane& open(const std::vector<SampleItem>& samples) {
        seedLibrary(samples);
        settings->setValue(BridgeMainWindow::companionAppOnboardingKey, true);
        openWindow();
        return *window->samplesPane();
    }
    // Looks up the model's current copy of a sample by id, so a test acts on the sample as it now
    // stands, for example after a rename. If the id is not shown, the test records a failure and
    // gets an empty SampleItem so it can go on.
    SampleItem shown(const vt::Uuid& id) const {
        for (const SampleItem& sample : model->samples())
            if (sample.id == id)
                return sample;
        ADD_FAILURE() << "sample not shown";
        return {};
    }
    // Takes the sample by value and returns a favourite copy, leaving the caller's sample
    // unchanged.
    static SampleItem favorite(SampleItem sample) {
        sample.isFavorite = true;
        return sample;
    }
};

// Only a count of 1 takes the singular: 0 and 2 both read "files". The folder text is inserted as
// given, spaces included.
TEST_F(SamplesPane, CountLineCountsEverySampleWithItsPluralForm) {
    EXPECT_EQ(BridgeSamplesPane::countLineText(0, "~/Music/Vellumtide"),
              "0 live files in ~/Music/Vellumtide");
    EXPECT_EQ(BridgeSamplesPane::countLineText(1, "~/Music/Vellumtide"), "1 live file in ~/Music/Vellumtide");
    EXPECT_EQ(BridgeSamplesPane::countLineText(2, "/srv/a b"), "2 live files in /srv/a b");

    BridgeSamplesPane& pane = open({});
    const QString folderPath = QString::fromStdString(model->sampleFolderPath());
    EXPECT_EQ(pane.countLine(), "0 live files in " + folderPath);
    EXPECT_EQ(pane.body(), Body::waiting);
    EXPECT_EQ(pane.waitingPanel()->title(), "Waiting for samples");
    // With no favourite and the filter off, the button has nothing to show and is disabled.
    EXPECT_FALSE(pane.favoritesButton()->isEnabled()) << "no favourite and the filter off";

    // With the filter on, the button stays enabled so the filter can be turned off. An empty
    // library still shows the waiting panel.
    model->toggleFavoriteFilter();
    EXPECT_EQ(pane.body(), Body::waiting) << "an empty library waits also with the filter on";
    EXPECT_TRUE(pane.favoritesButton()->isEnabled()) << "the filter can always be turned off";
    EXPECT_EQ(pane.waitingPanel()->message(), "Record on the iPhone. Bridge will pull it in automatically.");

    // A folder that cannot be found (its drive not connected) stores nothing a recording brings:
    // the panel says what to do instead, until another folder is chosen.
    window.reset();
    model.reset();
    // The saved choice points under paths.home/"drive", which is not created, so the next start
    // finds no sample folder.
    saveFolderChoice(paths.home / "drive" / "Vellumtide");
    openWindow();
    BridgeSamplesPane& notFound = *window->samplesPane();
    EXPECT_EQ(notFound.body(), Body::waiting);
    EXPECT_EQ(notFound.waitingPanel()->title(), "Sample folder not found");
    EXPECT_EQ(notFound.waitingPanel()->message(),
              "Connect its drive and start again, or choose another folder under Advanced.");
    // The other folder is created so the chooser's answer exists.
    const auto other = paths.home / "Elsewhere";
    std::filesystem::create_directories(other);
    chooser->answer = other;
    window->sidebar()->setShowingAdvanced(true);
    settleUI();
    click(window->sidebar()->advancedControls()->chooseButton());
    // The folder change completes over several settles, so up to 20 are allowed before the check
    // below.
    for (int turn = 0; turn < 20 && model->sampleFolderPath() != "~/Elsewhere"; ++turn)
        settleUI();
    // The home folder is shown as "~".
    ASSERT_EQ(model->sampleFolderPath(), "~/Elsewhere");
    // The same pane updates its waiting panel without the window being reopened.
    EXPECT_EQ(notFound.waitingPanel()->title(), "Waiting for samples");
}

TEST_F(SamplesPane, FavouritesFilterListsFavouritesAndFallsBackToShowAll) {
    const SampleItem kick = favorite(makeSample("Kick", 30));
    const SampleItem snare = makeSample("Snare", 20);
    const SampleItem hat = makeSample("Hat", 10);
    // The samples are opened in the order kick (30), snare (20), hat (10).
    BridgeSamplesPane& pane = open({kick, snare, hat});
    EXPECT_EQ(pane.body(), Body::list);
    EXPECT_EQ(pane.sampleList()->samples().size(), 3u);
    EXPECT_EQ(pane.favoritesButton()->toolTip(), "Show favorite samples");
    ASSERT_TRUE(pane.favoritesButton()->isEnabled());

    click(pane.favoritesButton());
    settleUI();
    EXPECT_TRUE(model->showFavoritesOnly());
    EXPECT_EQ(pane.favoritesButton()->toolTip(), "Show all samples");
    ASSERT_EQ(pane.sampleList()->samples().size(), 1u);
    EXPECT_EQ(pane.sampleList()->samples()[0].id, kick.id);
    // The count line keeps counting all 3 samples while the list shows only the favourite.
    EXPECT_TRUE(pane.countLine().startsWith("3 live files in")) << "the count stays the total";

    // Removing the only favourite with the filter on leaves nothing to list, so the pane switches
    // to its no-favourites panel.
    model->toggleFavorite(shown(kick.id));
    settleUI();
    EXPECT_EQ(pane.body(), Body::noFavorites);
    EXPECT_TRUE(visibleTexts(pane.noFavoritesPanel()).contains("No favorites yet"));
    // "Show all" turns the filter off. With no favourite left, the pill is then disabled.
    click(pane.showAllButton());
    settleUI();
    EXPECT_FALSE(model->showFavoritesOnly());
    EXPECT_EQ(pane.body(), Body::list);
    EXPECT_EQ(pane.sampleList()->samples().size(), 3u);
    EXPECT_FALSE(pane.favoritesButton()->isEnabled()) << "no favourite left";
}

TEST_F(SamplesPane, FilterPillPulsesOnlyWhileTheFilterIsOn) {
    BridgeSamplesPane& pane = open({favorite(makeSample("Kick", 30))});
    FavoritesFilterButton* pill = pane.favoritesButton();
    // The pulse exists once the pill is shown but is not running while the filter is off. At rest
    // the border is 0.22 and there is no glow.
    EXPECT_TRUE(pill->favoriteFilterPulse()) << "the pulse starts when the pill is first shown";
    EXPECT_FALSE(pill->isPulseRunning());
    EXPECT_DOUBLE_EQ(pill->borderOpacity(), 0.22);
    EXPECT_DOUBLE_EQ(pill->glowOpacity(), 0);

    model->toggleFavoriteFilter();
    EXPECT_TRUE(pill->isPulseRunning());
    // This is a real 300 ms wait, letting the pulse advance past phase 0.
    QTest::qWait(300);
    EXPECT_GT(pill->pulsePhase(), 0.0);
    EXPECT_GT(pill->borderOpacity(), 0.18);
    EXPECT_LE(pill->borderOpacity(), 0.58);
    // The glow radius grows with the phase: 7 at phase 0, 11 at phase 0.5 and 15 at phase 1.
    EXPECT_NEAR(pill->glowRadius(), 7 + 8 * pill->pulsePhase(), 1e-9);

    // Near its bright end the glow reaches past the header's top edge, fading with no cut there.
    ASSERT_TRUE(QTest::qWaitFor([&] { return pill->pulsePhase() > 0.8; }, 3000));
    const QImage shot = pane.grab().toImage();
    // The column checked is the pill's centre, in pane coordinates.
    const int x = pill->mapTo(&pane, pill->rect().center()).x();
    // The header's top edge is the top of the pill's parent, mapped into the pane.
    const int headerTop = pill->parentWidget()->mapTo(&pane, QPoint()).y();
    // Red minus blue is 0 where a pixel has equal red and blue. It grows where the glow tints the
    // pixel.
    auto amber = [&](int y) { return qRed(shot.pixel(x, y)) - qBlue(shot.pixel(x, y)); };
    EXPECT_GT(amber(headerTop - 1), 4) << "the glow shows above the header";
    // 16 px above the header the glow has faded to nothing.
    EXPECT_EQ(amber(headerTop - 16), 0);
    EXPECT_LE(std::abs(amber(headerTop) - amber(headerTop - 1)), 6) << "no hard edge at the header's top";

    // Turning the filter off stops the pulse and returns the border to its resting 0.22.
    model->toggleFavoriteFilter();
    EXPECT_FALSE(pill->isPulseRunning());
    EXPECT_DOUBLE_EQ(pill->borderOpacity(), 0.22);
}

TEST_F(SamplesPane, RowsKeepTheirIdentityAcrossChanges) {
    const SampleItem kick = makeSample("Kick", 30);
    const SampleItem snare = makeSample("Snare", 20);
    const SampleItem hat = makeSample("Hat", 10);
    BridgeSamplesPane& pane = open({kick, snare, hat});
    BridgeSampleList* list = pane.sampleList();
    // The row pointer is kept so later steps can compare identity, not just content.
    BridgeSampleRow* snareRow = list->rowFor(snare.id);
    ASSERT_TRUE(snareRow);
    ASSERT_EQ(list->shownRows().size(), 3u);
    EXPECT_EQ(list->shownRows()[0]->sample().id, kick.id) << "rows follow the list order";

    // Renaming keeps the row and gives it the fresh copy of the sample.
    model->renameSample(shown(snare.id), "Snare 2");
    settleUI();
    EXPECT_EQ(list->rowFor(snare.id), snareRow) << "a renamed sample keeps its row";
    EXPECT_EQ(snareRow->sample().title, "Snare 2") << "and the row gets the fresh copy";

    // Deleting the first sample removes its row, and the kept snare row moves to the front.
    model->deleteSample(shown(kick.id));
    settleUI();
    EXPECT_FALSE(list->rowFor(kick.id));
    ASSERT_EQ(list->shownRows().size(), 2u);
    EXPECT_EQ(list->shownRows()[0], snareRow);
}

TEST_F(SamplesPane, LongLibrariesBuildRowsOnlyAsTheyScrollIntoView) {
    std::vector<SampleItem> library;
    // The second argument falls with the index: Take 0 gets 1000 and comes first, and Take 119
    // gets 881 and comes last.
    for (int index = 0; index < 120; ++index)
        library.push_back(makeSample("Take " + std::to_string(index), 1000.0 - index));
    BridgeSamplesPane& pane = open(library);
    BridgeSampleList* list = pane.sampleList();
    // Only the rows near the top are built at first.
    const std::size_t first = list->builtRowCount();
    EXPECT_GT(first, 0u);
    EXPECT_LT(first, 40u) << "only about two screens of rows are built";

    // Each jump to the bottom may build more rows and raise the scroll maximum, so the jump is
    // repeated, up to 400 times.
    for (int step = 0; step < 400 && list->builtRowCount() < library.size(); ++step) {
        list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
        settleUI();
    }
    EXPECT_EQ(list->builtRowCount(), library.size()) << "scrolling to the end builds the rest";
    EXPECT_EQ(list->shownRows().back()->sample().title, "Take 119");
}

// However wide the window and however many chop panels are open, scrolling ends at the last
// card and the list's bottom padding, with no blank space below it.
TEST_F(SamplesPane, ListEndsAtItsLastCardWithChopPanelsOpen) {
    std::vector<SampleItem> library;
    for (int index = 0; index < 8; ++index)
        library.push_back(makeSample("Take " + std::to_string(index), 1000.0 - index));
    BridgeSamplesPane& pane = open(library);
    // Five tiles: two rows in the narrower window, one in the wider.
    for (std::int64_t chop = 0; chop < 5; ++chop)
        audio.chopsToFind.push_back(makeChop(chop, 0.2 * double(chop), 0.2 * double(chop + 1)));
    // The audio fake returns the five chops set up above: 0–0.2, 0.2–0.4, and so on up to 0.8–1.0.
    // Only the first two samples get them.
    for (int index = 0; index < 2; ++index)
        awaitVoid(model->autoChop(shown(library[index].id), 0.5));
    ASSERT_EQ(shown(library[1].id).chops.size(), 5u);
    BridgeSampleList* list = pane.sampleList();
    // The list should end at the last row's bottom edge plus 18 px of padding. QRect::bottom() is
    // one less than top plus height, hence the + 1. The content is at least as tall as the
    // viewport, and the scroll maximum never goes below 0. For example, a last bottom of 1581
    // gives an end of 1600; with a 700 px viewport the maximum is 900.
    auto expectEndsAtLastCard = [&](const std::string& where) {
        settleUI();
        const QWidget* last = list->shownRows().back();
        const int end = last->geometry().bottom() + 1 + 18;
        EXPECT_EQ(list->widget()->height(), std::max(end, list->viewport()->height())) << where;
        EXPECT_EQ(list->verticalScrollBar()->maximum(), std::max(0, end - list->viewport()->height()))
            << where;
    };
    // Clicks the row's chop toggle, then waits up to 5 s until the panel's maximum height is
    // QWIDGETSIZE_MAX, meaning it has fully opened.
    auto openPanel = [&](const SampleItem& sample) {
        BridgeSampleRow* row = list->rowFor(sample.id);
        ASSERT_TRUE(row);
        click(row->findChild<QWidget*>("chopToggle"));
        auto* panel = row->findChild<QWidget*>("chopPanel");
        ASSERT_TRUE(QTest::qWaitFor([&] { return panel->maximumHeight() == QWIDGETSIZE_MAX; }, 5000));
    };
    auto expectAtBothWidths = [&](const std::string& panels) {
        // The width goes 1100, 1900, then back to 1100, so the end is checked after both widening
        // and narrowing.
        for (const int width : {1100, 1900, 1100}) {
            window->resize(width, 800);
            expectEndsAtLastCard(std::to_string(width) + " px, " + panels);
        }
    };
    expectAtBothWidths("no panel open");
    openPanel(library[0]);
    expectAtBothWidths("one panel open");
    openPanel(library[1]);
    expectAtBothWidths("two panels open");
}

TEST_F(SamplesPane, PreviewControlsFollowAndSetTheLevelAndLooping) {
    // Levels up to 0.02 show the slashed speaker and 0.021 shows the waves. NaN also shows the
    // slashed speaker.
    EXPECT_EQ(BridgePreviewControls::levelSymbol(0.02), "speaker.slash.fill");
    EXPECT_EQ(BridgePreviewControls::levelSymbol(0.021), "speaker.wave.2.fill");
    EXPECT_EQ(BridgePreviewControls::levelSymbol(std::nan("")), "speaker.slash.fill");

    BridgePreviewControls* controls = open({}).previewControls();
    EXPECT_EQ(controls->levelSlider()->value(), 820);
    EXPECT_EQ(controls->levelSlider()->toolTip(), "Preview level");
    // From here the fixture records changes. Setting the level in the model must add exactly one
    // change, not a second one written back by the slider.
    record();
    // A level of 1.7 shows the slider at 1000.
    model->setPreviewLevel(1.7);
    EXPECT_EQ(controls->levelSlider()->value(), 1000);
    EXPECT_EQ(changes.size(), 1u) << "showing the controller's level writes nothing back";

    // Moving the slider writes the level both to the model and to the stored settings.
    controls->levelSlider()->setValue(0);
    EXPECT_DOUBLE_EQ(model->previewLevel(), 0);
    EXPECT_EQ(settings->value(BridgeViewModel::previewLevelKey)->toDouble(), 0);
    EXPECT_EQ(controls->shownLevelSymbol(), "speaker.slash.fill");

    EXPECT_EQ(controls->loopButton()->toolTip(), "Preview plays once");
    // The loop button toggles looping in the model, and its tooltip follows.
    click(controls->loopButton());
    EXPECT_TRUE(model->isPreviewLooping());
    EXPECT_EQ(controls->loopButton()->toolTip(), "Preview loops until stopped");
}

} // namespace
} // namespace vt::test
