// The debug adapter server with the fixture game, for the external client
// check: prints "PORT <n>" and "GAME <bundle path>", then plays the GUI thread
// (events and frames) until its standard input closes or a minute has passed.
#include "dap_session_host.h"
#include <cstdio>
#include <poll.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: dap_host <packed game bundle>\n");
        return 2;
    }
    wxInitializer init;
    DapSessionHost host(argv[1]);
    if (host.Port() == 0) {
        fprintf(stderr, "dap_host: the debug service did not start\n");
        return 1;
    }
    printf("PORT %d\nGAME %s\n", host.Port(), host.gamePath.c_str());
    fflush(stdout);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{STDIN_FILENO, POLLIN, 0};
        if (poll(&p, 1, 0) > 0) {
            char c;
            if (read(STDIN_FILENO, &c, 1) <= 0)
                break;
        }
        host.Pump();
    }
    return 0;
}
