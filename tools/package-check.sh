#!/usr/bin/env bash
# The check of the Debian packages that CI runs after the tests (.ci/run), on a finished build:
#   - lintian on both packages: no error and no warning (the overrides are in packaging/);
#   - kestrova-cli pulls in no Qt package, through any of its dependencies;
#   - as root, in a scratch dpkg root (its own /var/lib/dpkg; this machine's packages are not
#     touched): the single kestrova package of 1.2.0, which held both programs, is upgraded to
#     the two packages; kestrova-cli installs alone and kestrova not without it; the window's
#     package comes off again leaving the CLI, and a purge leaves nothing.
#   tools/package-check.sh [BUILD]            (default build/test)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/test}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1 ||
  {
    cat "$scratch/cpack.log" >&2
    fail "cpack -G DEB failed"
  }
cli_deb=$(find "$scratch/out" -maxdepth 1 -name 'kestrova-cli_*.deb')
gui_deb=$(find "$scratch/out" -maxdepth 1 -name 'kestrova_*.deb')
if [ -z "$cli_deb" ] || [ -z "$gui_deb" ]; then fail "cpack did not make kestrova-cli_*.deb and kestrova_*.deb"; fi
version=$(dpkg-deb -f "$cli_deb" Version)
echo "Checking $(basename "$cli_deb") and $(basename "$gui_deb")"

echo "== lintian"
command -v lintian >/dev/null || fail "lintian is not installed (apt-get install lintian)"
lintian --fail-on error,warning --display-info "$cli_deb" "$gui_deb" ||
  fail "lintian reports errors or warnings"

echo "== no Qt under kestrova-cli"
# The package names of a Depends field, without versions and alternatives' bars.
depends_names() { dpkg-deb -f "$1" Depends | tr ',|' '\n' | sed -E 's/\(.*\)//; s/:any//; s/ //g' | grep -v '^$'; }
mapfile -t cli_depends < <(depends_names "$cli_deb")
if apt-cache show "${cli_depends[0]}" >/dev/null 2>&1; then
  closure=$(apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks --no-replaces \
    --no-enhances "${cli_depends[@]}" | grep -v '^ ' | sort -u)
  ! grep -q '^libqt' <<<"$closure" || fail "kestrova-cli's dependencies pull in Qt: $(grep '^libqt' <<<"$closure" | xargs)"
  echo "kestrova-cli pulls in $(wc -l <<<"$closure") packages, none of Qt."
else
  echo "apt knows no ${cli_depends[0]} (no package lists): the dependencies' closure was not checked"
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "Not root: dpkg can't install into a scratch root, so the upgrade from the single package was not tried."
  exit 0
fi

echo "== upgrade from the single package"
# A scratch dpkg root whose database holds this machine's packages (so that libc6 and Qt count
# as installed) with no files, no triggers and no kestrova.
new_root() {
  local root=$1
  mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers"
  awk -v RS= -v ORS='\n\n' '!/(^|\n)Package: kestrova(-cli)?\n/' /var/lib/dpkg/status |
    grep -v '^Triggers-' >"$root/var/lib/dpkg/status"
  : >"$root/var/lib/dpkg/available"
  dpkg-query --admindir="$root/var/lib/dpkg" -W -f '${binary:Package}\n' |
    while read -r package; do : >"$root/var/lib/dpkg/info/$package.list"; done
}
in_root() { dpkg --root="$1" --force-script-chrootless --log=/dev/null "${@:2}"; }
status_of() { dpkg-query --admindir="$1/var/lib/dpkg" -W -f '${Status} ${Version}' "$2" 2>/dev/null || true; }
owner_of() { dpkg-query --admindir="$1/var/lib/dpkg" -S "$2" 2>/dev/null | cut -d: -f1; }

# The single package as 1.2.0 was made: both programs, the CLI's man page and completion, the
# desktop files; no copyright, changelog or man page of the window.
old=$scratch/old
dpkg-deb -x "$cli_deb" "$old"
dpkg-deb -x "$gui_deb" "$old"
rm -rf "$old/usr/share/doc" "$old/usr/share/lintian" "$old/usr/share/man/man1/kestrova.1.gz"
mkdir -p "$old/DEBIAN"
cat >"$old/DEBIAN/control" <<CONTROL
Package: kestrova
Version: 1.2.0
Architecture: $(dpkg-deb -f "$gui_deb" Architecture)
Maintainer: $(dpkg-deb -f "$gui_deb" Maintainer)
Depends: $(dpkg-deb -f "$gui_deb" Depends | sed -E 's/kestrova-cli \([^)]*\), //')
Section: utils
Priority: optional
Description: find and restore deleted files on NTFS, FAT and exFAT volumes
 The one package of 1.2.0 that held the window and kestrova-cli.
CONTROL
dpkg-deb --root-owner-group --build "$old" "$scratch/kestrova_1.2.0.deb" >/dev/null

root=$scratch/upgrade
new_root "$root"
in_root "$root" -i "$scratch/kestrova_1.2.0.deb" >"$scratch/dpkg.log" 2>&1 ||
  fail "the single package of 1.2.0 did not install: $(cat "$scratch/dpkg.log")"
[ "$(status_of "$root" kestrova)" = "install ok installed 1.2.0" ] || fail "kestrova 1.2.0 is not installed"
# As apt upgrades it: both new packages in one run, the old kestrova deconfigured while
# kestrova-cli, which breaks it, is unpacked (apt passes --auto-deconfigure too).
in_root "$root" --auto-deconfigure -i "$cli_deb" "$gui_deb" >"$scratch/dpkg.log" 2>&1 ||
  fail "the upgrade from the single package failed: $(cat "$scratch/dpkg.log")"
for package in kestrova-cli kestrova; do
  [ "$(status_of "$root" $package)" = "install ok installed $version" ] ||
    fail "after the upgrade $package is '$(status_of "$root" $package)', not installed at $version"
done
for file in /usr/bin/kestrova-cli /usr/share/man/man1/kestrova-cli.1.gz /usr/share/bash-completion/completions/kestrova-cli; do
  [ "$(owner_of "$root" $file)" = kestrova-cli ] || fail "after the upgrade $file belongs to '$(owner_of "$root" $file)'"
done
for file in /usr/bin/kestrova /usr/share/applications/org.kestrova.FileRecovery.desktop; do
  [ "$(owner_of "$root" $file)" = kestrova ] || fail "after the upgrade $file belongs to '$(owner_of "$root" $file)'"
done
for deb in "$cli_deb" "$gui_deb"; do
  while read -r file; do
    [ -e "$root/$file" ] || fail "after the upgrade /$file of $(basename "$deb") is missing"
  done < <(dpkg-deb -c "$deb" | awk '{ print $6 }' | grep -v '/$')
done
"$root/usr/bin/kestrova-cli" --version | grep -qx "kestrova-cli ${version%-*}" || fail "the upgraded kestrova-cli does not run"
# The window comes off alone and leaves the CLI whole; a purge of both leaves nothing.
in_root "$root" -r kestrova >"$scratch/dpkg.log" 2>&1 || fail "kestrova did not come off: $(cat "$scratch/dpkg.log")"
if [ ! -x "$root/usr/bin/kestrova-cli" ] || [ ! -f "$root/usr/share/man/man1/kestrova-cli.1.gz" ]; then
  fail "removing kestrova took kestrova-cli's files with it"
fi
[ ! -e "$root/usr/bin/kestrova" ] || fail "removing kestrova left /usr/bin/kestrova"
in_root "$root" --purge kestrova kestrova-cli >"$scratch/dpkg.log" 2>&1 || fail "the purge failed: $(cat "$scratch/dpkg.log")"
left=$(find "$root/usr" -path '*kestrova*' 2>/dev/null || true)
[ -z "$left" ] || fail "the purge left: $left"
echo "The single package of 1.2.0 upgrades to both; kestrova comes off alone; a purge leaves nothing."

echo "== each package on its own"
root=$scratch/alone
new_root "$root"
in_root "$root" -i "$gui_deb" >"$scratch/dpkg.log" 2>&1 && fail "kestrova installed without kestrova-cli"
grep -q "depends on kestrova-cli" "$scratch/dpkg.log" || fail "kestrova failed for another reason: $(cat "$scratch/dpkg.log")"
in_root "$root" --purge kestrova >/dev/null 2>&1 || true
in_root "$root" -i "$cli_deb" >"$scratch/dpkg.log" 2>&1 || fail "kestrova-cli did not install alone: $(cat "$scratch/dpkg.log")"
[ "$(status_of "$root" kestrova-cli)" = "install ok installed $version" ] || fail "kestrova-cli is not installed alone"
echo "kestrova-cli installs alone; kestrova refuses without it."
echo "The packages check out."
