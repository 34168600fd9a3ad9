// Process entry on every system: the program's arguments, read once, for the start routine.
#include "app.hpp"
#include "platform/arguments.hpp"

int main(int argc, char** argv) { return lunvar::run_launcher(lunvar::platform::program_arguments(argc, argv)); }
