// The process's entry: the shell's launcher decides whether this start is the application's
// instance before anything else of the program is loaded.

#include <shell/launch.hpp>

#include "build_config.hpp"

int main(int argc, char** argv) {
    return shell::launch(
        {.identifier = zoq::application_identifier, .package_name = zoq::package_name}, argc, argv);
}
