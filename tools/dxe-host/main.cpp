#include "tools/dxe-host/core/commands.h"

int main(int argc, char** argv) { return dxe_host::main(argc, argv); }
