#pragma once

// The fleet as Prometheus reads it: the text exposition format 0.0.4, served
// by the exporter and written by "search --prometheus" for node_exporter's
// textfile collector.

#include <chrono>
#include <string>
#include <string_view>

#include "frontend/watched_device.h"

namespace quorvel {

// The Content-Type of the text FormatPrometheusMetrics writes.
inline constexpr std::string_view kPrometheusContentType =
    "text/plain; version=0.0.4; charset=utf-8";

struct PrometheusMetricsOptions {
    // How often the exporter searches in the background; zero for the
    // metrics of one search (a file written by the search command).
    std::chrono::seconds interval{0};
};

// Every device of fleet, as it was last seen, and how its searches went:
// one family per metric with its HELP and TYPE lines, the devices in fleet's
// order. Device texts are decoded as the device list shows them (8-bit
// Latin-1, controls as '?'), so every label value is valid UTF-8 on one
// line. Before the first search has ended only the error counter is given.
std::string FormatPrometheusMetrics(const WatchedFleet& fleet,
                                    const PrometheusMetricsOptions& options = {});

// A label value of the exposition format: backslash, double quote and line
// feed escaped. text must be UTF-8.
std::string EscapePrometheusLabelValue(std::string_view text);

}  // namespace quorvel
