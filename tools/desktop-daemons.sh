#!/usr/bin/env bash
# Brings up what a desktop has for reaching disks without root, for the tests that run as an
# unprivileged user: the system D-Bus daemon, systemd-udevd, polkitd and udisksd, in that
# order. A daemon that already runs is used as it is; only the ones started here are recorded
# in the state file, and `stop` ends only those. Every wait has a time limit.
#
#   tools/desktop-daemons.sh start STATE_FILE      start what is missing (needs root)
#   tools/desktop-daemons.sh device /dev/loopN     have udev and udisks2 describe a new device
#   tools/desktop-daemons.sh stop STATE_FILE       end what `start` started with this file
#
# Exit status 0 when all four answer; otherwise 1 with one line on stderr naming what is missing.
set -uo pipefail

udevd=/lib/systemd/systemd-udevd
polkitd=/usr/lib/polkit-1/polkitd
udisksd=/usr/libexec/udisks2/udisksd
logs=${KESTROVA_DAEMON_LOGS:-/tmp/kestrova-daemons}

fail() { echo "desktop-daemons: $*" >&2; exit 1; }

name_on_bus() {
  timeout 5 busctl --system call org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus \
    NameHasOwner s "$1" 2>/dev/null | grep -q '^b true$'
}

wait_for() {  # wait_for SECONDS COMMAND...: true once the command succeeds
  local until=$((SECONDS + $1)); shift
  while ! "$@"; do
    [ $SECONDS -ge $until ] && return 1
    sleep 0.2
  done
}

bus_answers() { timeout 5 busctl --system status org.freedesktop.DBus >/dev/null 2>&1; }
udev_answers() { timeout 5 udevadm control --ping >/dev/null 2>&1; }

# Starts a daemon in a session of its own with its output in a log, so that nothing of the
# caller (a test's pipes) is held open by it, and records its pid.
spawn() {
  local name=$1; shift
  setsid "$@" >"$logs/$name.log" 2>&1 < /dev/null &
  echo "$name $!" >>"$state"
}

start() {
  state=$1
  [ "$(id -u)" -eq 0 ] || fail "starting the system daemons needs root"
  for program in dbus-daemon busctl udevadm "$udevd" "$polkitd" "$udisksd"; do
    command -v "$program" >/dev/null || fail "$program is not installed (apt-get install dbus udev polkitd udisks2)"
  done
  mkdir -p "$logs" /run/dbus
  touch "$state"

  if ! bus_answers; then
    rm -f /run/dbus/pid /run/dbus/system_bus_socket
    pid=$(timeout 10 dbus-daemon --system --fork --print-pid) || fail "the system D-Bus daemon did not start"
    echo "dbus-daemon $pid" >>"$state"
    wait_for 10 bus_answers || fail "the system D-Bus daemon does not answer"
  fi
  if ! udev_answers; then
    spawn systemd-udevd "$udevd"
    wait_for 10 udev_answers || fail "systemd-udevd did not start (see $logs/systemd-udevd.log)"
  fi
  if ! name_on_bus org.freedesktop.PolicyKit1; then
    spawn polkitd "$polkitd" --no-debug
    wait_for 15 name_on_bus org.freedesktop.PolicyKit1 || fail "polkitd did not start (see $logs/polkitd.log)"
  fi
  if ! name_on_bus org.freedesktop.UDisks2; then
    spawn udisksd "$udisksd"
    wait_for 20 name_on_bus org.freedesktop.UDisks2 || fail "udisksd did not start (see $logs/udisksd.log)"
  fi
}

# udev records the device (its label and file system), then udisks2 shows it as an object.
device() {
  local device=$1 name object
  name=$(basename "$(readlink -f "$device")")
  object=/org/freedesktop/UDisks2/block_devices/${name//-/_2d}
  timeout 15 udevadm trigger --action=change --name-match="$device" || fail "udevadm trigger failed for $device"
  timeout 15 udevadm settle || true
  known() {
    timeout 5 busctl --system get-property org.freedesktop.UDisks2 "$object" org.freedesktop.UDisks2.Block \
      IdType >/dev/null 2>&1
  }
  wait_for 15 known || fail "udisks2 does not know $device"
}

stop() {
  state=$1
  [ -f "$state" ] || exit 0
  # The latest started first: udisksd before polkitd before the bus.
  tac "$state" | while read -r name pid; do
    if [ "$name" = dbus-daemon ] || [ "$(cat "/proc/$pid/comm" 2>/dev/null)" != "" ]; then
      kill "$pid" 2>/dev/null
      for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
      kill -9 "$pid" 2>/dev/null
    fi
  done
  rm -f "$state"
}

case "${1:-}" in
  start) [ $# -eq 2 ] || fail "usage: $0 start STATE_FILE"; start "$2" ;;
  device) [ $# -eq 2 ] || fail "usage: $0 device /dev/loopN"; device "$2" ;;
  stop) [ $# -eq 2 ] || fail "usage: $0 stop STATE_FILE"; stop "$2" ;;
  *) fail "usage: $0 start|device|stop ARG" ;;
esac
