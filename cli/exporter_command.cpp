#include <httplib.h>
#include <sys/socket.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <span>
#include <thread>

#include "cli/command_list.h"
#include "cli/exit_status.h"
#include "cli/global_options.h"
#include "cli/interval_search.h"
#include "frontend/fleet_watch.h"
#include "frontend/prometheus_metrics.h"
#include "protocol/ipv4.h"

namespace quorvel {
namespace {

// The port the exporter listens at unless told otherwise.
constexpr int kDefaultExporterPort = 10900;
// Threads that answer HTTP requests: a scrape takes a copy of a text, so a
// few serve any number of Prometheus servers. Each connection holds one
// while it lasts: clients that keep theirs open, or send a request a byte at
// a time, delay the others only once they hold them all.
constexpr std::size_t kHttpThreads = 8;
// How long a client may keep the exporter waiting for each read or write,
// and an idle connection open.
constexpr std::chrono::seconds kHttpTimeout{5};
// Requests have no body worth reading.
constexpr std::size_t kMostRequestBody = 4096;

struct ListenAddress {
    std::string host;
    int port = 0;
};

// "ADDRESS:PORT": an IPv4 address and a port from 0 (any free one) to 65535.
std::optional<ListenAddress> ParseListenAddress(std::string_view text) {
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos)
        return std::nullopt;
    const std::string_view host = text.substr(0, colon);
    const std::string_view portText = text.substr(colon + 1);
    int port = -1;
    const auto [end, error] =
        std::from_chars(portText.data(), portText.data() + portText.size(), port);
    if (portText.empty() || error != std::errc() || end != portText.data() + portText.size() ||
        port < 0 || port > 65535 || !ParseStrictAddress(host))
        return std::nullopt;
    return ListenAddress{std::string(host), port};
}

// Searches the LAN every interval on a thread of its own and serves the
// fleet's metrics over HTTP: a scrape reads the text of the last search, as
// a broadcast search takes longer than a scrape may wait.
class ExporterCommand final : public Command {
public:
    std::string Name() const override { return "exporter"; }
    std::string Description() const override {
        return "Search the LAN every interval and serve the devices to Prometheus";
    }

    std::string Footer() const override {
        return R"(Serves http://ADDRESS:PORT/metrics in Prometheus's text format, and a page
at / that links to it. The search runs in the background every interval,
whether or not anyone scrapes: a broadcast search takes longer than a scrape
may wait, so a scrape reads what the last search found. The metrics' help
texts say what each one is: every device heard (one that vanished until it
is forgotten, a week after it was last seen), whether the last search heard
it (quorvel_device_up), when it was last seen, its firmware version and
ports; how the last search went, and whether the device list was full.

The default port, 10900, lies outside Prometheus's list of default port
allocations (9100 to 9999), which has had no free port since 2023; it is not
registered there.

stderr says "Serving metrics at http://ADDRESS:PORT/metrics" once it
listens (with the port chosen for port 0), when the network goes away and
comes back, and when the device list becomes full; a search that fails
counts in quorvel_search_errors_total and the exporter goes on.

With --range, each search also asks every address of the ranges by unicast,
at --rate requests a second, as search --range does (stderr says so before
the first), and the devices found so are served beside the others.

Exit status: 0 after SIGINT or SIGTERM, its normal end; 64 a bad --listen;
70 the address cannot be listened at (stderr says why); the others as
"quorvel --help" lists them.

Examples:
  Serve the devices of every network card at port 10900:
    quorvel exporter
  Only on loopback, searching every 2 minutes:
    quorvel exporter --listen 127.0.0.1:10900 --interval 120
  The LAN and a routed subnet:
    quorvel exporter --range 10.20.0.0/22)";
    }

    void AddOptions(CLI::App& subcommand) override {
        subcommand
            .add_option("--listen", listen_,
                        "Where to serve the metrics: an IPv4 address (0.0.0.0: all of them) "
                        "and a port (0: any free one)")
            ->type_name("ADDRESS:PORT")
            ->check(CLI::Validator(
                [](std::string& text) {
                    return ParseListenAddress(text)
                               ? std::string()
                               : "give an IPv4 address and a port from 0 to 65535, such as "
                                 "0.0.0.0:10900, not '" +
                                     text + "'";
                },
                ""))
            ->capture_default_str();
        search_.AddTo(subcommand);
    }

    int Run(const GlobalOptions& global, CommandStreams streams,
            const std::stop_token& stop) override {
        const ListenAddress listen = *ParseListenAddress(listen_);
        if (!search_.AsksAnyDevice(streams.err))
            return kExitUsage;
        OpenedClient opened = MakeProtocolClient(global, streams.err);
        if (!opened.client)
            return opened.exitStatus;

        metricsOptions_.interval = std::chrono::seconds(search_.intervalSeconds);
        metrics_ = std::make_shared<const std::string>(
            FormatPrometheusMetrics(WatchedFleet{}, metricsOptions_));
        httplib::Server server;
        SetUpServer(server);
        errno = 0;
        const int port = listen.port == 0
                             ? server.bind_to_any_port(listen.host)
                             : (server.bind_to_port(listen.host, listen.port) ? listen.port : -1);
        if (port < 0) {
            streams.err << "Cannot listen at " << listen_ << ": "
                        << (errno != 0 ? std::strerror(errno) : "the address cannot be bound")
                        << '\n';
            return kExitSoftware;
        }
        std::jthread serving([&server] { server.listen_after_bind(); });
        streams.err << "Serving metrics at http://" << listen.host << ':' << port << "/metrics"
                    << std::endl;

        std::jthread searching([&](std::stop_token stopSearch) {
            SearchOnInterval(
                *opened.client, search_, streams.err,
                [&](std::span<const WatchEvent> events, const FleetWatch& watch) {
                    Publish(events, watch, streams.err);
                    return true;
                },
                stopSearch);
        });
        {
            std::mutex mutex;
            std::condition_variable_any stopped;
            std::unique_lock lock(mutex);
            stopped.wait(lock, stop, [] { return false; });
        }
        searching.request_stop();
        searching.join();
        server.stop();
        serving.join();
        return kExitOk;
    }

private:
    void SetUpServer(httplib::Server& server) {
        server.new_task_queue = [] { return new httplib::ThreadPool(kHttpThreads); };
        server.set_read_timeout(kHttpTimeout);
        server.set_write_timeout(kHttpTimeout);
        server.set_keep_alive_timeout(kHttpTimeout.count());
        server.set_payload_max_length(kMostRequestBody);
        // The library's own options share the port (SO_REUSEPORT) with any
        // other process of this user: a second exporter would then take
        // half of the first one's scrapes instead of being refused.
        server.set_socket_options([](socket_t socket) {
            const int on = 1;
            ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        });
        server.set_pre_routing_handler(
            [](const httplib::Request& request, httplib::Response& response) {
                if (request.method == "GET" || request.method == "HEAD")
                    return httplib::Server::HandlerResponse::Unhandled;
                response.status = 405;
                response.set_header("Allow", "GET, HEAD");
                response.set_content("Only GET and HEAD are served\n", "text/plain; charset=utf-8");
                return httplib::Server::HandlerResponse::Handled;
            });
        // The text of the last search, sent as it is: a body of known length
        // is never compressed by the library, and compressing a large fleet's
        // metrics for each scrape (brotli takes over half a second for 1,024
        // devices) would let any client keep the host's cores busy.
        server.Get("/metrics", [this](const httplib::Request&, httplib::Response& response) {
            std::shared_ptr<const std::string> text;
            {
                std::lock_guard lock(metricsMutex_);
                text = metrics_;
            }
            response.set_content_provider(
                text->size(), std::string(kPrometheusContentType),
                [text](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                    return sink.write(text->data() + offset, length);
                });
        });
        server.Get("/", [this](const httplib::Request&, httplib::Response& response) {
            response.set_content(LandingPage(), "text/html; charset=utf-8");
        });
        server.set_error_handler([](const httplib::Request&, httplib::Response& response) {
            if (response.status == 404)
                response.set_content("Not found: the metrics are at /metrics\n",
                                     "text/plain; charset=utf-8");
        });
    }

    std::string LandingPage() const {
        return "<!DOCTYPE html>\n<html lang=\"en\">\n<head><meta charset=\"utf-8\">"
               "<title>Quorvel exporter</title></head>\n<body>\n<h1>Quorvel exporter</h1>\n"
               "<p>Searches for Quorvel devices every " +
               std::to_string(search_.intervalSeconds) +
               " s, in the background; each scrape reads the last search.</p>\n"
               "<p><a href=\"/metrics\">Metrics</a></p>\n</body>\n</html>\n";
    }

    // Says on err what the operator of a service should know, and gives
    // the scrapes the metrics of the search just ended.
    void Publish(std::span<const WatchEvent> events, const FleetWatch& watch, std::ostream& err) {
        for (const WatchEvent& event : events) {
            if (event.kind == WatchEventKind::kNetworkAway ||
                event.kind == WatchEventKind::kNetworkBack ||
                event.kind == WatchEventKind::kListFull)
                err << WatchEventMessage(event) << std::endl;
        }
        auto text = std::make_shared<const std::string>(
            FormatPrometheusMetrics(watch.Fleet(), metricsOptions_));
        std::lock_guard lock(metricsMutex_);
        metrics_.swap(text);
    }

    std::string listen_ = "0.0.0.0:" + std::to_string(kDefaultExporterPort);
    IntervalSearchOptions search_;
    PrometheusMetricsOptions metricsOptions_;
    std::mutex metricsMutex_;
    // Shared with the scrapes still sending it.
    std::shared_ptr<const std::string> metrics_;
};

}  // namespace

std::unique_ptr<Command> MakeExporterCommand() {
    return std::make_unique<ExporterCommand>();
}

}  // namespace quorvel
