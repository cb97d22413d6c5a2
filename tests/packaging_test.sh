#!/usr/bin/env bash
# Makes the Debian package from a finished build, unpacks it into a scratch root with dpkg -x
# and checks what a user installs: both programs, the installed kestrova-cli runs, the desktop
# entry and the AppStream metainfo validate, the man page and the bash completion work, and
# the package declares the shared libraries it links.
set -euo pipefail
build=$1
version=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log" >&2; fail "cpack -G DEB failed"; }
deb=$(find "$scratch/out" -maxdepth 1 -name "kestrova_${version}_*.deb" | head -n 1)
[ -n "$deb" ] || fail "no kestrova_${version}_*.deb in $scratch/out"

depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for library in libc6 libstdc++6 libqt6widgets6 libqt6svg6; do
  grep -q "$library" <<<"$depends" || fail "the package does not depend on $library"
done

root=$scratch/root
dpkg-deb -x "$deb" "$root"
for file in usr/bin/kestrova usr/bin/kestrova-cli \
  usr/share/applications/org.kestrova.FileRecovery.desktop \
  usr/share/metainfo/org.kestrova.FileRecovery.metainfo.xml \
  usr/share/icons/hicolor/scalable/apps/kestrova.svg \
  usr/share/man/man1/kestrova-cli.1.gz \
  usr/share/bash-completion/completions/kestrova-cli; do
  [ -f "$root/$file" ] || fail "the package lacks /$file"
done

"$root/usr/bin/kestrova-cli" --help >"$scratch/help.txt" || fail "the installed kestrova-cli --help failed"
grep -q "restore" "$scratch/help.txt" || fail "kestrova-cli --help does not name its subcommands"

appstreamcli validate --no-net "$root/usr/share/metainfo/org.kestrova.FileRecovery.metainfo.xml" ||
  fail "the metainfo does not validate"
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$root/usr/share/applications/org.kestrova.FileRecovery.desktop" ||
    fail "the desktop entry does not validate"
fi
# "Open with" from a file manager: the entry takes the file and names the raw-disk-image types.
desktop=$root/usr/share/applications/org.kestrova.FileRecovery.desktop
grep -qx 'Exec=kestrova %f' "$desktop" || fail "the desktop entry does not pass the file (%f) to kestrova"
grep -q '^MimeType=.*application/x-raw-disk-image;' "$desktop" ||
  fail "the desktop entry does not declare application/x-raw-disk-image"

man_page=$(zcat "$root/usr/share/man/man1/kestrova-cli.1.gz")
grep -q '^\.TH KESTROVA-CLI "1"' <<<"$man_page" || fail "the man page has no title line"
grep -q '^\.SH SUBCOMMANDS' <<<"$man_page" || fail "the man page lacks its SUBCOMMANDS section"

# Completes a command line as bash would at its end: prints the candidates.
complete_line() {
  bash -c '
    source /usr/share/bash-completion/bash_completion
    source "$1"
    COMP_LINE=$2
    read -r -a COMP_WORDS <<<"$COMP_LINE"
    [[ $COMP_LINE == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_POINT=${#COMP_LINE}
    _kestrova_cli kestrova-cli
    echo "${COMPREPLY[*]}"' _ "$root/usr/share/bash-completion/completions/kestrova-cli" "$1"
}
if [ -f /usr/share/bash-completion/bash_completion ]; then
  [ "$(complete_line "kestrova-cli sc")" = scan ] || fail "'kestrova-cli sc' does not complete to scan"
  [ "$(complete_line "kestrova-cli image cr")" = create ] || fail "'image cr' does not complete to create"
  [ "$(complete_line "kestrova-cli scan --js")" = --json ] || fail "'scan --js' does not complete to --json"
else
  echo "bash-completion is not installed: the completion script was not run"
fi
echo "The package $(basename "$deb") installs and its pieces check out."
