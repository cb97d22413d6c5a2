#!/usr/bin/env bash
# Makes the Debian packages from a finished build, unpacks them into a scratch root with
# dpkg -x and checks what a user installs: kestrova-cli alone without Qt, kestrova depending
# on it and on Qt, the fields an upgrade from the single package of 1.2.0 needs, both
# programs' --version and --help (the window's without a display), the desktop entry and the
# AppStream metainfo, the man pages against each subcommand's --help, and the bash completion
# (partitions of an image file, no device ever opened).
#   packaging_test.sh BUILD VERSION PACKAGE_VERSION       (1.2.0 and 1.2.0-1)
set -euo pipefail
build=$1
version=$2
package_version=$3
fixtures=$(cd "$(dirname "$0")/fixtures" && pwd)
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
cli_deb=$(find "$scratch/out" -maxdepth 1 -name "kestrova-cli_${package_version}_*.deb")
gui_deb=$(find "$scratch/out" -maxdepth 1 -name "kestrova_${package_version}_*.deb")
[ -n "$cli_deb" ] || fail "no kestrova-cli_${package_version}_*.deb in $scratch/out"
[ -n "$gui_deb" ] || fail "no kestrova_${package_version}_*.deb in $scratch/out"
[ "$(find "$scratch/out" -maxdepth 1 -name '*.deb' | wc -l)" -eq 2 ] ||
  fail "cpack made other packages than the two: $(ls "$scratch/out")"

# The fields: what each depends on, and what lets kestrova-cli take over the single package's files.
field() { dpkg-deb -f "$1" "$2"; }
cli_depends=$(field "$cli_deb" Depends)
gui_depends=$(field "$gui_deb" Depends)
echo "kestrova-cli Depends: $cli_depends"
echo "kestrova Depends: $gui_depends"
# The disk-image containers are read through libewf, libvhdi, libvmdk and libqcow; scan files
# through libsqlite3.
for library in libc6 libstdc++6 libewf2 libvhdi1 libvmdk1 libqcow1 libsqlite3-0; do
  grep -q "$library" <<<"$cli_depends" || fail "kestrova-cli does not depend on $library"
done
! grep -qi "qt" <<<"$cli_depends" || fail "kestrova-cli depends on Qt: $cli_depends"
grep -qF "kestrova-cli (= $package_version)" <<<"$gui_depends" ||
  fail "kestrova does not depend on kestrova-cli (= $package_version)"
for library in libqt6widgets6 libqt6svg6; do
  grep -q "$library" <<<"$gui_depends" || fail "kestrova does not depend on $library"
done
for relation in Replaces Breaks; do
  [ "$(field "$cli_deb" "$relation")" = "kestrova (<< $package_version)" ] ||
    fail "kestrova-cli's $relation is '$(field "$cli_deb" "$relation")', not 'kestrova (<< $package_version)'"
done
for deb in "$cli_deb" "$gui_deb"; do
  [ -n "$(field "$deb" Homepage)" ] || fail "$(basename "$deb") has no Homepage"
  # A description made of a CMake list shows its joins: "raw disk ;images".
  ! grep -qE ' ;|;$' <<<"$(field "$deb" Description)" || fail "$(basename "$deb")'s Description has stray ';'"
done
[ "$(field "$cli_deb" Description | head -n 1)" != "$(field "$gui_deb" Description | head -n 1)" ] ||
  fail "both packages have the same synopsis"

# The files: each package's own, and nothing of the window in kestrova-cli.
cli_root=$scratch/cli
root=$scratch/root
dpkg-deb -x "$cli_deb" "$cli_root"
dpkg-deb -x "$cli_deb" "$root"
dpkg-deb -x "$gui_deb" "$root"
has_files() {
  local tree=$1 file
  shift
  for file in "$@"; do [ -f "$tree/$file" ] || fail "the package lacks /$file"; done
}
has_files "$cli_root" usr/bin/kestrova-cli usr/share/man/man1/kestrova-cli.1.gz \
  usr/share/bash-completion/completions/kestrova-cli \
  usr/share/doc/kestrova-cli/copyright usr/share/doc/kestrova-cli/changelog.Debian.gz
has_files "$root" usr/bin/kestrova usr/share/man/man1/kestrova.1.gz \
  usr/share/applications/org.kestrova.FileRecovery.desktop \
  usr/share/metainfo/org.kestrova.FileRecovery.metainfo.xml \
  usr/share/icons/hicolor/scalable/apps/kestrova.svg \
  usr/share/doc/kestrova/copyright usr/share/doc/kestrova/changelog.Debian.gz
window_files=$(cd "$cli_root" && find . -path '*kestrova.*' -o -name kestrova -type f -o -path '*applications*')
[ -z "$window_files" ] || fail "kestrova-cli holds the window's files: $window_files"

# The Debian changelog: gzip -9n (no name, no time stamp), its newest entry this version.
for package in kestrova-cli kestrova; do
  changelog=$root/usr/share/doc/$package/changelog.Debian.gz
  header=$(od -An -tx1 -N8 "$changelog" | tr -d ' \n')
  [ "${header:6:2}" = 00 ] || fail "$package's changelog.Debian.gz keeps a file name (made without gzip -n)"
  [ "${header:8:8}" = 00000000 ] || fail "$package's changelog.Debian.gz keeps a time stamp (made without gzip -n)"
  zcat "$changelog" | head -n 1 | grep -qF "($package_version)" ||
    fail "$package's changelog does not begin with $package_version"
done

# The programs: the versions, and the window's help without a display (before the application
# object, which would abort without one).
[ "$("$root/usr/bin/kestrova-cli" --version)" = "kestrova-cli $version" ] ||
  fail "kestrova-cli --version says '$("$root/usr/bin/kestrova-cli" --version)', not 'kestrova-cli $version'"
without_display() { env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$@"; }
[ "$(without_display "$root/usr/bin/kestrova" --version)" = "kestrova $version" ] ||
  fail "kestrova --version without a display does not say 'kestrova $version'"
without_display "$root/usr/bin/kestrova" --help >"$scratch/window-help.txt" 2>&1 ||
  fail "kestrova --help without a display failed: $(cat "$scratch/window-help.txt")"
grep -q '^Usage: kestrova ' "$scratch/window-help.txt" || fail "kestrova --help prints no usage line"

# The desktop entry and the metainfo.
desktop=$root/usr/share/applications/org.kestrova.FileRecovery.desktop
metainfo=$root/usr/share/metainfo/org.kestrova.FileRecovery.metainfo.xml
appstreamcli validate --no-net "$metainfo" || fail "the metainfo does not validate"
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$desktop" || fail "the desktop entry does not validate"
fi
# "Open with" from a file manager: the entry takes the file and names the raw-disk-image types.
grep -qx 'Exec=kestrova %f' "$desktop" || fail "the desktop entry does not pass the file (%f) to kestrova"
grep -q '^MimeType=.*application/x-raw-disk-image;' "$desktop" ||
  fail "the desktop entry does not declare application/x-raw-disk-image"
grep -q "<release version=\"$version\"" "$metainfo" || fail "the metainfo has no release $version"
grep -qF "<url type=\"homepage\">$(field "$gui_deb" Homepage)</url>" "$metainfo" ||
  fail "the metainfo's homepage is not the package's Homepage"
grep -q '<screenshot type="default">' "$metainfo" || fail "the metainfo has no screenshot"

# The man pages: kestrova-cli's has a section per subcommand holding each of its options, as
# that subcommand's --help lists them.
man_page=$(zcat "$root/usr/share/man/man1/kestrova-cli.1.gz")
for section in SUBCOMMANDS EXAMPLES FILES '"EXIT STATUS"' '"SEE ALSO"'; do
  grep -q "^\.SH $section" <<<"$man_page" || fail "the kestrova-cli man page lacks its $section section"
done
grep -q "^\.TH KESTROVA-CLI \"1\" .*\"kestrova-cli $version\"" <<<"$man_page" ||
  fail "the kestrova-cli man page's title does not name version $version"
cli=$root/usr/bin/kestrova-cli
subcommands_of() {
  "$cli" "$@" --help | awk '/^Subcommands:/ { s = 1; next } /^[^ ]/ { s = 0 } s && /^  [a-z]/ { print $1 }'
}
roff() { echo "${1//-/\\-}"; }
check_man_section() {
  grep -qF ".SS \"$(roff "kestrova-cli $*")\"" <<<"$man_page" || fail "the man page has no section for '$*'"
  local option
  for option in $("$cli" "$@" --help | grep -oE '^  (-[a-z],)?--[a-z-]+' | grep -oE -- '--[a-z-]+$'); do
    [ "$option" = --help ] && continue
    grep -qF "\\fB$(roff "$option")\\fR" <<<"$man_page" || fail "the man page does not document '$* $option'"
  done
  local subcommand
  for subcommand in $(subcommands_of "$@"); do check_man_section "$@" "$subcommand"; done
}
count=0
for subcommand in $(subcommands_of); do
  check_man_section "$subcommand"
  count=$((count + 1))
done
[ "$count" -ge 5 ] || fail "kestrova-cli --help lists only $count subcommands"
window_page=$(zcat "$root/usr/share/man/man1/kestrova.1.gz")
grep -q "^\.TH KESTROVA \"1\" .*\"kestrova $version\"" <<<"$window_page" || fail "kestrova.1 has no title line"
grep -q '^\.SH FILES' <<<"$window_page" || fail "kestrova.1 lacks its FILES section"

# Completes a command line as bash would at its end: prints the candidates. kestrova-cli is
# found on PATH, as once installed.
complete_line() {
  (cd "$scratch/images" && PATH=$1:$PATH bash -c '
    source /usr/share/bash-completion/bash_completion
    source "$1"
    COMP_LINE=$2
    read -r -a COMP_WORDS <<<"$COMP_LINE"
    [[ $COMP_LINE == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_POINT=${#COMP_LINE}
    _kestrova_cli kestrova-cli
    echo "${COMPREPLY[*]}"' _ "$root/usr/share/bash-completion/completions/kestrova-cli" "$2")
}
expect_completion() {
  local got
  got=$(complete_line "$root/usr/bin" "$1")
  [ "$got" = "$2" ] || fail "'$1' completes to '$got', not '$2'"
}
if [ -f /usr/share/bash-completion/bash_completion ]; then
  mkdir -p "$scratch/images"
  zstd -dqf "$fixtures/disk-mbr.img.zst" -o "$scratch/images/disk.img"
  zstd -dqf "$fixtures/disk-ext.img.zst" -o "$scratch/images/ext.img"
  expect_completion "kestrova-cli sc" scan
  expect_completion "kestrova-cli image cr" create
  expect_completion "kestrova-cli scan --js" --json
  expect_completion "kestrova-cli partitions --se" --search
  expect_completion "kestrova-cli restore --find x di" disk.img
  # The partitions and volume starts of an image file, as "partitions" lists them; an extended
  # partition (ext.img#2) holds others and is no volume.
  expect_completion "kestrova-cli scan disk.img#" "disk.img#1 disk.img#2"
  expect_completion "kestrova-cli restore disk.img@" "disk.img@1048576 disk.img@26214400"
  expect_completion "kestrova-cli scan ext.img#" "ext.img#1 ext.img#5 ext.img#6 ext.img#7"
  expect_completion "kestrova-cli image create ext.img#5" "ext.img#5"
  if [ -e /dev/loop-control ]; then
    got=$(complete_line "$root/usr/bin" "kestrova-cli scan /dev/loop")
    ! grep -q loop-control <<<"$got" || fail "'scan /dev/loop' offers /dev/loop-control: $got"
  fi
  # Never a device or a FIFO: a stand-in kestrova-cli notes each run that is not --help.
  mkdir -p "$scratch/stand-in"
  cat >"$scratch/stand-in/kestrova-cli" <<STANDIN
#!/bin/sh
case " \$* " in *" --help "*) ;; *) echo "\$*" >>"$scratch/runs" ;; esac
exec "$root/usr/bin/kestrova-cli" "\$@"
STANDIN
  chmod +x "$scratch/stand-in/kestrova-cli"
  mkfifo "$scratch/images/disk.fifo"
  devices=(disk.fifo /dev/zero)
  for device in /dev/loop0 /dev/sda /dev/vda /dev/nvme0n1; do [ -b "$device" ] && devices+=("$device"); done
  for device in "${devices[@]}"; do complete_line "$scratch/stand-in" "kestrova-cli scan $device#" >/dev/null; done
  [ ! -s "$scratch/runs" ] || fail "completion ran kestrova-cli on a device or FIFO: $(cat "$scratch/runs")"
  complete_line "$scratch/stand-in" "kestrova-cli scan disk.img#" >/dev/null
  grep -qx "partitions --json disk.img" "$scratch/runs" || fail "the stand-in kestrova-cli saw no partitions run"
else
  echo "bash-completion is not installed: the completion script was not run"
fi
echo "The packages $(basename "$cli_deb") and $(basename "$gui_deb") install and their pieces check out."
