#include <cstdio>

#include "commands.h"

int main(int argc, char** argv) { return kestrova::cli::RunCli(argc, argv, stdout, stderr); }
