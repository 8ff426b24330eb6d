// memband: the bandwidth of the whole machine's memory, on every core, validated; its
// subcommands measure across array sizes, thread counts and more (memband --help).
#include "commands/commands.hpp"

int main(int argc, char** argv) { return memband::commands::memband_main(argc, argv); }
