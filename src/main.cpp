// The `lumora` command line; the commands live in src/app/.
#include "app/LumoraCommandLine.h"

int main(int argc, char** argv) { return lumora::cli::lumoraMain(argc, argv); }
