// Finding phones: the DNS-SD browse for the phone app's service, the device list that browse
// results and LAN sweeps merge into, the selection, and the LAN fallback loop that sweeps while
// no phone is known.

#include "Platform/Async/Sleep.h"
#include "Platform/Async/Spawn.h"
#include "VellumtideBridge/Sources/Controller/BridgeViewModel.h"
#include "VellumtideBridge/Sources/Controller/ScopeExit.h"
#include "VellumtideBridge/Sources/PhoneLink/PhoneLinkTexts.h"

#include <QCollator>
#include <QLocale>
#include <QPointer>
#include <algorithm>

namespace {

constexpr const char* serviceType = "_vellumtide._tcp";
// Both delays are in nanoseconds: 2.5 s before the one-off check and 8 s between fallback sweeps.
constexpr vt::Nanoseconds lanCheckDelay{2'500'000'000};
constexpr vt::Nanoseconds lanFallbackInterval{8'000'000'000};

// The endpoint is built from the service's name, type, domain and interface, and the TXT record
// goes along unchanged; VellumtideDevice::make later decides whether the result becomes a device.
VellumtideBrowseResult browseResultOf(const vt::net::DnsSdService& service) {
    VellumtideBrowseResult result;
    result.endpoint =
        VellumtideEndpoint::service(service.name, service.type, service.domain, service.interfaceName);
    result.txtRecord = service.txtRecord;
    return result;
}

// The LAN fallback loop: a sweep whenever no phone is known, then 8 s of sleep, until the
// loop's token is cancelled or the controller is gone.
QCoro::Task<> runLANFallbackLoop(QPointer<BridgeViewModel> self, vt::CancellationToken token) {
    // The token and the controller are checked before each sweep, so a cancelled or destroyed loop
    // does no further sweep.
    while (!token.isCancelled() && self) {
        co_await self->scanLANIfNeeded();
        if (!self)
            co_return;
        // The scheduler is read through self only after self was checked again, since the sweep
        // above awaited.
        auto scheduler = self->dependencies().scheduler;
        co_await vt::sleepFor(*scheduler, lanFallbackInterval, token);
    }
}

// A second chance 2.5 s after browsing starts; nothing cancels it.
QCoro::Task<> runDelayedLANCheck(QPointer<BridgeViewModel> self) {
    // The only caller checks self before starting this, so the first dereference finds a live
    // controller; after the sleep it is checked again.
    auto scheduler = self->dependencies().scheduler;
    co_await vt::sleepFor(*scheduler, lanCheckDelay);
    if (self)
        co_await self->scanLANIfNeeded();
}

} // namespace

void BridgeViewModel::sortInDeviceOrder(std::vector<VellumtideDevice>& devices) {
    // Names compare by the current locale, ignoring case; the stable sort keeps names that compare
    // equal, such as "Studio" and "STUDIO", in their earlier order.
    QCollator collator{QLocale()};
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(
        devices.begin(), devices.end(), [&](const VellumtideDevice& a, const VellumtideDevice& b) {
            return collator.compare(QString::fromStdString(a.name), QString::fromStdString(b.name)) < 0;
        });
}

void BridgeViewModel::startBrowsing() {
    // A second call while a browser exists does nothing; restartBrowsing clears the browser first
    // so that this runs again.
    if (browser)
        return;
    setDiscoveryMessage("Starting Bonjour browser");
    browser = deps.browserFactory->makeBrowser(serviceType);
    // Each start takes a new generation, so queued reports from a browser that has since been
    // replaced carry an old number and are dropped.
    const std::uint64_t generation = ++browserGeneration;
    QPointer<BridgeViewModel> self(this);
    // Each report is applied on a later turn of the main loop, in the order it came, and only
    // while its browser is still the current one.
    browser->setStateHandler([self, generation](const vt::net::DnsSdBrowserStateUpdate& update) {
        if (!self)
            return;
        QMetaObject::invokeMethod(
            self.data(),
            [self, generation, update] {
                if (self && self->browserGeneration == generation && self->browser)
                    self->applyBrowserState(update);
            },
            Qt::QueuedConnection);
    });
    browser->setResultsHandler([self, generation](const std::vector<vt::net::DnsSdService>& services) {
        if (!self)
            return;
        // Services are converted here, on the handler's thread, and the results are captured by
        // value for the queued call.
        std::vector<VellumtideBrowseResult> results;
        for (const auto& service : services)
            results.push_back(browseResultOf(service));
        QMetaObject::invokeMethod(
            self.data(),
            [self, generation, results] {
                if (self && self->browserGeneration == generation && self->browser)
                    self->applyBrowseResults(results);
            },
            Qt::QueuedConnection);
    });
    // The fallback loop starts only if none is running, and the delayed check gives the browse 2.5
    // s before a sweep.
    browser->start();
    startLANFallbackLoop();
    vt::spawn([self]() -> QCoro::Task<> {
        if (self)
            co_await runDelayedLANCheck(self);
    });
}

void BridgeViewModel::restartBrowsing() {
    if (browser) {
        // Resetting both members lets startBrowsing below create a new browser and a new fallback
        // loop instead of returning early.
        browser->cancel();
        browser.reset();
    }
    if (lanScanTask) {
        lanScanTask->cancel();
        lanScanTask.reset();
    }
    // The list and the selection are emptied, so the new browse and sweeps fill them from nothing.
    setDevices({});
    setSelectedDeviceID(std::nullopt);
    setIsBrowsing(false);
    setStatusMessage("Restarting discovery");
    setDiscoveryMessage("Restart requested");
    startBrowsing();
}

void BridgeViewModel::applyBrowserState(const vt::net::DnsSdBrowserStateUpdate& update) {
    using State = vt::net::DnsSdBrowserState;
    switch (update.state) {
    case State::failed:
        setIsBrowsing(false);
        setDiscoveryStatus("Browser failed");
        setDiscoveryMessage("Browser failed: " + update.errorDescription);
        setErrorMessage(update.errorDescription);
        break;
    case State::waiting:
        setIsBrowsing(false);
        setDiscoveryStatus("Waiting");
        setDiscoveryMessage("Browser waiting: " + update.errorDescription);
        setErrorMessage(update.errorDescription);
        break;
    case State::ready:
        setIsBrowsing(true);
        // In watch mode the status shows the watch idle text; otherwise it depends on whether any
        // device is already known.
        if (isWatchModeEnabled_)
            setDiscoveryStatus(watchIdleStatus());
        else
            setDiscoveryStatus(devices_.empty() ? "Searching for Vellumtide" : "Ready");
        setDiscoveryMessage("Bonjour browser ready");
        break;
    case State::cancelled:
        setIsBrowsing(false);
        setDiscoveryMessage("Browser cancelled");
        break;
    case State::setup:
        setDiscoveryMessage(update.description());
        break;
    }
}

void BridgeViewModel::applyBrowseResults(const std::vector<VellumtideBrowseResult>& results) {
    std::vector<VellumtideDevice> found;
    for (const auto& result : results)
        if (auto device = VellumtideDevice::make(result))
            found.push_back(std::move(*device));
    sortInDeviceOrder(found);
    merge(found);

    // merge only adds devices, so a selection is lost only when its id was never listed; for
    // example, with devices A and B and a selection C, A becomes selected.
    const bool selectionListed =
        selectedDeviceID_ && std::any_of(devices_.begin(), devices_.end(), [&](const VellumtideDevice& d) {
            return d.id == *selectedDeviceID_;
        });
    if (!selectionListed)
        setSelectedDeviceID(devices_.empty() ? std::nullopt
                                             : std::optional<std::string>(devices_.front().id));
    requestAutoSync();

    // n counts every known device, including those found by LAN sweeps, not just this report's
    // results.
    const std::size_t n = devices_.size();
    if (isSyncing_) {
        // A running sync owns the status texts.
    } else if (isWatchModeEnabled_) {
        if (selectedDevice() && watchMessage_ == "Waiting for iPhone")
            setWatchMessage("Background sync on");
    } else {
        setDiscoveryStatus(n == 0 ? "Searching for Vellumtide" : PhoneLink::counted(n, " iPhone", " found"));
    }
    setDiscoveryMessage(n == 0 ? "No Bonjour services found"
                               : "Found " + PhoneLink::counted(n, " Bonjour service"));
}

void BridgeViewModel::merge(const std::vector<VellumtideDevice>& found) {
    // Returning on an empty input means merged holds at least one device below, so front() has an
    // element.
    if (found.empty())
        return;
    std::vector<VellumtideDevice> merged = devices_;
    // Devices are matched by id; an id already listed keeps its existing entry, and the newly
    // found data for that id is not taken.
    for (const auto& device : found) {
        const bool listed = std::any_of(merged.begin(), merged.end(),
                                        [&](const VellumtideDevice& known) { return known.id == device.id; });
        if (!listed)
            merged.push_back(device);
    }
    sortInDeviceOrder(merged);
    setDevices(std::move(merged));
    if (!selectedDeviceID_)
        setSelectedDeviceID(devices_.front().id);
}

void BridgeViewModel::startLANFallbackLoop() {
    // Only one loop runs at a time; lanScanTask keeps its token so that restartBrowsing can cancel
    // it.
    if (lanScanTask)
        return;
    vt::CancellationToken token;
    lanScanTask = token;
    QPointer<BridgeViewModel> self(this);
    vt::spawn([self, token]() -> QCoro::Task<> { co_await runLANFallbackLoop(self, token); });
}

QCoro::Task<> BridgeViewModel::scanLANIfNeeded() {
    // Background checks sweep only while no device is known and no sweep is running; scanLAN
    // sweeps whatever is listed.
    if (devices_.empty() && !isScanningLAN_)
        co_await sweepLAN(false);
}

QCoro::Task<> BridgeViewModel::scanLAN() {
    co_await sweepLAN(true);
}

QCoro::Task<> BridgeViewModel::sweepLAN(bool startedByUser) {
    // A sweep requested while another runs returns at once, so a user's scan during a background
    // sweep does nothing.
    if (isScanningLAN_)
        co_return;
    // A user-started sweep reports on the status line, and a background sweep reports on the
    // discovery status.
    auto setStatus = [this, startedByUser](const std::string& text) {
        if (startedByUser)
            setStatusMessage(text);
        else
            setDiscoveryStatus(text);
    };
    QPointer<BridgeViewModel> self(this);
    setIsScanningLAN(true);
    // The busy flag is cleared on every exit, including the early return when the controller is
    // gone.
    ScopeExit clearBusy([self] {
        if (self)
            self->setIsScanningLAN(false);
    });
    setStatus("Scanning LAN");
    setDiscoveryMessage("Trying port " + std::to_string(VellumtideLANScanner::vellumtidePort) +
                        " on local Wi-Fi");

    const std::vector<VellumtideDevice> found = co_await lanScanner.scan();
    if (!self)
        co_return;
    merge(found);
    requestAutoSync();

    // n counts what this sweep found, including devices that were already listed.
    const std::size_t n = found.size();
    if (n > 0) {
        setStatus(PhoneLink::counted(n, " iPhone", " found by LAN scan"));
        setDiscoveryMessage("Bonjour fallback found " + PhoneLink::counted(n, " device"));
    } else {
        // With devices known, the current status message text is written back; for a background
        // sweep it goes to the discovery status.
        setStatus(devices_.empty() ? std::string("No iPhone found") : statusMessage_);
        setDiscoveryMessage("LAN scan found nothing");
    }
}
