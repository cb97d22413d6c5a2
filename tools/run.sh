#!/usr/bin/env bash
# Installs what is missing, builds in release mode and starts the window (kestrova) as the
# user who runs this, never as root: a disk the user may not read is opened through udisks2,
# which shows the desktop's password prompt. Started with sudo, it builds and starts the
# window as the user who called sudo. Arguments are passed on.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-deps.sh
if [ "$(id -u)" -eq 0 ] && [ -n "${SUDO_USER:-}" ] && [ "$SUDO_USER" != root ]; then
  echo "Starting the window as $SUDO_USER, not as root; it asks for a password when a disk needs one." >&2
  exec runuser -u "$SUDO_USER" -- "$0" "$@"
fi
build=${KESTROVA_BUILD_DIR:-build/release}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTROVA_BUILD_TESTS=OFF >/dev/null
cmake --build "$build"
exec "$build/src/gui/kestrova" "$@"
