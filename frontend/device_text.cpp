#include "frontend/device_text.h"

#include <array>

#include "frontend/device_columns.h"

namespace quorvel {
namespace {

bool IsControl(unsigned char byte) {
    return byte < 0x20 || (byte >= 0x7F && byte <= 0x9F);
}

void AppendLatin1(std::string& text, unsigned char byte) {
    if (byte < 0x80) {
        text += static_cast<char>(byte);
    } else {
        text += static_cast<char>(0xC0 | byte >> 6);
        text += static_cast<char>(0x80 | (byte & 0x3F));
    }
}

// One CSV field: quoted when it must be, quotes doubled.
std::string CsvField(std::string_view text) {
    if (text.find_first_of(",\"\r\n") == std::string_view::npos)
        return std::string(text);
    std::string field = "\"";
    for (const char c : text) {
        if (c == '"')
            field += '"';
        field += c;
    }
    return field + '"';
}

}  // namespace

// A device's text for a spreadsheet: never a formula.
std::string SpreadsheetSafeText(std::string_view bytes) {
    std::string text = TerminalSafeText(bytes);
    if (!text.empty() && std::string_view("=+-@").find(text.front()) != std::string_view::npos)
        text.insert(0, 1, '\'');
    return text;
}

void AppendCsvRecord(std::string& csv, std::span<const std::string> fields) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0)
            csv += ',';
        csv += CsvField(fields[i]);
    }
    csv += "\r\n";
}

std::string Latin1ToUtf8(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size() * 2);
    for (char c : bytes)
        AppendLatin1(text, static_cast<unsigned char>(c));
    return text;
}

std::string TerminalSafeText(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size() * 2);
    for (char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        AppendLatin1(text, IsControl(byte) ? static_cast<unsigned char>('?') : byte);
    }
    return text;
}

std::string FormatDeviceTableCsv(std::span<const DeviceSnapshot> devices) {
    std::string csv;
    std::array<std::string, kDeviceColumnCount> record;
    for (std::size_t column = 0; column < kDeviceColumnCount; ++column)
        record[column] = DeviceColumns()[column].header;
    AppendCsvRecord(csv, record);
    for (const DeviceSnapshot& device : devices) {
        for (std::size_t column = 0; column < kDeviceColumnCount; ++column) {
            const DeviceColumnDefinition& definition = DeviceColumns()[column];
            record[column] = definition.deviceText ? SpreadsheetSafeText(definition.cell(device))
                                                   : definition.cell(device);
        }
        AppendCsvRecord(csv, record);
    }
    return csv;
}

}  // namespace quorvel
