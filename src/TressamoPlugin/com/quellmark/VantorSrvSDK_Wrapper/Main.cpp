// VantorSrvSDK_Wrapper: "/RegServer" or "-RegServer" registers the server,
// "/UnregServer" or "-UnregServer" removes its registration (any case);
// anything else, the broker's "-Embedding" too, runs the server. The exit code
// is the registration's or the server run's result.
#include <csignal>
#include <string>
#include <vector>

#include "com/quellmark/VantorSrvSDK_Wrapper/VantorSrvSDK_WrapperModule.h"
#include "com/quellmark/VantorSrvSDK_Wrapper/WrapperRegistration.h"
#include "platform/Module.h"

using namespace ZorPlatform;

int main(int argc, char** argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    switch (ParseWrapperCommandLine(std::vector<std::string>(argv + 1, argv + argc))) {
    case CWrapperCommand::RegServer: {
        std::string program = GetModuleFileName();
        return program.empty() ? E_FAIL : RegisterWrapperServer(program);
    }
    case CWrapperCommand::UnregServer:
        return UnregisterWrapperServer();
    case CWrapperCommand::RunServer:
        break;
    }
    CVantorSrvSDK_WrapperModule module(CWrapperSettings::Read());
    return module.RunServer();
}
