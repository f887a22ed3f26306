#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "frontend/address_range.h"
#include "frontend/device_finder.h"
#include "frontend/fleet_watch.h"
#include "protocol/device_table.h"

class CommandSupport;

// The broadcast search, with the list showing the devices as they answer,
// and Connect, which asks one address or each address of a range.
class SearchCommands : public QObject {
    Q_OBJECT

public:
    explicit SearchCommands(CommandSupport& support, QObject* parent = nullptr);

    // Wires the search dialog's Stop; once the dialogs are set.
    void ConnectDialogs();
    // Length of a broadcast search; shorter in tests.
    void SetSearchSeconds(int seconds) { searchSeconds_ = seconds; }
    // How many times the last broadcast search showed the devices answering
    // it while it ran.
    int LiveRefreshCount() const { return liveRefreshes_; }

    void Search();
    void Connect();
    // The search the window repeats on its own: in the background, with no
    // dialog and no message box, the list and the status bar changing once
    // it has ended. The selection and the keyboard stay where they are.
    quorvel::DevResult SearchInBackground();

    // What a watched search changed, for the status bar: "2 new, 1 vanished,
    // 1 changed firmware"; empty when nothing did.
    static QString ChangesText(std::span<const quorvel::WatchEvent> events);

private:
    // Connect to each address of a range in turn, paced, under the search
    // dialog: the list shows the devices as they answer, Esc stops.
    void ConnectRange(const quorvel::AddressRange& range, const QString& typed);
    // Called on the worker as a search goes on: hands the list a copy of
    // the table when it changed, at most every kLiveListPeriodMs.
    std::function<void()> LiveListFeed(quorvel::ProtocolClient& client, std::uint64_t generation);
    // What the Connect dialog refuses, in the operator's words: an address
    // as the other prompts take it, or a range (CIDR).
    static QString ConnectRefusal(const QString& text);
    // A copy of the table that the search under way took on the worker;
    // dropped unless it comes from that search and the search is still on.
    void ShowLiveDevices(std::uint64_t generation,
                         const std::vector<quorvel::DeviceSnapshot>& devices);
    // A message box naming the devices that answer at one address.
    void WarnOfSharedAddress(const QString& address,
                             std::span<const quorvel::DeviceSnapshot> devices);

    CommandSupport& support_;
    int searchSeconds_ = quorvel::kSearchSeconds;
    // Counts broadcast searches, up once as each starts and once as it
    // ends: a live copy carries the count of its search and is shown only
    // while the count still matches, so none can land after the last refresh.
    std::uint64_t searchGeneration_ = 0;
    int liveRefreshes_ = 0;
};
