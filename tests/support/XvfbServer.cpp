/*
 * Builds the Xvfb command line, extra arguments last, and hands it to Start, which waits for the
 * server and logs into its folder.
 */
#include "XvfbServer.h"

XvfbServer::XvfbServer(int width, int height, int depth, const std::vector<std::string>& extraArguments)
{
    std::vector<std::string> command{"Xvfb", "-screen", "0",
                                     std::to_string(width) + "x" + std::to_string(height) + "x" + std::to_string(depth),
                                     "-nolisten", "tcp"};
    command.insert(command.end(), extraArguments.begin(), extraArguments.end());
    Start(std::move(command), Folder() / "xvfb.log");
}
