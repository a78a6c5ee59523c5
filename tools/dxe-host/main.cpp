/*
 * Hands the command line to dxe_host::main and returns its result as the exit code.
 */
#include "tools/dxe-host/commands.h"

int main(int argc, char** argv) { return dxe_host::main(argc, argv); }
