#pragma once

#include <string>

namespace shell::win {

// The title of the message box of a fatal failure: the product's name once the application
// context is known, the executable's name before.
void remember_product_name(const std::string& name);

}  // namespace shell::win
