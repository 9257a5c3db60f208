// Compiled into the program that links shell_gtk (an interface source), so the default backend
// is part of the program itself however the static libraries are ordered on the link line.

#include "shell/backend.hpp"

namespace shell {

namespace gtk {
std::shared_ptr<Backend> make_backend();
void receive_start_token(const char* token);
}  // namespace gtk

std::shared_ptr<Backend> make_default_backend() {
    return gtk::make_backend();
}

}  // namespace shell

// Exported from the program module for the launcher (see single_instance.hpp): being part of the
// program itself, it is not hidden with the static libraries' symbols.
extern "C" [[gnu::visibility("default")]] void shell_gtk_receive_start_token(const char* token) {
    shell::gtk::receive_start_token(token);
}
