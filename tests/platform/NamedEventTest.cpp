// Named events: set by name by another process of the same user, reset by the
// owner's test, refused to another user's peer, owned by one process at a time.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/NamedEvent.h"
#include "support/TempDir.h"
#include "support/WaitUntil.h"

using namespace ZorPlatform;
using HvaTest::CTempDir;

namespace {

const char EVENT_NAME[] = "Global\\hva_config.exit";

// Points the user's runtime directory elsewhere while it lives.
class CRuntimeDirectory {
public:
    explicit CRuntimeDirectory(const char* value)
    {
        const char* previous = std::getenv("XDG_RUNTIME_DIR");
        m_hadPrevious = previous != nullptr;
        if (previous)
            m_previous = previous;
        if (value)
            setenv("XDG_RUNTIME_DIR", value, 1);
        else
            unsetenv("XDG_RUNTIME_DIR");
    }
    ~CRuntimeDirectory()
    {
        if (m_hadPrevious)
            setenv("XDG_RUNTIME_DIR", m_previous.c_str(), 1);
        else
            unsetenv("XDG_RUNTIME_DIR");
    }

private:
    bool m_hadPrevious = false;
    std::string m_previous;
};

mode_t Mode(const std::string& path)
{
    struct stat status {};
    lstat(path.c_str(), &status);
    return status.st_mode & 07777;
}

// In a child that runs as nobody: connects to the socket and writes a byte;
// the exit status is 0 when the owner then closed the connection.
pid_t ConnectAsNobody(const std::string& path)
{
    const pid_t child = fork();
    if (child == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(2);
        const int descriptor = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        if (connect(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            _exit(3);
        const char byte = 1;
        if (send(descriptor, &byte, 1, MSG_NOSIGNAL) != 1)
            _exit(4);
        char answer = 0;
        _exit(recv(descriptor, &answer, 1, 0) <= 0 ? 0 : 5);
    }
    return child;
}

} // namespace

TEST(NamedEvent, SettingByNameSignalsTheOwnerOnce)
{
    CTempDir runtime;
    CRuntimeDirectory directory(runtime.Path().c_str());
    EXPECT_EQ(SetNamedEvent(EVENT_NAME), ERROR_FILE_NOT_FOUND);
    DWORD error = ERROR_GEN_FAILURE;
    std::unique_ptr<CNamedEvent> event = CNamedEvent::Create(EVENT_NAME, error);
    ASSERT_TRUE(event) << error;
    EXPECT_EQ(event->Path(), runtime.File("Global%5Chva_config.exit"));
    EXPECT_EQ(Mode(event->Path()), 0600u);
    EXPECT_FALSE(event->TestAndReset());

    ASSERT_EQ(SetNamedEvent(EVENT_NAME), ERROR_SUCCESS);
    ASSERT_EQ(SetNamedEvent(EVENT_NAME), ERROR_SUCCESS);
    EXPECT_TRUE(HvaTest::WaitUntil([&] { return event->TestAndReset(); }));
    // Auto-reset: two sets before a test count once.
    EXPECT_FALSE(event->TestAndReset());

    // A second owner finds the event taken.
    EXPECT_FALSE(CNamedEvent::Create(EVENT_NAME, error));
    EXPECT_EQ(error, ERROR_ALREADY_EXISTS);
    const std::string path = event->Path();
    event.reset();
    EXPECT_NE(access(path.c_str(), F_OK), 0);
}

TEST(NamedEvent, ASocketLeftByAGoneOwnerIsTakenOver)
{
    CTempDir runtime;
    CRuntimeDirectory directory(runtime.Path().c_str());
    // A socket bound and closed without being removed.
    const int stale = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    runtime.File("Global%5Chva_config.exit").copy(address.sun_path, sizeof address.sun_path - 1);
    ASSERT_EQ(bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    close(stale);
    DWORD error = ERROR_GEN_FAILURE;
    std::unique_ptr<CNamedEvent> event = CNamedEvent::Create(EVENT_NAME, error);
    ASSERT_TRUE(event) << error;
    ASSERT_EQ(SetNamedEvent(EVENT_NAME), ERROR_SUCCESS);
    EXPECT_TRUE(HvaTest::WaitUntil([&] { return event->TestAndReset(); }));
}

// Without a runtime directory of its own the user gets one in the temporary
// directory; one that is a link, or open to others, is refused.
TEST(NamedEvent, TheFallbackDirectoryIsTheUsersOwn)
{
    CTempDir temporary;
    const std::string previousTmp = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
    setenv("TMPDIR", temporary.Path().c_str(), 1);
    CTempDir openRuntime;
    chmod(openRuntime.Path().c_str(), 0777);
    CRuntimeDirectory directory(openRuntime.Path().c_str());
    const std::string own = temporary.File("hva-" + std::to_string(getuid()));

    DWORD error = ERROR_GEN_FAILURE;
    EXPECT_EQ(NamedEventPath(EVENT_NAME, error), own + "/Global%5Chva_config.exit");
    EXPECT_EQ(Mode(own), 0700u);

    chmod(own.c_str(), 0755);
    EXPECT_EQ(NamedEventPath(EVENT_NAME, error), "");
    EXPECT_EQ(error, ERROR_ACCESS_DENIED);
    rmdir(own.c_str());
    CTempDir elsewhere;
    ASSERT_EQ(symlink(elsewhere.Path().c_str(), own.c_str()), 0);
    EXPECT_FALSE(CNamedEvent::Create(EVENT_NAME, error));
    EXPECT_EQ(error, ERROR_ACCESS_DENIED);
    setenv("TMPDIR", previousTmp.c_str(), 1);
}

TEST(NamedEvent, AnotherUsersPeerIsRefusedEvenWithTheModeLoosened)
{
    if (getuid() != 0)
        GTEST_SKIP() << "needs root to connect as another user";
    CTempDir runtime;
    CRuntimeDirectory directory(runtime.Path().c_str());
    DWORD error = ERROR_GEN_FAILURE;
    std::unique_ptr<CNamedEvent> event = CNamedEvent::Create(EVENT_NAME, error);
    ASSERT_TRUE(event) << error;
    chmod(runtime.Path().c_str(), 0755);
    chmod(event->Path().c_str(), 0666);

    const pid_t child = ConnectAsNobody(event->Path());
    int status = -1;
    // The owner tests while the peer waits for its answer.
    EXPECT_TRUE(HvaTest::WaitUntil([&] {
        EXPECT_FALSE(event->TestAndReset());
        return waitpid(child, &status, WNOHANG) == child;
    }));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the peer's connection was closed without an answer";
    EXPECT_FALSE(event->TestAndReset());
}
