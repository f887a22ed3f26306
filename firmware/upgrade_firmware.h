#pragma once

#include <filesystem>
#include <stop_token>
#include <string_view>

#include "firmware/firmware_image.h"
#include "firmware/firmware_upload.h"
#include "protocol/protocol_client.h"
#include "protocol/result_code.h"

namespace quorvel {

// Upgrades one device: starts the client's socket layer, loads the image
// file into one buffer, tests its magic and digest, descrambles the body in
// place and uploads it to ipText at the client's device port with the
// client's secret and clock.
//
// DEV_NO_FILE when the file cannot be opened or is no regular file;
// DEV_BAD_FILE when it is too short, too long, fails a test or no buffer can
// be had (no connection is made for either); DEV_STOPPED when stop was
// requested before the upload; otherwise SendFirmware's result, with
// receipt (when given) telling how far the upload got and whether the
// device confirmed it.
DevResult UpgradeFirmware(ProtocolClient& client, std::string_view ipText,
                          const std::filesystem::path& path, std::string_view password,
                          const ProgressCallback& progress = {}, const std::stop_token& stop = {},
                          UploadReceipt* receipt = nullptr);

// The upload half of UpgradeFirmware, for an image a caller has loaded and
// checked itself (LoadFirmwareImage with DEV_OK). The image is only read, so
// one image can serve any number of uploads, one after another or at once.
DevResult UploadLoadedFirmware(ProtocolClient& client, std::string_view ipText,
                               const LoadedFirmware& image, std::string_view password,
                               const ProgressCallback& progress = {},
                               const std::stop_token& stop = {}, UploadReceipt* receipt = nullptr);

}  // namespace quorvel
