// The platform's main on Linux: the arguments are bytes, handed on as they are.
#include "src/cli/entry.h"

int main(int argc, char** argv) { return tavrel::run_command(argc, argv); }
