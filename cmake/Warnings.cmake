# zoq_warnings(target): the project's warning set, errors in CI.
add_library(zoq_warnings INTERFACE)
target_compile_options(zoq_warnings INTERFACE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
    -Wold-style-cast -Wcast-align -Wunused -Woverloaded-virtual -Wnull-dereference -Wimplicit-fallthrough)
if(ZOQ_WERROR)
    target_compile_options(zoq_warnings INTERFACE -Werror)
endif()
