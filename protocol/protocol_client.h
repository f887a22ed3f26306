#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "protocol/clock.h"
#include "protocol/command_layout.h"
#include "protocol/datagram.h"
#include "protocol/datagram_socket.h"
#include "protocol/device_table.h"
#include "protocol/exchange_loop.h"
#include "protocol/ipv4.h"
#include "protocol/network_interfaces.h"
#include "protocol/protocol_secret.h"
#include "protocol/result_code.h"

namespace quorvel {

// Called on every pass of a broadcast search's wait, so a window stays live.
using IdleCallback = std::function<void()>;

struct ClientSettings {
    // The devices' port; another one serves tests and the simulator.
    std::uint16_t devicePort = PROTOCOL_PORT;
    // Where broadcast requests go. Each copy of a request to the limited
    // broadcast leaves by every interface that leads to a LAN; a directed
    // broadcast such as 192.168.1.255 goes where the routing table says.
    Ipv4Bytes broadcastAddress = kLimitedBroadcast;
    // Names of the interfaces limited broadcasts may leave by; empty: every
    // one. The front ends refuse names that lead nowhere before anything is sent.
    std::vector<std::string> interfaces{};
    // How many devices the device list holds: DeviceTable::kCapacity; a
    // smaller number serves tests of a full list.
    int listCapacity = DeviceTable::kCapacity;
};

// What a command carries beyond the ticket: the new address text of
// REQ_SET_IP, the port mask of REQ_KILL_PORTS, nothing for REQ_REBOOT.
struct CommandArgument {
    std::string_view newIp;
    std::uint32_t portMask = 0;
};

// Length of a login, and of the whole command it opens, in seconds.
inline constexpr int kCommandSeconds = 5;

// Length of a unicast search, in seconds.
inline constexpr int kConnectSeconds = 5;
// Length of the search the search dialog runs, in seconds.
inline constexpr int kSearchSeconds = 7;
// Longest search or login anyone may ask for, in seconds; longer ones are cut to it.
inline constexpr int kLongestWaitSeconds = 3600;

// Requests per second of a search of many addresses by unicast. An address
// on an attached subnet that nobody holds costs up to three ARP broadcasts
// and an incomplete neighbour entry for about 3 s, and Linux holds 1024
// neighbour entries by default (gc_thresh3): 250 a second keeps about 750
// of them pending at worst, so the table never overflows and the LAN hears
// at most 750 ARP requests a second. A /22 takes about 4 s, a /16 about 4.4 min.
inline constexpr int kAddressRequestsPerSecond = 250;
// The bounds of the rate a front end may ask for.
inline constexpr int kFewestAddressRequestsPerSecond = 1;
inline constexpr int kMostAddressRequestsPerSecond = 5000;
// How long a search of many addresses listens after its last request: the
// resend period of every other search, ample for an ARP exchange and a
// reply from a router's far side.
inline constexpr std::uint32_t kAddressSearchGraceMs = 2000;

// How far a search of many addresses has come.
struct AddressSearchProgress {
    std::size_t total = 0;     // distinct addresses to ask
    std::size_t asked = 0;     // requests sent (or tried) so far
    std::size_t unsent = 0;    // of those, requests the system refused to send
    std::size_t answered = 0;  // addresses a device answered from
};
using AddressSearchObserver = std::function<void(const AddressSearchProgress&)>;

// The protocol client: the one UDP socket and the device table of the
// process, with the exchanges that use them. Operations block the caller and
// return a result code; none throws.
//
// One client is used by one thread at a time: nothing in it is locked. A
// front end that runs operations on a worker thread reads the table only
// between operations (DeviceTable::Snapshot).
//
// Every operation takes a stop token. Once stop is requested it returns
// DEV_STOPPED within 100 ms, whatever it was waiting for; the client stays
// usable for the next operation.
class ProtocolClient {
public:
    explicit ProtocolClient(ProtocolSecret secret, ClientSettings settings = {});
    // Seams for tests: a scripted clock, socket and interface list (empty:
    // the host's own).
    ProtocolClient(ProtocolSecret secret, ClientSettings settings, Clock& clock,
                   DatagramSocketFactory socketFactory,
                   NetworkInterfaceLister interfaceLister = {});
    ~ProtocolClient();
    ProtocolClient(const ProtocolClient&) = delete;
    ProtocolClient& operator=(const ProtocolClient&) = delete;

    // Opens the socket on first use; later calls return at once. False when
    // it cannot be had (LastSocketError says why); the next call tries again.
    bool OpenProtocolSocket();
    const std::string& LastSocketError() const { return socketError_; }

    // Broadcast search of the given length: DEV_OK, DEV_SOCKET_ERROR, or
    // DEV_STOPPED, keeping every device the table held or the search found.
    DevResult SearchAllDevices(int seconds, const IdleCallback& idle = {},
                               const std::stop_token& stop = {});
    // SearchAllDevices that ignores the replies of the devices with these MAC
    // addresses: they take no slot, and any the table held are dropped as
    // silent. A fleet larger than the list is searched so in parts.
    DevResult SearchOtherDevices(int seconds, const std::set<MacBytes>& leaveOut,
                                 const IdleCallback& idle = {}, const std::stop_token& stop = {});
    // A broadcast search of window (cut to the longest wait), its request
    // repeated every resendPeriod (at least 1 ms), that ends as soon as every
    // device with these MAC addresses has answered any copy (DEV_OK; with
    // none given, at its end). Ended so, it cannot tell who is gone: nobody
    // is dropped.
    DevResult SearchUntilAnswered(std::chrono::milliseconds window,
                                  std::chrono::milliseconds resendPeriod,
                                  const std::set<MacBytes>& wanted,
                                  const std::stop_token& stop = {});
    // The look-up of one address for 5 s: DEV_OK when a device answered from
    // that address, else DEV_NO_ANSWER. As ConnectDevices.
    DevResult ConnectDevice(std::string_view ipText, const std::stop_token& stop = {});
    // The look-up of several addresses in one exchange of 5 s: every address
    // is asked at once by unicast, and by broadcast on each directly attached
    // LAN that holds one (so that devices sharing an address all answer).
    // The exchange runs its whole window, so every device that answers at an
    // address is stored. A reply counts for the address it came from: one
    // from an address not asked is ignored, and a device is listed at the
    // address it answered from whatever its record says. DEV_OK when a
    // device answered from every address (or none was given), DEV_NO_ANSWER
    // when some did not (the table tells which), DEV_SOCKET_ERROR or DEV_STOPPED.
    DevResult ConnectDevices(std::span<const Ipv4Bytes> addresses,
                             const std::stop_token& stop = {});
    // ConnectDevices for devices expected back after a restart: a held
    // device (DeviceTable::HoldDevice) that does not answer stays listed,
    // silent and still held, where ConnectDevices drops it; one that
    // answers is stored, its hold ended.
    DevResult ConnectRestartedDevices(std::span<const Ipv4Bytes> addresses,
                                      const std::stop_token& stop = {});
    // A search of many addresses in one exchange: each address, once, is
    // asked by unicast in turn, requestsPerSecond of them a second (cut to
    // the bounds above), while every reply is heard; it ends
    // kAddressSearchGraceMs after the last request. Each address is asked
    // once: a second pass would double the ARP traffic and the time for the
    // addresses nobody holds, which are most of a range, and the requests
    // that wait for ARP are queued by the kernel, not lost.
    // A reply counts only from an address asked, checked as every search
    // checks them. Devices that answer are stored by MAC address beside
    // what the table holds; a device found by broadcast stays marked so.
    // Entries heard from an address asked that were not found by broadcast
    // and do not answer are dropped (none when stopped or nothing could be
    // sent). progress tells how far it came; observer, when given, hears of
    // each request sent and each address answering. DEV_OK (whoever
    // answered; LastSendError when no request could leave), DEV_STOPPED or
    // DEV_SOCKET_ERROR.
    DevResult SearchAddresses(std::span<const Ipv4Bytes> addresses, int requestsPerSecond,
                              AddressSearchProgress& progress,
                              const AddressSearchObserver& observer = {},
                              const std::stop_token& stop = {});
    // The exchange behind both: address is ignored for a broadcast search.
    DevResult SearchExchange(const Ipv4Bytes& address, int seconds, const IdleCallback& idle,
                             bool broadcast, const std::stop_token& stop = {});

    // Commands to one device, named by the MAC address and the IP text of its
    // row in the device list; the password is the one typed, empty for a
    // device without one. Each logs in anew and takes at most 5 s in all:
    // DEV_OK, DEV_DENIED (refused login or command), DEV_NO_ANSWER (also for
    // address text that is no usable address: nothing is sent then) or
    // DEV_SOCKET_ERROR. A confirmed change of address is written into the
    // table entry the command was addressed by.
    DevResult ChangeDeviceIp(const MacBytes& mac, std::string_view currentIp,
                             std::string_view newIp, std::string_view password,
                             const std::stop_token& stop = {});
    DevResult RebootDevice(const MacBytes& mac, std::string_view currentIp,
                           std::string_view password, const std::stop_token& stop = {});
    // Bit i of portMask asks the device to kill port i + 1.
    DevResult KillDevicePorts(const MacBytes& mac, std::string_view currentIp,
                              std::string_view password, std::uint32_t portMask,
                              const std::stop_token& stop = {});
    // The exchange behind the three: the table decides the addressing, a
    // login opens it, one command request follows.
    DevResult CommandExchange(MessageType type, const MacBytes& mac, std::string_view currentIp,
                              std::string_view password, const CommandArgument& argument = {},
                              const std::stop_token& stop = {});
    // Logs in to the device as addressed: DEV_OK with the ticket written,
    // DEV_DENIED, DEV_NO_ANSWER after seconds, DEV_SOCKET_ERROR or DEV_STOPPED.
    DevResult LoginDevice(const Ipv4Bytes& address, const MacBytes& mac, std::string_view password,
                          Ticket& ticket, int seconds, bool broadcast,
                          const std::stop_token& stop = {});

    // Why the last operation's requests could not be sent: set when every
    // copy of its last exchange failed to leave this host (no route, no
    // interface, no permission to broadcast), else empty. A copy sent by
    // several interfaces left when one of them took it; when none did, the
    // last one's reason stands. A front end adds it to its "no answer" message.
    std::error_code LastSendError() const { return sendError_; }

    const DeviceTable& Table() const { return table_; }
    DeviceTable& Table() { return table_; }
    int GetDeviceCount() const { return table_.GetDeviceCount(); }
    bool GetDeviceInfo(int index, DeviceInfo& info) const {
        return table_.GetDeviceInfo(index, info);
    }

    const ClientSettings& Settings() const { return settings_; }
    const ProtocolSecret& Secret() const { return secret_; }
    Clock& GetClock() { return clock_; }

    // A client of its own socket and an empty table, with this one's secret,
    // settings, clock and seams: one per thread, for commands to several
    // devices at once. The clock is shared, so it must be safe to read from
    // several threads (SteadyClock is).
    std::unique_ptr<ProtocolClient> MakeSibling() const;

private:
    // Where one operation's requests leave, fixed at its start so a cable
    // plugged in since the last one counts.
    struct Outlets {
        // One plain send where the routing table says; else one send by each
        // interface listed, and none listed means nothing can leave.
        bool byRoute = true;
        std::vector<NetworkInterface> interfaces;
    };
    Outlets OutletsFor(const Endpoint& destination);
    // Sends one copy of a request: nothing when it left by any interface,
    // else the reason the last one gave.
    std::error_code SendCopy(std::span<const std::uint8_t> request, const Endpoint& destination,
                             const Outlets& outlets);
    // LoginDevice by the given outlets: a command logs in by its own.
    DevResult LoginExchange(const Ipv4Bytes& address, const MacBytes& mac,
                            std::string_view password, Ticket& ticket, int seconds, bool broadcast,
                            const Outlets& outlets, const std::stop_token& stop);

    // What every operation does first: forgets the last one's send failure,
    // honours a stop already asked for and opens the socket. DEV_OK to go on.
    DevResult StartOperation(const std::stop_token& stop);
    // The result of a login or command exchange that ended so, with the send
    // failure kept when nobody answered.
    DevResult EndOfExchange(ExchangeEnd end, const SendTally& tally, DevResult result);

    // The look-up of ConnectDevices, keeping or releasing held devices.
    DevResult ConnectAddresses(std::span<const Ipv4Bytes> addresses, HeldDevices held,
                               const std::stop_token& stop);
    // SearchExchange of every address given, or the broadcast search.
    // A broadcast search given wanted ends once each of them has answered.
    DevResult SearchExchangeOf(std::span<const Ipv4Bytes> addresses, std::uint32_t windowMs,
                               const IdleCallback& idle, bool broadcast,
                               const std::stop_token& stop,
                               HeldDevices held = HeldDevices::kRelease,
                               const std::set<MacBytes>* wanted = nullptr,
                               std::uint32_t resendPeriodMs = kResendPeriodMs);
    // Takes a datagram from source as a search reply and stores it as heard
    // from there, telling mac the device's: false when it is no reply to
    // this search.
    bool AcceptSearchReply(std::span<std::uint8_t> datagram, std::size_t length, const Nonce& nonce,
                           bool broadcast, const Ipv4Bytes& source, MacBytes& mac);
    // AcceptSearchReply for a search of many addresses: one found by
    // broadcast keeps that mark.
    bool AcceptAddressReply(std::span<std::uint8_t> datagram, std::size_t length,
                            const Nonce& nonce, const Ipv4Bytes& source, MacBytes& mac);
    // The interfaces a limited broadcast may leave by whose subnet holds any
    // of the addresses.
    std::vector<NetworkInterface> LansHolding(std::span<const Ipv4Bytes> addresses);

    ProtocolSecret secret_;
    ClientSettings settings_;
    Clock& clock_;
    DatagramSocketFactory socketFactory_;
    NetworkInterfaceLister interfaceLister_;
    std::unique_ptr<DatagramSocket> socket_;
    std::string socketError_;
    std::error_code sendError_;
    DeviceTable table_;
};

}  // namespace quorvel
