#include "frontend/prometheus_metrics.h"

#include <charconv>
#include <cstdint>

#include "frontend/device_text.h"
#include "protocol/ipv4.h"

namespace quorvel {
namespace {

// Seconds since the Unix epoch, as Prometheus's timestamps count them.
double UnixSeconds(WallTime time) {
    return std::chrono::duration<double>(time.time_since_epoch()).count();
}

// The shortest text that reads back as value.
std::string Number(double value) {
    char text[32];
    const auto [end, error] = std::to_chars(text, text + sizeof text, value);
    return error == std::errc() ? std::string(text, end) : std::string("NaN");
}

class MetricsText {
public:
    explicit MetricsText(const PrometheusMetricsOptions& options) {
        if (options.interval.count() > 0)
            source_ = "; from a search in the background every " +
                      std::to_string(options.interval.count()) +
                      " s, as a broadcast search takes longer than a scrape may wait";
        else
            source_ = "; from the one search that wrote these metrics";
    }

    void Family(std::string_view name, std::string_view type, std::string_view help) {
        text_ += "# HELP ";
        text_ += name;
        text_ += ' ';
        text_ += help;
        text_ += source_;
        text_ += "\n# TYPE ";
        text_ += name;
        text_ += ' ';
        text_ += type;
        text_ += '\n';
    }

    // One sample; labels already formatted ("a=\"1\",b=\"2\""), or empty.
    void Sample(std::string_view name, std::string_view labels, double value) {
        text_ += name;
        if (!labels.empty()) {
            text_ += '{';
            text_ += labels;
            text_ += '}';
        }
        text_ += ' ';
        text_ += Number(value);
        text_ += '\n';
    }

    std::string Take() { return std::move(text_); }

private:
    std::string source_;
    std::string text_;
};

std::string Label(std::string_view name, std::string_view value) {
    std::string label(name);
    label += "=\"";
    label += EscapePrometheusLabelValue(value);
    label += '"';
    return label;
}

std::string MacLabel(const WatchedDevice& device) {
    return Label("mac", MacToText(device.device.mac));
}

std::string InfoLabels(const WatchedDevice& device) {
    const DeviceSnapshot& d = device.device;
    return MacLabel(device) + ',' + Label("name", TerminalSafeText(d.name)) + ',' +
           Label("position", TerminalSafeText(d.position)) + ',' +
           Label("ip", FormatIpv4(d.address)) + ',' +
           Label("firmware_version", TerminalSafeText(d.version));
}

}  // namespace

std::string EscapePrometheusLabelValue(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        if (c == '\\')
            escaped += "\\\\";
        else if (c == '"')
            escaped += "\\\"";
        else if (c == '\n')
            escaped += "\\n";
        else
            escaped += c;
    }
    return escaped;
}

std::string FormatPrometheusMetrics(const WatchedFleet& fleet,
                                    const PrometheusMetricsOptions& options) {
    MetricsText text(options);
    const WatchedSearch& search = fleet.search;

    text.Family("quorvel_search_errors_total", "counter",
                "Searches that failed (the network unusable, no interface to search by)");
    text.Sample("quorvel_search_errors_total", {}, static_cast<double>(search.errors));
    if (options.interval.count() > 0) {
        text.Family("quorvel_search_interval_seconds", "gauge",
                    "Time from the start of one search to the start of the next");
        text.Sample("quorvel_search_interval_seconds", {},
                    static_cast<double>(options.interval.count()));
    }
    if (!search.done)
        return text.Take();

    text.Family("quorvel_last_search_success", "gauge",
                "1 when the last search ended normally, 0 when it failed");
    text.Sample("quorvel_last_search_success", {}, search.result == DEV_OK ? 1 : 0);
    text.Family("quorvel_last_search_timestamp_seconds", "gauge",
                "When the last search ended, in seconds since the Unix epoch");
    text.Sample("quorvel_last_search_timestamp_seconds", {}, UnixSeconds(search.endedAt));
    text.Family("quorvel_last_search_duration_seconds", "gauge", "How long the last search took");
    text.Sample("quorvel_last_search_duration_seconds", {}, search.duration.count());
    text.Family("quorvel_list_full", "gauge",
                "1 when more devices answered the last search than the device list holds, so "
                "some are missing below");
    text.Sample("quorvel_list_full", {}, search.listFull ? 1 : 0);
    text.Family("quorvel_unlisted_devices", "gauge",
                "Devices that answered the last search but found no room in the device list");
    text.Sample("quorvel_unlisted_devices", {}, search.unlisted);

    int up = 0;
    for (const WatchedDevice& device : fleet.devices)
        up += device.Up() ? 1 : 0;
    text.Family("quorvel_devices", "gauge",
                "Devices known, by whether the last search heard them (up) or not (down)");
    text.Sample("quorvel_devices", "state=\"up\"", up);
    text.Sample("quorvel_devices", "state=\"down\"",
                static_cast<double>(fleet.devices.size()) - up);

    text.Family("quorvel_device_info", "gauge",
                "A device's name, position, address and firmware version as it last answered, "
                "by MAC address; always 1");
    for (const WatchedDevice& device : fleet.devices)
        text.Sample("quorvel_device_info", InfoLabels(device), 1);
    text.Family("quorvel_device_up", "gauge",
                "1 when the last search heard the device, 0 when it did not");
    for (const WatchedDevice& device : fleet.devices)
        text.Sample("quorvel_device_up", MacLabel(device), device.Up() ? 1 : 0);
    text.Family("quorvel_device_last_seen_timestamp_seconds", "gauge",
                "When a search last heard the device, in seconds since the Unix epoch");
    for (const WatchedDevice& device : fleet.devices)
        text.Sample("quorvel_device_last_seen_timestamp_seconds", MacLabel(device),
                    UnixSeconds(device.lastSeen));
    text.Family("quorvel_device_ports", "gauge", "How many serial ports the device has");
    for (const WatchedDevice& device : fleet.devices)
        text.Sample("quorvel_device_ports", MacLabel(device), device.device.portCount);
    return text.Take();
}

}  // namespace quorvel
