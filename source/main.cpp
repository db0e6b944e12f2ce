// Process entry of the simulator. The window comes with the application
// shell; until then the program starts and stops the runtime headless.
#include <cstdio>

int main(int argc, char** argv)
{
    (void)argc; (void)argv;
    std::printf("Vantorix Simulator: the runtime is built; the window is not built yet.\n");
    return 0;
}
