#include "firmware/upgrade_firmware.h"

#include "firmware/firmware_image.h"

namespace quorvel {

DevResult UpgradeFirmware(ProtocolClient& client, std::string_view ipText,
                          const std::filesystem::path& path, std::string_view password,
                          const ProgressCallback& progress, const std::stop_token& stop,
                          UploadReceipt* receipt) {
    // Started before the file is touched, whatever becomes of it; the upload
    // itself needs no more than the secret and the port.
    (void)client.OpenProtocolSocket();

    LoadedFirmware image = LoadFirmwareImage(path);
    if (image.result != DEV_OK)
        return image.result;
    return UploadLoadedFirmware(client, ipText, image, password, progress, stop, receipt);
}

DevResult UploadLoadedFirmware(ProtocolClient& client, std::string_view ipText,
                               const LoadedFirmware& image, std::string_view password,
                               const ProgressCallback& progress, const std::stop_token& stop,
                               UploadReceipt* receipt) {
    if (image.result != DEV_OK)
        return image.result;
    return SendFirmware(ipText, client.Settings().devicePort, image.body, password, client.Secret(),
                        progress, stop, client.GetClock(), kUploadSendBytes, receipt);
}

}  // namespace quorvel
