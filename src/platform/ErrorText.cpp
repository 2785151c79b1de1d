/*
 * Maps a Win32 error code to fixed English message text by a linear search of a small static
 * table, and formats a generic message for any code the table does not list.
 */
#include "platform/ErrorText.h"

namespace ZorPlatform {

std::string SystemErrorText(DWORD code)
{
    struct CMessage {
        DWORD code;
        const char* text;
    };
    // A function-local static, built once and shared by every call; a code the platform layer
    // starts to give needs a row here.
    static const CMessage messages[] = {
        {ERROR_SUCCESS, "The operation completed successfully."},
        {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified."},
        {ERROR_PATH_NOT_FOUND, "The system cannot find the path specified."},
        {ERROR_ACCESS_DENIED, "Access is denied."},
        {ERROR_NOT_ENOUGH_MEMORY, "Not enough memory resources are available to process this command."},
        {ERROR_INVALID_DATA, "The data is invalid."},
        {ERROR_GEN_FAILURE, "A device attached to the system is not functioning."},
        {ERROR_INVALID_NAME, "The filename, directory name, or volume label syntax is incorrect."},
        {ERROR_BAD_PATHNAME, "The specified path is invalid."},
        {ERROR_ALREADY_EXISTS, "Cannot create a file when that file already exists."},
        {ERROR_BAD_EXE_FORMAT, "The program is not a valid application."},
        {ERROR_SERVICE_REQUEST_TIMEOUT, "The service did not respond to the start or control request in a timely "
                                        "fashion."},
        {ERROR_SERVICE_ALREADY_RUNNING, "An instance of the service is already running."},
        {ERROR_SERVICE_DOES_NOT_EXIST, "The specified service does not exist as an installed service."},
        {ERROR_SERVICE_NOT_ACTIVE, "The service has not been started."},
        {ERROR_PROCESS_ABORTED, "The process terminated unexpectedly."},
    };
    // The first matching row wins, so a code listed twice returns its earlier text.
    for (const CMessage& message : messages) {
        if (message.code == code)
            return message.text;
    }
    // A code missing from the table, such as ERROR_NO_SUCH_DOMAIN (1355), gives "Unknown error
    // 1355.".
    return "Unknown error " + std::to_string(code) + ".";
}

} // namespace ZorPlatform
