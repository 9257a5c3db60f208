// The launcher: the whole of what a second start runs. It links GLib and GIO only; the rest of
// the program (the toolkit, the web engine, the application) is a module that is loaded here
// once this process is known to be the application's instance.

#include "shell/launch.hpp"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "single_instance.hpp"

namespace shell {
namespace {

// The module sits beside the executable in the build tree and in <prefix>/lib/<package> when
// installed; the executable's own location decides, never the environment.
std::string find_program_module(std::string_view package_name) {
    const std::string file_name = "lib" + std::string(package_name) + ".so";
    std::error_code error;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return file_name;
    const auto directory = executable.parent_path();
    const std::filesystem::path candidates[] = {
        directory / file_name,
        directory.parent_path() / "lib" / package_name / file_name,
    };
    for (const auto& candidate : candidates) {
        if (std::filesystem::is_regular_file(candidate, error))
            return candidate.string();
    }
    return file_name;  // dlopen's own search, and its error message if that fails too
}

[[noreturn]] void cannot_load(const std::string& what) {
    std::fprintf(stderr, "cannot load the program: %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}

int run_program(std::string_view package_name, const std::string& activation_token) {
    const std::string module = find_program_module(package_name);
    // Kept for the life of the process: the program never returns from it.
    void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        cannot_load(dlerror());
    void* entry = dlsym(handle, "shell_program_main");
    if (!entry)
        cannot_load(module + ": no shell_program_main");
    void* receive_token = dlsym(handle, gtk::start_token_receiver);
    if (!receive_token)
        cannot_load(module + ": no " + gtk::start_token_receiver);
    reinterpret_cast<void (*)(const char*)>(receive_token)(activation_token.c_str());
    return reinterpret_cast<int (*)()>(entry)();
}

}  // namespace

int launch(const ProgramIdentity& identity, int argc, char** argv) {
    // First of all: nothing this process starts from here on may inherit the token.
    const std::string activation_token = gtk::take_activation_token_from_environment();
    const std::string identifier(identity.identifier);
    if (auto bus = gtk::session_bus()) {
        auto role = gtk::claim_instance_name(bus->get(), identifier);
        if (role && *role == gtk::InstanceRole::second) {
            gtk::hand_over_and_exit(bus->get(), identifier,
                                    std::vector<std::string>(argv, argv + argc), activation_token);
        }
        // The first instance keeps the name from here on: GIO shares this connection with the
        // rest of the program, whose single-instance facility then finds the name its own. This
        // reference is deliberately never given back, so the name lives as long as the process.
        bus->release();
    }
    // Without a bus, or when the name could not be asked for, the program's own single-instance
    // facility meets the same condition and reports it.
    return run_program(identity.package_name, activation_token);
}

}  // namespace shell
