#pragma once

// The first step of a program that keeps one running instance per user session. It comes before
// anything else of the program is loaded or initialised, so that a second start hands over and
// ends without paying for the toolkit and the web engine. Standalone: main() includes only this.

#include <string_view>

namespace shell {

struct ProgramIdentity {
    std::string_view identifier;    // the application identifier: the name of the single instance
    std::string_view package_name;  // the installed program keeps its private parts under it
};

// When the application already runs in this session: hands this start's arguments, working
// directory and activation token to it, waiting at most one second whatever it does, and ends the
// process with status 0. Otherwise the process stays the application's instance and runs
// shell_program_main(); returns its result.
int launch(const ProgramIdentity& identity, int argc, char** argv);

}  // namespace shell

// The program proper, defined by the application. The shell calls it once this process is the
// application's instance; it may sit in a part of the program that is loaded only then.
extern "C" [[gnu::visibility("default")]] int shell_program_main();
