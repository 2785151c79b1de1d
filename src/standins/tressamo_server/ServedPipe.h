// A pipe the stand-in serves: a thread per instance takes one client at a
// time, reads everything it writes until it closes, frees the instance and
// hands the request on: its bytes and the size of each message. A client that
// writes nothing hands nothing on.
#pragma once

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/WinTypes.h"

namespace ZorPlatform::Standins {

struct CRequest {
    std::string bytes;
    std::vector<size_t> messageSizes;
};
using RequestHandler = std::function<void(const CRequest& request)>;

// The instances each pipe of the server has: a client beyond them waits.
constexpr unsigned SERVED_PIPE_INSTANCES = 4;

class CServedPipe {
public:
    // name: without "\\.\pipe\".
    CServedPipe(std::u16string name, unsigned instances, RequestHandler handler);
    // The instances stay served until the program ends.
    ~CServedPipe();

    // ERROR_SUCCESS once every instance serves, or the error of the first that could not.
    DWORD Start();
    unsigned Instances() const { return m_instances; }
    const std::u16string& Name() const { return m_name; }

private:
    void Serve(HANDLE pipe);

    std::u16string m_name;
    unsigned m_instances;
    RequestHandler m_handler;
    std::vector<std::thread> m_threads;
};

// "\\.\pipe\" and the name.
std::u16string PipePath(const std::u16string& name);

// A client end of the pipe, waiting for a free instance as clients do;
// INVALID_HANDLE_VALUE with the error in GetLastError.
HANDLE OpenPipe(const std::u16string& name);

// Writes bytes to the pipe in messages of at most pieceSize bytes (0: one
// message; no bytes: none) and closes; ERROR_SUCCESS or the error.
DWORD SendToPipe(const std::u16string& name, const std::string& bytes, size_t pieceSize);
// Writes the first half of the bytes (at least two) as the start of a message
// and closes within it, as a writer that dies; ERROR_SUCCESS or the error.
DWORD SendCutToPipe(const std::u16string& name, const std::string& bytes);

} // namespace ZorPlatform::Standins
