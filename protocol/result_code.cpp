#include "protocol/result_code.h"

namespace quorvel {

const char* DevResultName(DevResult result) {
    switch (result) {
        case DEV_OK:
            return "DEV_OK";
        case DEV_NO_ANSWER:
            return "DEV_NO_ANSWER";
        case DEV_DENIED:
            return "DEV_DENIED";
        case DEV_NO_FILE:
            return "DEV_NO_FILE";
        case DEV_BAD_FILE:
            return "DEV_BAD_FILE";
        case DEV_CONNECT_ERROR:
            return "DEV_CONNECT_ERROR";
        case DEV_TRANSFER_ERROR:
            return "DEV_TRANSFER_ERROR";
        case DEV_SOCKET_ERROR:
            return "DEV_SOCKET_ERROR";
        case DEV_STOPPED:
            return "DEV_STOPPED";
    }
    return "DEV_UNKNOWN";
}

}  // namespace quorvel
