#include "support/StandinProcess.h"

#include <algorithm>
#include <filesystem>

#include <sys/stat.h>

#include "platform/LineEscapes.h"
#include "support/ChildProcess.h"
#include "support/WaitUntil.h"

namespace HvaTest {

CStandinProcess::CStandinProcess(const std::string& program, const State& state, const std::vector<std::string>& runAs)
{
    // A program run as another user must be able to write into the directory.
    if (!runAs.empty())
        chmod(m_dir.Path().c_str(), 0777);
    // The state is written before the start, so the program's first read finds it.
    SetState(state);
    std::vector<std::string> arguments = runAs;
    for (const std::string& argument : {program, std::string("serve"), m_dir.File("records"), m_dir.File("state")})
        arguments.push_back(argument);
    m_process = std::make_unique<CChildProcess>(arguments);
    // The program talks only when it fails, and then ends.
    WaitUntil([this] {
        m_output += m_process->ReadAll(0);
        return !Marker("ready").empty() || m_process->OutputEnded();
    });
    // Started depends only on the marker, not on how the wait ended.
    m_started = !Marker("ready").empty();
}

CStandinProcess::~CStandinProcess() = default;

std::string CStandinProcess::Output()
{
    // Once the output has ended, ReadAll is given no wait; otherwise it is given 1000 to wait for
    // more.
    m_output += m_process->ReadAll(m_process->OutputEnded() ? 0 : 1000);
    return m_output;
}

int CStandinProcess::ExitStatus()
{
    return m_process->Wait();
}

void CStandinProcess::SetState(const State& state)
{
    std::string text;
    for (const auto& [key, value] : state)
        text += key + "=" + ZorPlatform::EscapeLineText(value) + "\n";
    // The state is written under another name and then renamed, so the program never reads a
    // half-written state. Mode 0644 lets a program running as another user read it.
    WriteFileBytes(m_dir.File("state.part"), text);
    chmod(m_dir.File("state.part").c_str(), 0644);
    std::filesystem::rename(m_dir.File("state.part"), m_dir.File("state"));
}

std::vector<std::string> CStandinProcess::Records(const std::string& label, const std::string& extension) const
{
    std::vector<std::string> names;
    std::error_code ignored;
    // A missing label directory yields no records rather than an exception. Sorting by file name
    // fixes the order.
    for (const auto& entry : std::filesystem::directory_iterator(m_dir.File("records/" + label), ignored))
        if (entry.path().extension() == extension)
            names.push_back(entry.path().string());
    std::sort(names.begin(), names.end());
    std::vector<std::string> records;
    for (const std::string& name : names)
        records.push_back(ReadFileBytes(name));
    return records;
}

std::vector<std::string> CStandinProcess::MessageSizes(const std::string& label) const
{
    std::vector<std::string> sizes = Records(label, ".sizes");
    for (std::string& line : sizes)
        line = line.substr(0, line.find('\n'));
    return sizes;
}

bool CStandinProcess::WaitForRecords(const std::string& label, size_t count) const
{
    return WaitUntil([&] { return Records(label).size() >= count; });
}

std::string CStandinProcess::Marker(const std::string& name) const
{
    return ReadFileBytes(m_dir.File("records/" + name));
}

bool CStandinProcess::WaitForMarker(const std::string& name) const
{
    // The marker counts as present even when empty, because only its existence is tested.
    return WaitUntil([&] { return std::filesystem::exists(m_dir.File("records/" + name)); });
}

void CStandinProcess::Release()
{
    WriteFileBytes(m_dir.File("records/release"), "");
}

} // namespace HvaTest
