#pragma once

#include <functional>

namespace shell::gtk {

// Queues a task on the default main context (the GTK main loop); callable from any thread. The
// task runs later, never inside this call.
void run_on_main(std::function<void()> task);

}  // namespace shell::gtk
