/*
 * Turns Win32 error codes into fixed English message texts by a linear search of a static table.
 * FindSystemMessageText reports whether a code is listed, and it leaves the caller's string
 * untouched when the code is not. SystemMessageText wraps it and substitutes "Unknown error". Its
 * callers therefore cannot tell an unlisted code from one whose text happened to be that string.
 */
#include "platform/SystemMessages.h"

namespace ZorPlatform {

namespace {

// One table entry. text points at a string literal, so it lives for the whole program and can be
// copied from at any time.
struct CSystemMessage {
    DWORD code;
    const char* text;
};

// Lookup stops at the first entry with a matching code, so order matters only if a code were
// listed twice. The trust and certificate codes are cast to DWORD here. Conversion to an unsigned
// type is taken modulo its range, so a negative HRESULT becomes the DWORD with the same low bits.
// A caller passing that DWORD value finds them.
const CSystemMessage SYSTEM_MESSAGES[] = {
    {ERROR_SUCCESS, "The operation completed successfully."},
    {ERROR_INVALID_FUNCTION, "Incorrect function."},
    {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified."},
    {ERROR_PATH_NOT_FOUND, "The system cannot find the path specified."},
    {ERROR_ACCESS_DENIED, "Access is denied."},
    {ERROR_INVALID_HANDLE, "The handle is invalid."},
    {ERROR_NOT_ENOUGH_MEMORY, "Not enough memory resources are available to process this command."},
    {ERROR_INVALID_DATA, "The data is invalid."},
    {ERROR_GEN_FAILURE, "A device attached to the system is not functioning."},
    {ERROR_SHARING_VIOLATION, "The process cannot access the file because it is being used by another process."},
    {ERROR_HANDLE_EOF, "Reached the end of the file."},
    {ERROR_INVALID_PARAMETER, "The parameter is incorrect."},
    {ERROR_BROKEN_PIPE, "The pipe has been ended."},
    {ERROR_DISK_FULL, "There is not enough space on the disk."},
    {ERROR_INSUFFICIENT_BUFFER, "The data area passed to a system call is too small."},
    {ERROR_INVALID_NAME, "The filename, directory name, or volume label syntax is incorrect."},
    {ERROR_BAD_PATHNAME, "The specified path is invalid."},
    {ERROR_ALREADY_EXISTS, "Cannot create a file when that file already exists."},
    {ERROR_BAD_EXE_FORMAT, "The program is not a valid application."},
    {ERROR_MORE_DATA, "More data is available."},
    {ERROR_NO_MORE_ITEMS, "No more data is available."},
    {ERROR_SERVICE_REQUEST_TIMEOUT,
     "The service did not respond to the start or control request in a timely fashion."},
    {ERROR_SERVICE_ALREADY_RUNNING, "An instance of the service is already running."},
    {ERROR_SERVICE_DOES_NOT_EXIST, "The specified service does not exist as an installed service."},
    {ERROR_SERVICE_NOT_ACTIVE, "The service has not been started."},
    {ERROR_PROCESS_ABORTED, "The process terminated unexpectedly."},
    {ERROR_NOT_FOUND, "Element not found."},
    {ERROR_NONE_MAPPED, "No mapping between account names and security IDs was done."},
    {ERROR_INVALID_SID, "The security ID structure is invalid."},
    {ERROR_INSTALL_FAILURE, "Fatal error during installation."},
    {ERROR_BAD_QUERY_SYNTAX, "SQL query syntax invalid or unsupported."},
    {ERROR_INSTALL_ALREADY_RUNNING,
     "Another installation is already in progress. Complete that installation before proceeding with this install."},
    {ERROR_INSTALL_PACKAGE_OPEN_FAILED,
     "This installation package could not be opened. Verify that the package exists and that you can access it, or "
     "contact the application vendor to verify that this is a valid Windows Installer package."},
    {ERROR_INSTALL_PACKAGE_INVALID,
     "This installation package could not be opened. Contact the application vendor to verify that this is a valid "
     "Windows Installer package."},
    {ERROR_INSTALL_LOG_FAILURE,
     "Error opening installation log file. Verify that the specified log file location exists and that you can write "
     "to it."},
    {ERROR_FUNCTION_FAILED, "Function failed during execution."},
    {ERROR_UNSUPPORTED_TYPE, "Data of this type is not supported."},
    {ERROR_INVALID_COMMAND_LINE,
     "Invalid command line argument. Consult the Windows Installer SDK for detailed command line help."},
    {static_cast<DWORD>(TRUST_E_NOSIGNATURE), "No signature was present in the subject."},
    {static_cast<DWORD>(TRUST_E_BAD_DIGEST), "The digital signature of the object did not verify."},
    {static_cast<DWORD>(CERT_E_EXPIRED),
     "A required certificate is not within its validity period when verifying against the current system clock or "
     "the timestamp in the signed file."},
    {static_cast<DWORD>(CERT_E_UNTRUSTEDROOT),
     "A certificate chain processed, but terminated in a root certificate which is not trusted by the trust "
     "provider."},
};

} // namespace

bool FindSystemMessageText(DWORD code, std::string& text)
{
    // A range-for over the array, so entries added to the table are searched with no count to keep
    // in step.
    for (const CSystemMessage& message : SYSTEM_MESSAGES) {
        if (message.code == code) {
            // Copies the literal into the caller's string only on a match.
            text = message.text;
            return true;
        }
    }
    // No entry matched, and text keeps whatever the caller put there, which is why the wrapper
    // starts from an empty string.
    return false;
}

std::string SystemMessageText(DWORD code)
{
    std::string text;
    // Returns a copy of the found text; every unlisted code yields the same fallback.
    return FindSystemMessageText(code, text) ? text : "Unknown error";
}

} // namespace ZorPlatform
