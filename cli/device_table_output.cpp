#include "cli/device_table_output.h"

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <ostream>

#include "cli/result_report.h"
#include "frontend/device_columns.h"
#include "frontend/device_finder.h"
#include "frontend/operator_messages.h"

namespace quorvel {
namespace {

constexpr std::size_t kColumnCount = kDeviceColumnCount;
constexpr std::string_view kColumnGap = "  ";

// Characters a terminal advances over: every Latin-1 character is one wide.
std::size_t DisplayWidth(std::string_view utf8) {
    std::size_t width = 0;
    for (char c : utf8) {
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
            ++width;
    }
    return width;
}

std::array<std::string, kColumnCount> TextRow(const DeviceSnapshot& device) {
    std::array<std::string, kColumnCount> row;
    for (std::size_t column = 0; column < kColumnCount; ++column) {
        const DeviceColumnDefinition& definition = DeviceColumns()[column];
        row[column] = definition.deviceText ? TerminalSafeText(definition.cell(device))
                                            : definition.cell(device);
    }
    return row;
}

// A column's value in a JSON listing: numbers and flags as JSON's own.
nlohmann::ordered_json JsonCell(const DeviceColumnDefinition& definition,
                                const DeviceSnapshot& device) {
    const std::string cell = definition.cell(device);
    switch (definition.json) {
        case JsonValue::kNumber:
            return nlohmann::ordered_json::parse(cell);
        case JsonValue::kFlag:
            return cell == "Y";
        case JsonValue::kText:
            break;
    }
    return definition.deviceText ? Latin1ToUtf8(cell) : cell;
}

// nlohmann-json escapes only C0 controls; DEL and the C1 controls (U+0080 to
// U+009F, which some terminals obey) get \u escapes here. Outside strings the
// dump holds only ASCII, so the byte patterns can only come from texts.
std::string EscapeRemainingControls(const std::string& json) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string escaped;
    escaped.reserve(json.size());
    for (std::size_t i = 0; i < json.size(); ++i) {
        const auto byte = static_cast<unsigned char>(json[i]);
        unsigned code = 0x100;
        if (byte == 0x7F) {
            code = byte;
        } else if (byte == 0xC2 && i + 1 < json.size()) {
            const auto next = static_cast<unsigned char>(json[i + 1]);
            if (next >= 0x80 && next <= 0x9F) {
                code = next;
                ++i;
            }
        }
        if (code == 0x100) {
            escaped += json[i];
            continue;
        }
        escaped += "\\u00";
        escaped += kHex[code >> 4];
        escaped += kHex[code & 0xF];
    }
    return escaped;
}

}  // namespace

std::string FormatDeviceTableText(std::span<const DeviceSnapshot> devices) {
    std::vector<std::array<std::string, kColumnCount>> rows;
    rows.reserve(devices.size() + 1);
    auto& header = rows.emplace_back();
    for (std::size_t column = 0; column < kColumnCount; ++column)
        header[column] = DeviceColumns()[column].header;
    for (const DeviceSnapshot& device : devices)
        rows.push_back(TextRow(device));

    std::array<std::size_t, kColumnCount> widths{};
    for (const auto& row : rows) {
        for (std::size_t column = 0; column < kColumnCount; ++column)
            widths[column] = std::max(widths[column], DisplayWidth(row[column]));
    }

    std::string text;
    for (const auto& row : rows) {
        for (std::size_t column = 0; column < kColumnCount; ++column) {
            text += row[column];
            // The last column is not padded: no trailing blanks.
            if (column + 1 < kColumnCount) {
                text.append(widths[column] - DisplayWidth(row[column]), ' ');
                text += kColumnGap;
            }
        }
        text += '\n';
    }
    return text;
}

std::string FormatDeviceTableJson(std::span<const DeviceSnapshot> devices) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const DeviceSnapshot& device : devices) {
        nlohmann::ordered_json entry = nlohmann::ordered_json::object();
        for (const DeviceColumnDefinition& definition : DeviceColumns())
            entry[std::string(definition.jsonKey)] = JsonCell(definition, device);
        // What the device's record names; "ip" is where it answers from.
        entry["record_ip"] = FormatIpv4(device.recordAddress);
        list.push_back(std::move(entry));
    }
    return EscapeRemainingControls(list.dump(2)) + '\n';
}

void WriteDeviceTable(const DeviceTable& table, TableFormat format, std::ostream& out) {
    WriteDevices(table.Snapshot(), format, out);
}

void WriteDevices(std::span<const DeviceSnapshot> devices, TableFormat format, std::ostream& out) {
    switch (format) {
        case TableFormat::kText:
            out << FormatDeviceTableText(devices);
            break;
        case TableFormat::kJson:
            out << FormatDeviceTableJson(devices);
            break;
        case TableFormat::kCsv:
            out << FormatDeviceTableCsv(devices);
            break;
    }
    out.flush();
}

void WriteListWarnings(const DeviceTable& table, std::ostream& err) {
    WriteListWarnings(table.Snapshot(), table, err);
}

void WriteListWarnings(std::span<const DeviceSnapshot> devices, const DeviceTable& table,
                       std::ostream& err) {
    for (const SharedAddress& shared : SharedAddresses(devices))
        err << SharedAddressMessage(shared.address, shared.macs) << '\n';
    WriteRecordAddressWarnings(devices, err);
    WriteListFullWarning(table, err);
}

void WriteRecordAddressWarnings(std::span<const DeviceSnapshot> devices, std::ostream& err) {
    for (const DeviceSnapshot& device : devices) {
        if (device.recordAddress != device.address)
            err << RecordAddressMessage(device.mac, device.address, device.recordAddress) << '\n';
    }
}

void WriteListFullWarning(const DeviceTable& table, std::ostream& err) {
    if (table.Overflowed())
        err << ListFullMessage(table.GetDeviceCount(), table.UnkeptCount()) << '\n';
}

int ReportStoppedSearch(Operation operation, const ProtocolClient& client, TableFormat format,
                        CommandStreams streams) {
    return ReportStoppedSearch(operation, client.Table().Snapshot(), format, streams);
}

int ReportStoppedSearch(Operation operation, std::span<const DeviceSnapshot> devices,
                        TableFormat format, CommandStreams streams) {
    if (format != TableFormat::kText)
        WriteDevices(devices, format, streams.out);
    return ReportStopped(operation, streams);
}

}  // namespace quorvel
