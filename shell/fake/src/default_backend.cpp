// Kept apart from the fake itself so that a program linking another backend's default does not
// pull this definition in.
#include "shell/fake.hpp"

namespace shell {

std::shared_ptr<shell::Backend> make_default_backend() {
    return std::make_shared<fake::Backend>();
}

}  // namespace shell
