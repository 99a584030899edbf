// The preview player: one sample or one chop at a time, a 40 ms progress timer, and the file
// resolvers the views use.

#include "Platform/Async/Spawn.h"
#include "VellumtideBridge/Sources/Controller/BridgeViewModel.h"

#include <QPointer>
#include <algorithm>
#include <cmath>

namespace {
// Period of the progress timer. updatePreviewProgress also treats a position within 0.04 s of the
// end as finished, which is one tick.
constexpr auto previewTick = std::chrono::milliseconds(40);

// An empty path counts as missing, and sampleURL and rawSampleURL return one when no cache file is
// known. A filesystem error is written to error instead of being thrown, and it also counts as
// missing.
bool fileExists(const std::filesystem::path& file) {
    std::error_code error;
    return !file.empty() && std::filesystem::exists(file, error);
}
} // namespace

// The start request startPlayer publishes. The callers set only one of sampleID or chopID.
// fallbackDuration is shown when the player reports no positive duration. unplayableText becomes
// the error message when play() fails.
struct BridgeViewModel::PreviewTarget {
    std::optional<vt::Uuid> sampleID;
    std::optional<vt::Uuid> chopID;
    double fallbackDuration = 0;
    std::string title;
    const char* unplayableText = "";
};

// The edited render is used only when the edit is active for this duration and the cache already
// holds it. Otherwise the raw cached file is used.
std::filesystem::path BridgeViewModel::sampleURL(const SampleItem& sample) const {
    if (sample.edit.isActive(sample.duration) && cache->hasEditedSample(sample))
        return cache->editedSampleURL(sample);
    // A sample whose file name is not one safe path component has no local file.
    return cache->sampleURL(sample).value_or(std::filesystem::path());
}

std::filesystem::path BridgeViewModel::rawSampleURL(const SampleItem& sample) const {
    // The path is derived from the library's entry for this id when one exists, falling back to
    // the sample passed in.
    const SampleItem* owner = librarySample(sample.id);
    return cache->sampleURL(owner ? *owner : sample).value_or(std::filesystem::path());
}

std::filesystem::path BridgeViewModel::chopURL(const SampleItem& sample, const BridgeSampleChop& chop) const {
    return cache->chopSampleURL(sample, chop);
}

void BridgeViewModel::togglePreview(const SampleItem& sample) {
    // Pressing the sample that is playing stops it and restores the idle status. Any other sample
    // replaces the current preview, because playPreview stops first.
    if (playingSampleID_ == sample.id)
        stopPreview(true);
    else
        playPreview(sample);
}

void BridgeViewModel::toggleChopPreview(const SampleItem& sample, const BridgeSampleChop& chop) {
    // Only the chop id is compared, so pressing a playing chop stops it whatever sample it belongs
    // to.
    if (playingChopID_ == chop.id)
        stopPreview(true);
    else
        playChopPreview(sample, chop);
}

void BridgeViewModel::togglePreviewLooping() {
    setIsPreviewLooping(!isPreviewLooping_);
}

void BridgeViewModel::playPreview(const SampleItem& sample) {
    // Stopping first bumps the generation and drops the old player, so a missing file leaves
    // nothing playing and no stale callbacks.
    stopPreview(false);
    std::filesystem::path file = sampleURL(sample);
    if (!fileExists(file)) {
        setStatusMessage("Preview unavailable");
        setErrorMessage("The audio file is not in the cache yet. Sync the iPhone again, then preview it.");
        return;
    }
    startPlayer(file, PreviewTarget{sample.id, std::nullopt, sample.duration, sample.title,
                                    "The sample could not be played."});
}

void BridgeViewModel::playChopPreview(const SampleItem& sample, const BridgeSampleChop& chop) {
    stopPreview(false);
    std::filesystem::path file = chopURL(sample, chop);
    if (!fileExists(file)) {
        setStatusMessage("Chop preview unavailable");
        setErrorMessage("That chop file is missing. Run Auto Chop again, then preview it.");
        return;
    }
    // A negative chop duration is shown as 0 when the player reports no duration of its own.
    startPlayer(file, PreviewTarget{std::nullopt, chop.id, std::max(0.0, chop.duration()),
                                    chop.displayTitle(), "The chop could not be played."});
}

void BridgeViewModel::startPlayer(const std::filesystem::path& file, const PreviewTarget& target) {
    std::unique_ptr<vt::AudioPlayer> player;
    try {
        player = deps.audioPlayers->open(file);
    } catch (const std::exception& error) {
        setStatusMessage("Preview failed");
        setErrorMessage(std::string(error.what()));
        return;
    }
    // Handlers carry this generation. stopPreview increments it, so a finish or error from a
    // player that was later stopped or replaced fails the equality check and is ignored. QPointer
    // turns callbacks after the view model is destroyed into no-ops.
    const std::uint64_t generation = previewGeneration;
    QPointer<BridgeViewModel> self(this);
    player->setFinishHandler([self, generation](bool) {
        if (self)
            self->audioPlayerDidFinishPlaying(generation);
    });
    player->setErrorHandler([self, generation](const std::string& description) {
        if (self)
            self->audioPlayerDecodeErrorDidOccur(generation, description);
    });
    // A NaN level plays silent, and other values are clamped to 0...1, e.g. 1.3 becomes 1.0.
    double level = std::isnan(previewLevel_) ? 0.0 : std::clamp(previewLevel_, 0.0, 1.0);
    player->setVolume(static_cast<float>(level));
    player->setNumberOfLoops(isPreviewLooping_ ? -1 : 0);
    player->prepareToPlay();
    // On failure the handlers are cleared so the discarded player cannot call back. The published
    // state stays as the earlier stopPreview(false) left it.
    if (!player->play()) {
        player->setFinishHandler(nullptr);
        player->setErrorHandler(nullptr);
        setStatusMessage("Preview failed");
        setErrorMessage(target.unplayableText);
        return;
    }
    // Read before the player is moved into previewPlayer. Nothing is published until play() has
    // succeeded.
    double reported = player->duration();
    previewPlayer = std::move(player);
    setPlayingSampleID(target.sampleID);
    setPlayingChopID(target.chopID);
    setPreviewCurrentTime(0);
    // E.g. a player reporting 0 for a 1.5 s chop shows 1.5 until the first tick reads the player's
    // duration again.
    setPreviewDuration(reported > 0 ? reported : target.fallbackDuration);
    setPreviewProgress(0);
    setStatusMessage("Previewing " + target.title);
    startPreviewTimer();
}

void BridgeViewModel::stopPreview(bool resetStatus) {
    cancelPreviewTimer();
    // Invalidates every handler captured under the previous generation.
    ++previewGeneration;
    if (previewPlayer) {
        previewPlayer->setFinishHandler(nullptr);
        previewPlayer->setErrorHandler(nullptr);
        previewPlayer->stop();
        previewPlayer.reset();
    }
    setPlayingSampleID(std::nullopt);
    setPlayingChopID(std::nullopt);
    setPreviewCurrentTime(0);
    setPreviewDuration(0);
    setPreviewProgress(0);
    // Callers that replace a preview pass false and keep the status they set. A running sync also
    // keeps its own status.
    if (!resetStatus || isSyncing_)
        return;
    if (isWatchModeEnabled_)
        setStatusMessage(watchIdleStatus());
    else
        setStatusMessage(devices_.empty() ? "Searching for Vellumtide" : "Ready");
}

void BridgeViewModel::cancelPreviewTimer() {
    if (previewTimer) {
        deps.scheduler->cancel(*previewTimer);
        previewTimer.reset();
    }
}

void BridgeViewModel::startPreviewTimer() {
    // Cancelling first keeps at most one pending tick.
    cancelPreviewTimer();
    schedulePreviewTick();
}

// A repeating timer: each tick schedules the next, then hops onto the main loop to update.
void BridgeViewModel::schedulePreviewTick() {
    QPointer<BridgeViewModel> self(this);
    // The next tick is scheduled before the update runs, so the timer keeps repeating. stopPreview
    // cancels previewTimer, which by then holds the next tick and not the one firing.
    previewTimer = deps.scheduler->schedule(previewTick, [self] {
        if (!self)
            return;
        self->schedulePreviewTick();
        vt::spawn([self]() -> QCoro::Task<> {
            if (self)
                self->updatePreviewProgress();
            co_return;
        });
    });
}

void BridgeViewModel::updatePreviewProgress() {
    // A tick arriving after the preview ended stops again, which cancels the timer.
    if (!previewPlayer || (!playingSampleID_ && !playingChopID_)) {
        stopPreview(false);
        return;
    }
    double duration = previewPlayer->duration();
    // The negated comparison also catches NaN, so zero, negative or NaN durations become 1 ms and
    // the division below is defined.
    if (!(duration > 0.001))
        duration = 0.001;
    // Capping the time at the duration keeps progress at or below 1.
    double time = std::min(previewPlayer->currentTime(), duration);
    setPreviewCurrentTime(time);
    setPreviewDuration(duration);
    double progress = time / duration;
    setPreviewProgress(std::isnan(progress) ? 0.0 : std::clamp(progress, 0.0, 1.0));
    // Stops only when the player has stopped at the end or the start. E.g. with a 2.0 s duration,
    // 1.97 or 0.01 stops, but a halt at 1.0 leaves the preview showing.
    if (!previewPlayer->isPlaying() && (time >= duration - 0.04 || time <= 0.02))
        stopPreview(true);
}

void BridgeViewModel::audioPlayerDidFinishPlaying(std::uint64_t generation) {
    // A finish from an older generation is ignored.
    if (previewPlayer && generation == previewGeneration)
        stopPreview(true);
}

void BridgeViewModel::audioPlayerDecodeErrorDidOccur(std::uint64_t generation,
                                                     const std::string& description) {
    if (previewPlayer && generation == previewGeneration)
        stopPreview(true);
    // The description is shown even when the generation is stale and playback goes on.
    setErrorMessage(description);
}
