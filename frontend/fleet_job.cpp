/*
 * Resolves the devices an operator named into FleetDevice entries and runs a job on them: an
 * upgrade's upload, a command, or a rollout that uploads in waves and then looks for each device
 * until it reports the version expected. FindFleetDevices searches in rounds when any name is a
 * MAC address, and looks up bare addresses with one connect exchange. FleetCollector then merges
 * found, unlisted and missing devices by MAC address, marking addresses that several devices
 * share. FleetJob owns the device list: a caller finds or takes devices, may mark a version to
 * skip, assigns passwords, calls Run, then reads Counts, Summary and the reports. Workers write
 * only their own device's entry; the rollout's limit and awaited list sit behind mutexes.
 */
#include "frontend/fleet_job.h"

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "base/parallel_each.h"
#include "firmware/upload_pool.h"
#include "frontend/device_text.h"
#include "frontend/translation.h"
#include "protocol/device_table.h"
#include "protocol/ipv4.h"

namespace quorvel {
namespace {

// A named address taken as it stands when no search is made: it is marked found so the job reaches
// it, while mac, name and version stay unknown and no address is counted as shared.
FleetDevice Unsearched(const Ipv4Bytes& address) {
    FleetDevice device;
    device.ip = FormatIpv4(address);
    device.found = true;
    return device;
}

// A device named but not found: it is known by its name only.
FleetDevice Missing(const DeviceName& name) {
    // found stays false, so neither an upload nor a command reaches this device; it stays listed
    // so the report can show it failed.
    FleetDevice device;
    device.mac = name.mac;
    if (name.address)
        device.ip = FormatIpv4(*name.address);
    return device;
}

// Adds the device once, marked when its address is shared.
class FleetCollector {
public:
    // The shared addresses are worked out once from every device known; devices_ refers to the
    // caller's vector, which must outlive the collector.
    FleetCollector(std::span<const DeviceSnapshot> known, std::vector<FleetDevice>& devices)
        : shared_(SharedAddresses(known)), devices_(devices) {}

    void Add(const DeviceSnapshot& snapshot) {
        // One device named twice, say by its MAC address and by its address, is added once; the
        // first naming wins.
        if (!seenMacs_.insert(snapshot.mac).second)
            return;
        FleetDevice device = FleetDeviceOf(snapshot);
        // sharers takes the count of MAC addresses heard at the device's address, so GoesToDevice
        // can keep an upload away from an address that would reach more than one device.
        if (const SharedAddress* sharing = FindSharedAddress(shared_, snapshot.address))
            device.sharers = sharing->macs.size();
        devices_.push_back(std::move(device));
    }

    // Shares seenMacs_ with Add, so a device both kept and heard beyond the full list appears only
    // once.
    void AddUnlisted(const UnkeptDevice& heard, int kept) {
        if (seenMacs_.insert(heard.mac).second)
            devices_.push_back(UnlistedFleetDevice(heard, kept));
    }

    // A name has a MAC address or, failing that, an address, which is dereferenced here. Missing
    // MAC addresses share the set of found ones; missing addresses get their own set, since there
    // is no MAC address to key them by.
    void AddMissing(const DeviceName& name, const DeviceTable& table) {
        if (name.mac ? !seenMacs_.insert(*name.mac).second
                     : !seenMissing_.insert(*name.address).second)
            return;
        FleetDevice device = Missing(name);
        // When the table overflowed, the device may have answered and been cut: for example, a
        // full table of 64 devices gives keptWhenFull 64 for the report.
        if (table.Overflowed())
            device.keptWhenFull = table.GetDeviceCount();
        devices_.push_back(std::move(device));
    }

private:
    std::vector<SharedAddress> shared_;
    std::vector<FleetDevice>& devices_;
    std::set<MacBytes> seenMacs_;
    std::set<Ipv4Bytes> seenMissing_;
};

// The addresses named that no search has heard yet get the look-up of the
// connect command, all in one exchange. DEV_OK, DEV_STOPPED or
// DEV_SOCKET_ERROR.
DevResult ConnectByAddress(ProtocolClient& client, std::span<const DeviceName> names,
                           std::span<const DeviceSnapshot> heard,
                           const std::function<void(const std::string&)>& notice,
                           const std::stop_token& stop) {
    // Addresses already in the client's table or heard by the rounds need no look-up.
    auto devices = client.Table().Snapshot();
    devices.insert(devices.end(), heard.begin(), heard.end());
    std::vector<Ipv4Bytes> wanted;
    for (const DeviceName& name : names) {
        // Skips names without an address, addresses already wanted, and addresses some device
        // already answered from.
        if (!name.address || std::ranges::find(wanted, *name.address) != wanted.end() ||
            std::ranges::any_of(
                devices, [&](const DeviceSnapshot& d) { return d.address == *name.address; }))
            continue;
        wanted.push_back(*name.address);
    }
    // Nothing left to look for: no exchange is made.
    if (wanted.empty())
        return DEV_OK;
    if (notice)
        notice(wanted.size() == 1
                   ? Tr("OperatorMessages", "Looking for 1 device by address...")
                   : Fill(Tr("OperatorMessages", "Looking for %1 devices by address..."),
                          {std::to_string(wanted.size())}));
    // Every address in one exchange: each look-up waits its whole window to
    // hear a second device at the address, so asking them in turn would cost
    // one window each.
    const DevResult result = client.ConnectDevices(wanted, stop);
    // Only a stop or a socket error is passed on; addresses that stay silent simply end up as
    // missing devices in CollectNamed.
    return result == DEV_STOPPED || result == DEV_SOCKET_ERROR ? result : DEV_OK;
}

// Every device heard: the rounds' devices, then any other the table holds
// (found by address).
std::vector<DeviceSnapshot> KnownDevices(const DeviceTable& table, const SearchRounds& rounds) {
    // The rounds' devices keep their order and come first; a table device is added only when its
    // MAC address is new.
    std::vector<DeviceSnapshot> known = rounds.devices;
    std::set<MacBytes> macs;
    for (const DeviceSnapshot& device : known)
        macs.insert(device.mac);
    for (const DeviceSnapshot& device : table.Snapshot()) {
        if (macs.insert(device.mac).second)
            known.push_back(device);
    }
    return known;
}

// With all, every known device is taken, then those heard beyond a full list. Otherwise each name
// is tried in the request's order against the known devices, then against the unlisted ones, and
// becomes a missing device when neither matched.
void CollectNamed(const DeviceTable& table, const SearchRounds& rounds, const FleetNames& request,
                  std::vector<FleetDevice>& devices) {
    const auto known = KnownDevices(table, rounds);
    FleetCollector collector(known, devices);
    if (request.all) {
        for (const DeviceSnapshot& snapshot : known)
            collector.Add(snapshot);
        for (const UnkeptDevice& heard : rounds.unlisted)
            collector.AddUnlisted(heard, rounds.listCapacity);
        return;
    }
    for (const DeviceName& name : request.names) {
        // A name by address matches the first device heard at it; the collector's sharers count is
        // what keeps an upload from such an address.
        const auto found = std::ranges::find_if(known, [&](const DeviceSnapshot& device) {
            return name.mac ? device.mac == *name.mac : device.address == *name.address;
        });
        // The unlisted devices are searched by MAC address only, so a name by address never
        // matches one of them.
        const auto beyond = name.mac
                                ? std::ranges::find(rounds.unlisted, *name.mac, &UnkeptDevice::mac)
                                : rounds.unlisted.end();
        if (found != known.end())
            collector.Add(*found);
        else if (beyond != rounds.unlisted.end())
            collector.AddUnlisted(*beyond, rounds.listCapacity);
        else
            collector.AddMissing(name, table);
    }
}

// Each device gets its own DevicePassword built from the text, so forgetting or replacing one
// leaves the map's and the shared one untouched.
DevicePassword CopyOf(const DevicePassword& password) {
    return DevicePassword(std::string(password.Text()));
}

}  // namespace

// Fills devices afresh; the result says whether the search or look-up was stopped or failed.
DevResult FindFleetDevices(ProtocolClient& client, const FleetNames& request,
                           std::vector<FleetDevice>& devices,
                           const std::function<void(const std::string&)>& notice,
                           const std::stop_token& stop) {
    // Earlier contents are dropped, even when the call fails.
    devices.clear();
    // With no search, each distinct named address becomes one unsearched device; names given only
    // by MAC address cannot be reached and are dropped.
    if (request.noSearch) {
        std::set<Ipv4Bytes> seen;
        for (const DeviceName& name : request.names) {
            if (name.address && seen.insert(*name.address).second)
                devices.push_back(Unsearched(*name.address));
        }
        return DEV_OK;
    }
    // A search is needed only to turn MAC addresses into addresses, or to find every device; names
    // by address alone are served by ConnectByAddress.
    const bool anyMac =
        std::ranges::any_of(request.names, [](const DeviceName& n) { return n.mac.has_value(); });
    DevResult result = DEV_OK;
    SearchRounds rounds;
    if (request.all || anyMac)
        result = SearchInRounds(client, request.seconds, request.rounds, rounds, notice, {}, stop);
    // The connect look-up runs only when no search ran or the search ended with DEV_OK.
    if (result == DEV_OK)
        result = ConnectByAddress(client, request.names, rounds.devices, notice, stop);
    // A socket error leaves devices empty. A stop still collects what was heard so far and returns
    // DEV_STOPPED with it.
    if (result == DEV_SOCKET_ERROR)
        return result;
    CollectNamed(client.Table(), rounds, request, devices);
    return result;
}

// Keeps the order of macs; a MAC address the table does not hold is dropped, and a repeated one is
// added once.
std::vector<FleetDevice> FleetDevicesOf(const DeviceTable& table, std::span<const MacBytes> macs) {
    const auto known = table.Snapshot();
    std::vector<FleetDevice> devices;
    FleetCollector collector(known, devices);
    for (const MacBytes& mac : macs) {
        const auto found = std::ranges::find(known, mac, &DeviceSnapshot::mac);
        if (found != known.end())
            collector.Add(*found);
    }
    return devices;
}

// Each device's flag is set afresh: only a device an upload would reach, whose version (converted
// from Latin-1) equals the UTF-8 version given, is skipped.
void SkipVersion(std::span<FleetDevice> devices, const std::string& version) {
    for (FleetDevice& device : devices)
        device.skipped = GoesToDevice(device) && Latin1ToUtf8(device.version) == version;
}

// Returns the indices of devices that still need a password from the operator; a device the job
// does not reach is left as it is.
std::vector<std::size_t> AssignPasswords(std::span<FleetDevice> devices,
                                         const FleetPasswords& sources) {
    std::vector<std::size_t> unknown;
    for (std::size_t i = 0; i < devices.size(); ++i) {
        FleetDevice& device = devices[i];
        if (sources.forCommand ? !CommandGoesToDevice(device) : !GoesToDevice(device))
            continue;
        const DevicePassword* mapped =
            sources.map && device.mac ? sources.map->Find(*device.mac) : nullptr;
        // With no search, nothing says whether the device has a password.
        if (!sources.noSearch && !device.passwordSet)
            device.password = {};
        else if (mapped)
            device.password = CopyOf(*mapped);
        else if (sources.forAll)
            device.password = CopyOf(*sources.forAll);
        else if (!sources.noSearch)
            unknown.push_back(i);
    }
    return unknown;
}

namespace {

// 0, 1, ..., size - 1: every device is a member.
std::vector<std::size_t> AllOf(std::span<const FleetDevice> devices) {
    std::vector<std::size_t> all(devices.size());
    for (std::size_t i = 0; i < all.size(); ++i)
        all[i] = i;
    return all;
}

// UpgradeFleet for the members' devices only: the others are not touched.
// A request on hold keeps the members not begun from beginning, as
// UploadToEach does.
void UpgradeMembers(std::span<FleetDevice> devices, std::span<const std::size_t> members,
                    std::span<const std::uint8_t> body, ProtocolClient& client,
                    std::size_t parallel, const FleetEvents& events, const std::stop_token& stop,
                    const std::stop_token& hold = {}) {
    // targets and deviceOf run in step: the k-th upload target is devices[deviceOf[k]].
    std::vector<UploadTarget> targets;
    std::vector<std::size_t> deviceOf;
    for (const std::size_t i : members) {
        // Every member gets the body's length before any upload, so the report shows it even for
        // devices nothing was sent to.
        devices[i].upload = UploadReceipt{.bodyBytes = static_cast<std::int64_t>(body.size())};
        if (GoesToDevice(devices[i])) {
            targets.push_back(UploadTarget{devices[i].ip, devices[i].password.Text()});
            deviceOf.push_back(i);
        } else if (events.ended) {
            events.ended(i);  // not found, skipped or shared: ended already
        }
    }
    UploadEvents uploadEvents;
    if (events.started)
        uploadEvents.started = [&](std::size_t k) { events.started(deviceOf[k]); };
    if (events.progress)
        uploadEvents.progress = [&](std::size_t k, int percent) {
            events.progress(deviceOf[k], percent);
        };
    uploadEvents.finished = [&](std::size_t k, DevResult result, const UploadReceipt& receipt) {
        // Each device is written by the one worker that uploads to it.
        FleetDevice& device = devices[deviceOf[k]];
        device.result = result;
        // confirmed can be true only for DEV_OK.
        device.confirmed = result == DEV_OK && receipt.confirmed;
        device.upload = receipt;
        if (events.ended)
            events.ended(deviceOf[k]);
    };
    UploadToEach(targets, body, client.Settings().devicePort, client.Secret(), client.GetClock(),
                 parallel, uploadEvents, stop, hold);
}

// CommandFleet for the members' devices only.
void CommandMembers(std::span<FleetDevice> devices, std::span<const std::size_t> members,
                    const DeviceAction& action, const ProtocolClient& client, std::size_t parallel,
                    const FleetEvents& events, const std::stop_token& stop) {
    // Each worker's client is told the device as this one knows it, so the
    // command is addressed the same way (by broadcast when it was found so).
    std::vector<std::size_t> deviceOf;
    // entries runs in step with deviceOf: the table's entry for the k-th device, or nullopt when
    // it has no MAC address or the table no longer holds it.
    std::vector<std::optional<DeviceEntry>> entries;
    // The table's entries are read once, before any worker starts.
    const auto known = client.Table().Entries();
    for (const std::size_t i : members) {
        if (!CommandGoesToDevice(devices[i])) {
            if (events.ended)
                events.ended(i);
            continue;
        }
        deviceOf.push_back(i);
        const auto entry = std::ranges::find_if(known, [&](const DeviceEntry& e) {
            return devices[i].mac && e.Record.MacAddress == *devices[i].mac;
        });
        entries.push_back(entry != known.end() ? std::optional(*entry) : std::nullopt);
    }
    ParallelEach(deviceOf.size(), parallel, [&](std::size_t k) {
        FleetDevice& device = devices[deviceOf[k]];
        // Preset to DEV_STOPPED so that a device a stop kept from starting ends as stopped, not
        // unanswered.
        device.result = DEV_STOPPED;
        if (!stop.stop_requested()) {
            if (events.started)
                events.started(deviceOf[k]);
            // Each worker has a client of its own and copies the device's entry into it, so its
            // command is addressed as the shared table would address it.
            const auto own = client.MakeSibling();
            if (entries[k])
                own->Table().UpsertDevice(entries[k]->Record, entries[k]->FoundByBroadcast != 0,
                                          entries[k]->HeardFrom);
            device.result =
                action.Carry(*own, AsSelectedDevice(device), device.password.Text(), stop);
            // The message comes from the worker's own client, which knows why nothing could be
            // sent.
            device.resultMessage = ResultMessage(action.Kind(), device.result, *own).text;
        }
        if (events.ended)
            events.ended(deviceOf[k]);
    });
}

// A device taken up again starts as one never tried.
void ClearOutcome(FleetDevice& device) {
    // Resets only what a run writes; found, skipped, password and the device's identity stay, so a
    // retry reuses them.
    device.result = DEV_NO_ANSWER;
    device.confirmed = false;
    device.upload = {};
    device.resultMessage.clear();
    device.began = false;
    device.endedAt.reset();
    device.verify = FleetVerify::kNone;
    device.expectVersion.clear();
    device.verifySeconds = 0;
    device.versionAfter.clear();
    device.ipAfter.clear();
    device.uploadedAt.reset();
    device.wave = 0;
    device.leftOut = false;
    device.leftOutReason.clear();
}

// The look by default: one broadcast search by a client of its own, so the
// run's client stays as its search left it, that ends as soon as every
// device wanted has answered any copy of its request. When more devices answer than its list holds,
// a search in rounds hears them all.
DevResult LookBySearch(const ProtocolClient& client, const std::set<MacBytes>& wanted,
                       std::vector<DeviceSnapshot>& heard, const std::stop_token& stop) {
    // The search runs on a sibling, leaving the run's own client and table as they were.
    const auto own = client.MakeSibling();
    const DevResult result =
        own->SearchUntilAnswered(kVerifyLookWindow, kVerifyLookResend, wanted, stop);
    if (result != DEV_OK)
        return result;
    // When the list held every device, only those that answered this search count as heard; other
    // devices in the table are dropped.
    if (!own->Table().Overflowed()) {
        heard = own->Table().Snapshot();
        std::erase_if(heard, [](const DeviceSnapshot& device) { return !device.answered; });
        return DEV_OK;
    }
    // Rounds of whole seconds, as every search in rounds.
    const auto rounds = client.MakeSibling();
    SearchRounds found;
    const DevResult roundsResult =
        SearchInRounds(*rounds, 1, kMostSearchRounds, found, {}, {}, stop);
    heard = std::move(found.devices);
    return roundsResult;
}

}  // namespace

// A percentage rounds up and the result never passes count: 10% of 25 gives (250 + 99) / 100 = 3;
// a count of 40 among 25 devices gives 25; zero or less gives 0.
std::size_t FleetShare::Of(std::size_t count) const {
    if (amount <= 0)
        return 0;
    const std::size_t wanted = percent ? (count * static_cast<std::size_t>(amount) + 99) / 100
                                       : static_cast<std::size_t>(amount);
    return std::min(wanted, count);
}

// Passing means strictly more than the share: at 10% of 25 devices, 3 failures (300 > 250) pass
// and 2 do not; with a count of 2, only a third failure passes.
bool FleetShare::PassedBy(std::size_t failures, std::size_t count) const {
    if (percent)
        return failures * 100 > count * static_cast<std::size_t>(amount);
    return failures > static_cast<std::size_t>(amount);
}

// Takes a whole number with an optional trailing percent sign. An empty text, a lone "%", trailing
// characters, a negative number or a percentage above 100 give nullopt.
std::optional<FleetShare> ParseFleetShare(std::string_view text) {
    FleetShare share;
    if (!text.empty() && text.back() == '%') {
        share.percent = true;
        text.remove_suffix(1);
    }
    const char* end = text.data() + text.size();
    const auto parsed = std::from_chars(text.data(), end, share.amount);
    if (text.empty() || parsed.ec != std::errc() || parsed.ptr != end || share.amount < 0 ||
        (share.percent && share.amount > 100))
        return std::nullopt;
    return share;
}

// Parses comma-separated shares; an empty or zero share anywhere, as in "10%," or "0,5", rejects
// the whole text.
std::optional<std::vector<FleetShare>> ParseFleetWaves(std::string_view text) {
    std::vector<FleetShare> waves;
    while (true) {
        const std::size_t comma = text.find(',');
        const auto share = ParseFleetShare(text.substr(0, comma));
        if (!share || share->amount == 0)
            return std::nullopt;
        // Counts and percentages each grow; a count may follow a percentage
        // and the other way round, as the fleet's size decides.
        for (const FleetShare& before : waves) {
            // "10%,5,50%" is accepted; "10%,5%" and "5,5" are not, since the same kind must
            // strictly grow.
            if (before.percent == share->percent && before.amount >= share->amount)
                return std::nullopt;
        }
        waves.push_back(*share);
        if (comma == std::string_view::npos)
            return waves;
        text.remove_prefix(comma + 1);
    }
}

// Turns the shares into cumulative end positions; each wave takes at least one device more than
// the one before, and waves stop once every device is reached.
std::vector<std::size_t> FleetWaveEnds(std::span<const FleetShare> waves, std::size_t count) {
    std::vector<std::size_t> ends;
    std::size_t reached = 0;
    for (const FleetShare& wave : waves) {
        if (reached == count)
            break;
        // With waves 10%,50%,100 and 25 devices: 3, then (1250 + 99) / 100 = 13, then min(100, 25)
        // = 25, so the ends are 3, 13, 25. With 4 devices: 1, 2, 4. With "2,5" and 25 devices the
        // ends are 2 and 5, and devices 5 to 24 are in no wave.
        reached = std::max(wave.Of(count), reached + 1);
        ends.push_back(reached);
    }
    return ends;
}

// Wave numbers from 1 for positions in order; a position past the last end keeps 0.
std::vector<int> FleetWaveNumbers(std::span<const FleetShare> waves, std::size_t count) {
    std::vector<int> numbers(count, 0);
    std::size_t begin = 0;
    int wave = 0;
    for (const std::size_t end : FleetWaveEnds(waves, count)) {
        ++wave;
        for (; begin < end; ++begin)
            numbers[begin] = wave;
    }
    return numbers;
}

// The reason given to devices a rollout's waves do not cover.
std::string FleetNoWaveReason() {
    return Tr("OperatorMessages", "Left out: in no wave of the rollout");
}

void UpgradeFleet(std::span<FleetDevice> devices, std::span<const std::uint8_t> body,
                  ProtocolClient& client, std::size_t parallel, const FleetEvents& events,
                  const std::stop_token& stop) {
    UpgradeMembers(devices, AllOf(devices), body, client, parallel, events, stop);
}

void CommandFleet(std::span<FleetDevice> devices, const DeviceAction& action,
                  const ProtocolClient& client, std::size_t parallel, const FleetEvents& events,
                  const std::stop_token& stop) {
    CommandMembers(devices, AllOf(devices), action, client, parallel, events, stop);
}

// body_ is a view of the caller's bytes, which must outlive the job; an upgrade has no action, and
// a command an empty body.
FleetJob::FleetJob(std::span<const std::uint8_t> body, std::shared_ptr<const DeviceAction> action,
                   FleetReportContext report)
    : body_(body), action_(std::move(action)), report_(std::move(report)) {}

FleetJob FleetJob::Upgrade(std::span<const std::uint8_t> body, FleetReportContext report) {
    return FleetJob(body, nullptr, std::move(report));
}

FleetJob FleetJob::Command(std::shared_ptr<const DeviceAction> action, FleetReportContext report) {
    return FleetJob({}, std::move(action), std::move(report));
}

// Replaces the job's devices with those found.
DevResult FleetJob::Find(ProtocolClient& client, const FleetNames& request,
                         const std::function<void(const std::string&)>& notice,
                         const std::stop_token& stop) {
    return FindFleetDevices(client, request, devices_, notice, stop);
}

void FleetJob::Take(std::vector<FleetDevice> devices) {
    devices_ = std::move(devices);
}

// Every flag is cleared first, so an empty or changed version undoes an earlier skip; a command
// skips nothing.
void FleetJob::Skip(const std::string& version) {
    for (FleetDevice& device : devices_)
        device.skipped = false;
    if (IsUpgrade() && !version.empty())
        SkipVersion(devices_, version);
}

bool FleetJob::Reaches(const FleetDevice& device) const {
    return IsUpgrade() ? GoesToDevice(device) : CommandGoesToDevice(device);
}

// kAll takes every device. Any other pass takes nothing until a first Run has set hasRun_.
std::vector<std::size_t> FleetJob::Members(FleetPass pass) const {
    if (pass == FleetPass::kAll)
        return AllOf(devices_);
    std::vector<std::size_t> members;
    if (!hasRun_)
        return members;
    for (std::size_t i = 0; i < devices_.size(); ++i) {
        const FleetDevice& device = devices_[i];
        if (!Reaches(device))
            continue;
        // A skipped device is never taken again, whatever its result.
        const bool stopped = device.result == DEV_STOPPED && !device.skipped;
        // kStopped takes the devices a stop kept from beginning, among them those a rollout's stop
        // ended untouched; any other pass retries the failed ones and those a stop cut short after
        // they began.
        const bool take = pass == FleetPass::kStopped
                              ? stopped && !device.began
                              : FleetDeviceFailed(device) || (stopped && device.began);
        if (take)
            members.push_back(i);
    }
    return members;
}

// The shared AssignPasswords is called one device at a time, so the indices returned refer to
// devices_ and not to the member list.
std::vector<std::size_t> FleetJob::AssignPasswords(FleetPasswords sources, FleetPass pass) {
    sources.forCommand = !IsUpgrade();
    const std::vector<std::size_t> members = Members(pass);
    std::vector<std::size_t> unknown;
    for (const std::size_t i : members) {
        const auto one = quorvel::AssignPasswords(std::span(devices_).subspan(i, 1), sources);
        if (!one.empty())
            unknown.push_back(i);
    }
    return unknown;
}

// An index past the list is ignored.
void FleetJob::SetPassword(std::size_t device, DevicePassword password) {
    if (device < devices_.size())
        devices_[device].password = std::move(password);
}

void FleetJob::ForgetPasswords() {
    for (FleetDevice& device : devices_)
        device.password = {};
}

// Only the members' outcomes are cleared; other devices keep the results of earlier runs.
void FleetJob::Run(ProtocolClient& client, std::size_t parallel, const FleetEvents& events,
                   const std::stop_token& stop, FleetPass pass) {
    const std::vector<std::size_t> members = Members(pass);
    for (const std::size_t i : members)
        ClearOutcome(devices_[i]);
    // Each device is written by the one worker that takes it up.
    FleetEvents stamped{
        .started =
            [&](std::size_t i) {
                // Written by the worker that takes the device up, so Members can later tell a
                // device that began from one that never did.
                devices_[i].began = true;
                if (events.started)
                    events.started(i);
            },
        .progress = events.progress,
        .ended =
            [&](std::size_t i) {
                // endedAt comes from wallClock_ at the moment each device ends.
                devices_[i].endedAt = wallClock_();
                if (events.ended)
                    events.ended(i);
            },
        .verifying = events.verifying,
    };
    // Verification or waves send an upgrade through RunRollout; otherwise a plain upload or
    // command runs on the members.
    if (IsUpgrade() && (rollout_.Verifies() || rollout_.InWaves()))
        RunRollout(client, members, parallel, stamped, stop);
    else if (IsUpgrade())
        UpgradeMembers(devices_, members, body_, client, parallel, stamped, stop);
    else
        CommandMembers(devices_, members, *action_, client, parallel, stamped, stop);
    // Set after the run, so the stopped and retry passes have outcomes to choose from.
    hasRun_ = true;
}

// Each device lands in at most one count, the first that fits in this order; one that fits none is
// counted only in total.
FleetCounts FleetJob::Counts() const {
    FleetCounts counts{.total = devices_.size()};
    for (const FleetDevice& device : devices_) {
        if (device.skipped)
            ++counts.skipped;
        else if (device.leftOut)
            ++counts.leftOut;
        else if (FleetDeviceDone(device))
            ++counts.done;
        else if (FleetDeviceStopped(device))
            ++counts.stopped;
        else if (device.unlisted)
            ++counts.unreached;
        else if (FleetDeviceFailed(device))
            ++counts.failed;
    }
    return counts;
}

std::string FleetJob::Summary() const {
    if (!IsUpgrade())
        return FleetRebootSummary(devices_);
    return rollout_.Verifies() || rollout_.InWaves() ? FleetRolloutSummary(devices_)
                                                     : FleetUpgradeSummary(devices_);
}

// The report's rollout flag follows the rollout, so the reports add version after, wave and times
// exactly when a rollout verifies or runs in waves.
void FleetJob::SetRollout(FleetRollout rollout) {
    rollout_ = std::move(rollout);
    report_.rollout = rollout_.Verifies() || rollout_.InWaves();
}

void FleetJob::RunRollout(ProtocolClient& client, std::span<const std::size_t> members,
                          std::size_t parallel, const FleetEvents& events,
                          const std::stop_token& stop) {
    std::vector<std::size_t> going;
    for (const std::size_t i : members) {
        FleetDevice& device = devices_[i];
        // Every member gets the body's length first, as in UpgradeMembers.
        device.upload = UploadReceipt{.bodyBytes = static_cast<std::int64_t>(body_.size())};
        if (GoesToDevice(device))
            going.push_back(i);
        else if (events.ended)
            events.ended(i);  // not found, skipped or shared: ended already
    }
    // Without waves, every device going forms a single wave.
    const std::vector<std::size_t> ends = rollout_.InWaves()
                                              ? FleetWaveEnds(rollout_.waves, going.size())
                                              : std::vector<std::size_t>{going.size()};
    std::vector<std::span<const std::size_t>> waves;
    std::size_t begin = 0;
    for (const std::size_t end : ends) {
        // Each wave is a slice of going; its devices take the wave's number, from 1.
        waves.push_back(std::span(going).subspan(begin, end - begin));
        for (const std::size_t i : waves.back())
            devices_[i].wave = static_cast<int>(waves.size());
        begin = end;
    }
    // Ends every device from wave first on without touching it.
    const auto endRest = [&](std::size_t first, const std::string& leftOutReason) {
        for (std::size_t k = first; k < waves.size(); ++k) {
            for (const std::size_t i : waves[k]) {
                devices_[i].result = DEV_STOPPED;
                devices_[i].leftOut = !leftOutReason.empty();
                devices_[i].leftOutReason = leftOutReason;
                if (events.ended)
                    events.ended(i);
            }
        }
    };
    // Devices past the last wave's end are left out at once, before any wave starts; their result
    // stays as ClearOutcome set it.
    for (const std::size_t i : std::span(going).subspan(begin)) {
        devices_[i].leftOut = true;
        devices_[i].leftOutReason = FleetNoWaveReason();
        if (events.ended)
            events.ended(i);
    }
    for (std::size_t k = 0; k < waves.size(); ++k) {
        // The pause between waves cannot end early except by a stop, since its predicate never
        // becomes true.
        if (k > 0 && rollout_.wavePause.count() > 0) {
            std::mutex mutex;
            std::condition_variable_any pause;
            std::unique_lock lock(mutex);
            pause.wait_for(lock, stop, rollout_.wavePause, [] { return false; });
        }
        // A stop before a wave ends it and every later wave as stopped, not left out.
        if (stop.stop_requested()) {
            endRest(k, {});
            return;
        }
        // The hook sees how the previous wave went; its wave number k is that wave's number, from
        // 1.
        if (k > 0 && rollout_.beforeWave) {
            const auto& last = waves[k - 1];
            const FleetWaveEnd end{
                .wave = static_cast<int>(k),
                .devices = last.size(),
                .done = static_cast<std::size_t>(std::ranges::count_if(
                    last, [&](std::size_t i) { return FleetDeviceDone(devices_[i]); })),
                .failed = static_cast<std::size_t>(std::ranges::count_if(
                    last, [&](std::size_t i) { return FleetDeviceFailed(devices_[i]); })),
                .nextDevices = waves[k].size(),
            };
            if (!rollout_.beforeWave(end)) {
                // A refusal that came with a stop ends the rest as stopped; otherwise they are
                // left out, naming the wave not started.
                endRest(k, stop.stop_requested()
                               ? std::string()
                               : Fill(Tr("OperatorMessages",
                                         "Left out: wave %1 was not started when asked"),
                                      {std::to_string(k + 1)}));
                return;
            }
        }
        // A non-empty text means the failure limit was passed in this wave; later waves are left
        // out with it, while this wave's devices not begun were handled inside.
        const std::string limitPassed =
            UploadAndVerify(client, waves[k], static_cast<int>(k + 1), parallel, events, stop);
        if (!limitPassed.empty()) {
            endRest(k + 1, limitPassed);
            return;
        }
    }
}

std::string FleetJob::UploadAndVerify(ProtocolClient& client, std::span<const std::size_t> wave,
                                      int number, std::size_t parallel, const FleetEvents& events,
                                      const std::stop_token& stop) {
    // A rollout in waves counts each failure of the wave as soon as it is
    // known (a failed upload, a failed verification). Once they pass the
    // limit, no further upload of the wave begins: those under way finish
    // and are verified, and the devices not begun are left out.
    std::mutex limitMutex;
    // Failures are counted per wave and compared with the wave's size.
    std::size_t failures = 0;
    std::string limitPassed;
    std::stop_source hold;
    const auto countFailure = [&] {
        const std::lock_guard lock(limitMutex);
        ++failures;
        // Only a rollout in waves has a limit, and only the first pass over it writes the reason
        // and holds further uploads.
        if (!rollout_.InWaves() || !limitPassed.empty() ||
            !rollout_.maxFailures.PassedBy(failures, wave.size()))
            return;
        const FleetShare& limit = rollout_.maxFailures;
        limitPassed =
            Fill(Tr("OperatorMessages",
                    "Left out: the rollout stopped in wave %1, where %2 of %3 failed "
                    "(more than %4 allowed)"),
                 {std::to_string(number), std::to_string(failures), std::to_string(wave.size()),
                  std::to_string(limit.amount) + (limit.percent ? "%" : "")});
        // The hold keeps the wave's uploads not yet begun from beginning; uploads under way carry
        // on.
        hold.request_stop();
    };
    // Copies the reason under the lock, since upload workers may write it at any time.
    const auto passedLimit = [&] {
        const std::lock_guard lock(limitMutex);
        return limitPassed;
    };
    // A device whose upload did not succeed: failed, or kept from beginning
    // by the limit.
    const auto endUnsent = [&](std::size_t i) {
        // A device that never began while the hold was on, with no stop, was kept back by the
        // limit and is left out; a failed device counts toward the limit.
        FleetDevice& device = devices_[i];
        if (device.result == DEV_STOPPED && !device.began && hold.stop_requested() &&
            !stop.stop_requested()) {
            device.leftOut = true;
            device.leftOutReason = passedLimit();
        } else if (FleetDeviceFailed(device)) {
            countFailure();
        }
        if (events.ended)
            events.ended(i);
    };
    // Without verification a device ends with its upload, so endUnsent takes every end.
    if (!rollout_.Verifies()) {
        FleetEvents limited = events;
        limited.ended = endUnsent;
        UpgradeMembers(devices_, wave, body_, client, parallel, limited, stop, hold.get_token());
        return passedLimit();
    }
    struct Awaited {
        // deadline is in the client's clock milliseconds and is checked with TimeReached.
        std::size_t device = 0;
        std::uint32_t deadline = 0;  // by the client's clock
    };
    Clock& clock = client.GetClock();
    std::mutex mutex;
    std::condition_variable_any changed;
    std::vector<Awaited> awaited;
    bool uploadsOver = false;

    // A device that took the image is awaited; any other has ended.
    FleetEvents uploadEvents = events;
    // Runs on upload workers: a device whose upload failed ends here, and one that took the image
    // is stamped and awaited until verified or out of time.
    uploadEvents.ended = [&](std::size_t i) {
        FleetDevice& device = devices_[i];
        if (device.result != DEV_OK) {
            endUnsent(i);
            return;
        }
        device.uploadedAt = wallClock_();
        device.verify = FleetVerify::kWaiting;
        device.expectVersion = rollout_.expectVersion;
        device.verifySeconds = rollout_.verifySeconds;
        if (events.verifying)
            events.verifying(i);
        // For example, 120 verify seconds with the clock at 5000 ms give a deadline of 125000.
        const std::uint32_t deadline =
            clock.NowMs() + static_cast<std::uint32_t>(rollout_.verifySeconds) * 1000u;
        {
            const std::lock_guard lock(mutex);
            awaited.push_back({i, deadline});
        }
        // Wakes the look loop, which may be waiting for a first device to await.
        changed.notify_all();
    };
    // Uploads run on their own thread, so looks can verify early devices while later ones still
    // upload.
    std::jthread uploads([&] {
        UpgradeMembers(devices_, wave, body_, client, parallel, uploadEvents, stop,
                       hold.get_token());
        {
            const std::lock_guard lock(mutex);
            uploadsOver = true;
        }
        changed.notify_all();
    });

    // The default look ends once every device awaited when it began has answered.
    std::set<MacBytes> wanted;
    // A look set on the job replaces the default search.
    const FleetLook look = look_ ? look_
                                 : [&client, &wanted](std::vector<DeviceSnapshot>& heard,
                                                      const std::stop_token& lookStop) {
                                       return LookBySearch(client, wanted, heard, lookStop);
                                   };
    // Ends settled devices outside the mutex; a failed verification counts toward the wave's limit
    // just as a failed upload does.
    const auto endAll = [&](const std::vector<std::size_t>& settled) {
        for (const std::size_t i : settled) {
            if (FleetDeviceFailed(devices_[i]))
                countFailure();
            if (events.ended)
                events.ended(i);
        }
    };
    std::unique_lock lock(mutex);
    // Runs until a stop, or until no device is awaited and the uploads are over.
    while (!stop.stop_requested()) {
        if (awaited.empty()) {
            if (uploadsOver)
                break;
            changed.wait(lock, stop, [&] { return !awaited.empty() || uploadsOver; });
            continue;
        }
        wanted.clear();
        for (const Awaited& waiting : awaited) {
            if (const auto& mac = devices_[waiting.device].mac)
                wanted.insert(*mac);
        }
        // The lock is released during the look so upload workers can add devices to await.
        lock.unlock();
        const std::uint32_t lookBegan = clock.NowMs();
        std::vector<DeviceSnapshot> heard;
        // Only a stopped look ends the loop; any other result is used with whatever it heard, so
        // silent devices run toward kNotBack at their deadline.
        if (look(heard, stop) == DEV_STOPPED) {
            lock.lock();
            break;
        }
        lock.lock();
        const std::uint32_t now = clock.NowMs();
        std::vector<std::size_t> settled;
        std::erase_if(awaited, [&](const Awaited& waiting) {
            FleetDevice& device = devices_[waiting.device];
            const auto answer = std::ranges::find_if(
                heard, [&](const DeviceSnapshot& d) { return device.mac && d.mac == *device.mac; });
            // What the device reports after the image is what the last look
            // heard: one silent since (restarting, or never back) reports nothing.
            device.versionAfter.clear();
            device.ipAfter.clear();
            if (answer != heard.end()) {
                device.versionAfter = answer->version;
                device.ipAfter = FormatIpv4(answer->address);
                // The reported version is compared after conversion from Latin-1 to UTF-8; a match
                // counts even when the deadline has passed.
                if (Latin1ToUtf8(answer->version) == rollout_.expectVersion)
                    device.verify = FleetVerify::kVerified;
            }
            // At the deadline a device still waiting becomes kOtherVersion when it answered this
            // look, kNotBack when it was silent.
            if (device.verify == FleetVerify::kWaiting && TimeReached(now, waiting.deadline))
                device.verify =
                    answer != heard.end() ? FleetVerify::kOtherVersion : FleetVerify::kNotBack;
            if (device.verify == FleetVerify::kWaiting)
                return false;
            settled.push_back(waiting.device);
            return true;
        });
        // endAll runs without the lock, since it calls events and takes the limit's mutex.
        lock.unlock();
        endAll(settled);
        lock.lock();
        // The loop waits out the rest of lookPeriod: with a 5 s period and a 2 s look it waits 3
        // s, and after a look longer than the period it looks again at once.
        const std::chrono::milliseconds looked(clock.NowMs() - lookBegan);
        if (!awaited.empty() && looked < rollout_.lookPeriod)
            changed.wait_for(lock, stop, rollout_.lookPeriod - looked, [] { return false; });
    }
    // The loop exits holding the lock; it is released before the join so finishing uploads can
    // still add to awaited.
    lock.unlock();
    // Stopped: the uploads under way end first (a stop resets them), then
    // every device that took the image and was not verified says so.
    uploads.join();
    std::vector<std::size_t> settled;
    // Every device still awaited after a stop is marked kStopped, including those whose upload
    // ended during the join; after a normal end, awaited is empty.
    for (const Awaited& waiting : awaited) {
        devices_[waiting.device].verify = FleetVerify::kStopped;
        settled.push_back(waiting.device);
    }
    endAll(settled);
    // The wave's limit reason, empty when the limit was not passed.
    return passedLimit();
}

std::string FleetJob::Message(const FleetDevice& device) const {
    return IsUpgrade() ? FleetUpgradeMessage(device) : FleetCommandMessage(device);
}

std::string FleetJob::ReportJson() const {
    return FleetUpgradeReportJson(devices_, report_);
}

std::string FleetJob::ReportCsv() const {
    return FleetUpgradeReportCsv(devices_, report_);
}

}  // namespace quorvel
