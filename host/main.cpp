// Process entry: nothing but the start routine.
#include "app.hpp"

int main(int argc, char** argv) { return lunvar::run_launcher({argv + 1, argv + argc}); }
