// The platform's main on Windows: wmain takes the arguments as UTF-16 (the
// build links with -municode), handed on as they are.
#include "src/cli/entry.h"

int wmain(int argc, wchar_t** argv) { return tavrel::run_command(argc, argv); }
