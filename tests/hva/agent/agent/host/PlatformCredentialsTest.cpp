// The pass-phrase prompt through a pseudo-terminal, as a person at the
// agent's terminal answers it; and without a terminal.
#include <cerrno>
#include <string>

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "host/PlatformCredentials.h"

using namespace ZorAgent;

namespace {

const char PROMPT[] = "Enter PEM pass phrase:";

// What the prompt answered in a child process, sent back over a pipe.
struct CAnswer {
    int count = -1;
    std::string text;
};

// Appends what the terminal shows until the text is there, or (without a
// text) until its other side is closed.
void ReadTerminal(int terminal, std::string& shown, const char* until)
{
    char chunk[256];
    while (!until || shown.find(until) == std::string::npos) {
        pollfd ready{terminal, POLLIN, 0};
        if (poll(&ready, 1, 30000) <= 0)
            return;
        const ssize_t got = read(terminal, chunk, sizeof chunk);
        if (got <= 0)
            return;
        shown.append(chunk, static_cast<size_t>(got));
    }
}

// Runs the prompt in a child whose controlling terminal is a new
// pseudo-terminal; the typing goes to the terminal once the prompt shows,
// and the terminal's output is collected.
CAnswer PromptOnTerminal(const std::string& typing, int bufferSize, std::string& shown)
{
    int pipeEnds[2];
    EXPECT_EQ(pipe(pipeEnds), 0);
    int terminal = -1;
    const pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
    if (child == 0) {
        close(pipeEnds[0]);
        char buffer[256] = {};
        const int count = CredentialPassphrasePrompt(buffer, bufferSize, 0, const_cast<char*>(PROMPT));
        (void)!write(pipeEnds[1], &count, sizeof count);
        if (count > 0)
            (void)!write(pipeEnds[1], buffer, static_cast<size_t>(count));
        _exit(0);
    }
    close(pipeEnds[1]);
    EXPECT_GT(child, 0);
    // Waits for the prompt (echo is off by then), then types.
    shown.clear();
    ReadTerminal(terminal, shown, PROMPT);
    EXPECT_EQ(write(terminal, typing.data(), typing.size()), static_cast<ssize_t>(typing.size()));
    CAnswer answer;
    if (read(pipeEnds[0], &answer.count, sizeof answer.count) == sizeof answer.count && answer.count > 0) {
        answer.text.resize(static_cast<size_t>(answer.count));
        EXPECT_EQ(read(pipeEnds[0], &answer.text[0], answer.text.size()), answer.count);
    }
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    // What the terminal showed after the prompt: never the typed text.
    ReadTerminal(terminal, shown, nullptr);
    close(terminal);
    close(pipeEnds[0]);
    return answer;
}

} // namespace

TEST(CredentialPassphrasePrompt, TheTerminalGivesTheTypedTextWithoutShowingIt)
{
    const struct {
        std::string typing;
        int bufferSize;
        int count;
        std::string text;
    } cases[] = {
        {"typed secret\n", 64, 12, "typed secret"},
        {"typed secret\n", 5, 5, "typed"},
        {"\n", 64, 0, ""},
        // End of input (^D at the start of a line): cancelled.
        {"\x04", 64, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typing);
        std::string shown;
        const CAnswer answer = PromptOnTerminal(c.typing, c.bufferSize, shown);
        EXPECT_EQ(answer.count, c.count);
        EXPECT_EQ(answer.text, c.text);
        EXPECT_NE(shown.find(PROMPT), std::string::npos) << shown;
        EXPECT_EQ(shown.find("secret"), std::string::npos) << shown;
    }
}

TEST(CredentialPassphrasePrompt, WithoutATerminalItCancels)
{
    const pid_t child = fork();
    if (child == 0) {
        // A new session has no controlling terminal.
        setsid();
        char buffer[16] = {'x'};
        _exit(CredentialPassphrasePrompt(buffer, sizeof buffer, 0, const_cast<char*>(PROMPT)) == 0 && buffer[0] == 'x'
                  ? 0
                  : 1);
    }
    ASSERT_GT(child, 0);
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    char buffer[4] = {};
    EXPECT_EQ(CredentialPassphrasePrompt(buffer, 0, 0, const_cast<char*>(PROMPT)), 0);
}
