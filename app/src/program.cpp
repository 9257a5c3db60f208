// The program proper, which the shell starts once this process is the application's instance.

#include <shell/launch.hpp>

#include "lib.hpp"

int shell_program_main() {
    zoq::run();
}
