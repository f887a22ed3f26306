#pragma once

#include <iosfwd>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.h"
#include "frontend/device_text.h"
#include "frontend/operator_messages.h"
#include "protocol/device_table.h"
#include "protocol/protocol_client.h"

namespace quorvel {

enum class TableFormat { kText, kJson, kCsv };

// Columns as wide as their widest cell, two spaces apart, headed by their names.
std::string FormatDeviceTableText(std::span<const DeviceSnapshot> devices);

// A JSON array of one object per device, indented by 2 spaces. Control
// characters in texts are escaped, so the output is safe on a terminal too.
std::string FormatDeviceTableJson(std::span<const DeviceSnapshot> devices);

// Writes every entry of the table to out in the format asked for.
void WriteDeviceTable(const DeviceTable& table, TableFormat format, std::ostream& out);
// Writes these devices to out in the format asked for.
void WriteDevices(std::span<const DeviceSnapshot> devices, TableFormat format, std::ostream& out);

// What makes the list ambiguous or incomplete, a line each on err: every
// address more than one device answers at, every device whose record names
// another address than the one it answers from, and a table that overflowed.
void WriteListWarnings(const DeviceTable& table, std::ostream& err);
// The same for devices listed from several searches, the last one's table
// telling whether its list was full.
void WriteListWarnings(std::span<const DeviceSnapshot> devices, const DeviceTable& table,
                       std::ostream& err);
// One warning for each device that answers from another address than its
// record names.
void WriteRecordAddressWarnings(std::span<const DeviceSnapshot> devices, std::ostream& err);
// The overflow's line alone, with how many answered beyond the list, when
// the table overflowed.
void WriteListFullWarning(const DeviceTable& table, std::ostream& err);

// For a listing search that a stop request cut short: a --json or --csv
// report still gets the devices that answered so far (a script keeps what
// was found, and an empty list is still a list), the table for a reader
// does not; then the stop line on err. Returns kExitInterrupted.
int ReportStoppedSearch(Operation operation, const ProtocolClient& client, TableFormat format,
                        CommandStreams streams);
// The same for devices listed from several searches.
int ReportStoppedSearch(Operation operation, std::span<const DeviceSnapshot> devices,
                        TableFormat format, CommandStreams streams);

}  // namespace quorvel
