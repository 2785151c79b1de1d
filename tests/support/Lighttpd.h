// A real lighttpd (the Debian package) serving CGI programs to a test: its
// own configuration, error log and document root in a temporary directory,
// listening on a loopback port the system picked, which the test hands it as
// a systemd-activated socket (so nothing else is bound). Every program named
// "*.cgi" below an alias runs as a CGI program with the given variables in
// its environment. Stopped when the object goes.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

#include "support/TempDir.h"

namespace HvaTest {

class CLighttpd {
public:
    // URL prefix ("/tressamo/") and the folder it serves.
    using Aliases = std::vector<std::pair<std::string, std::string>>;

    CLighttpd(const Aliases& aliases, const std::map<std::string, std::string>& cgiEnvironment);
    ~CLighttpd();
    CLighttpd(const CLighttpd&) = delete;
    CLighttpd& operator=(const CLighttpd&) = delete;

    // True once it serves; otherwise Diagnostics tells why.
    bool Started() const { return m_started; }
    std::string Diagnostics() const;
    // "http://127.0.0.1:<port>" followed by the path.
    std::string Url(const std::string& path) const;

private:
    CTempDir m_dir;
    int m_port = 0;
    pid_t m_pid = -1;
    bool m_started = false;
};

} // namespace HvaTest
