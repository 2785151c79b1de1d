// The process's standard output and error handles (SetStdHandle, with the C
// run-time's streams reopened on them): pointed at a file for a while, as a
// program does to catch what the programs it starts print.
#pragma once

namespace ZorPlatform {

// While the object lives, standard output and standard error (descriptors 1
// and 2, and stdout and stderr) write into the file descriptor; when it
// goes, both write where they wrote before. The C streams are flushed at
// both ends, so nothing written before lands in the file or after it.
class CStandardOutputRedirect {
public:
    explicit CStandardOutputRedirect(int descriptor);
    ~CStandardOutputRedirect();
    CStandardOutputRedirect(const CStandardOutputRedirect&) = delete;
    CStandardOutputRedirect& operator=(const CStandardOutputRedirect&) = delete;

    // False when the streams could not be pointed at the file (errno set);
    // they are left as they were then.
    bool Redirected() const { return m_redirected; }

private:
    int m_savedOutput = -1;
    int m_savedError = -1;
    bool m_redirected = false;
};

} // namespace ZorPlatform
