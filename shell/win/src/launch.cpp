// On Windows the single instance is settled by the backend's own first step (a named mutex and a
// hand-over window), which loads nothing of the engine before it: the program runs at once.

#include <shell/launch.hpp>

namespace shell {

int launch(const ProgramIdentity& identity, int argc, char** argv) {
    (void)identity;
    (void)argc;
    (void)argv;
    return shell_program_main();
}

}  // namespace shell
