#include "lib.hpp"

int main() {
    zoq::run();
}
