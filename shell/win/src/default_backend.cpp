// Compiled into the program that links shell_win (an interface source), so the default backend
// is part of the program itself however the static libraries are ordered on the link line.

#include "shell/backend.hpp"

namespace shell {

namespace win {
std::shared_ptr<Backend> make_backend();
}

std::shared_ptr<Backend> make_default_backend() {
    return win::make_backend();
}

}  // namespace shell
