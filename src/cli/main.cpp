/*
 * Sets up device access before any command can open a volume.
 */
#include <cstdio>

#include "commands.h"
#include "device_access.h"

int main(int argc, char** argv) {
    kestrova::cli::InstallDeviceAccess();
    return kestrova::cli::RunCli(argc, argv, stdout, stderr);
}
