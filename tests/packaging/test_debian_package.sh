#!/usr/bin/env bash
# The Debian package built from the Octave package: its control fields
# (libcminpack1 among the dependencies), its files (every plug-in of the
# build with its help file, every file of toolbox/ and of the examples), lintian without errors,
# and its unpacked files in Octave (the demo market equal to the build's
# results, help and lookfor).
#   test_debian_package.sh ROOT TARBALL MANIFEST BUILD_OCTAVE_DIR WORK
# Exits 77 (skipped) without Debian's packaging tools: ./run test installs them.
set -euo pipefail
root=$1 tarball=$2 manifest=$3 build_octave=$4 work=$5

for tool in dpkg-buildpackage dh_octave_check lintian; do
    command -v "$tool" >/dev/null || { echo "skipped: $tool missing"; exit 77; }
done
rm -rf "$work"
mkdir -p "$work"
version=$(head -n 1 "$root/VERSION")
arch=$(dpkg --print-architecture)
deb=$work/out/octave-newspaper_${version}_$arch.deb

start=$(date +%s.%N)
bash "$root/packaging/debian_package.sh" "$root" "$tarball" "$work/out" >/dev/null
awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN { printf "Debian package built in %.1f s\n", e - s }'
[ -f "$deb" ] || { echo "no $deb"; ls "$work/out"; exit 1; }

fail() { echo "FAILED: $*"; exit 1; }
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = octave-newspaper ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version), VERSION $version"
depends=$(field Depends)
for dep in libcminpack1 octave-abi- 'octave (>= '; do
    [[ "$depends" == *"$dep"* ]] || fail "Depends lacks $dep: $depends"
done

contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
multiarch=$(dpkg-architecture -q DEB_HOST_MULTIARCH)
packages=./usr/lib/$multiarch/octave/packages/newspaper-$version
share=./usr/share/octave/packages/newspaper-$version
has() { grep -qx -- "$1" <<<"$contents" || fail "the package lacks $1"; }
# A private plug-in (one the toolbox's functions alone call) and the files of
# toolbox/private/ are in private/ beside the functions.
while read -r kind name place _; do
    [ "$kind" = plugin ] || continue
    sub=""
    [ "$place" = private ] && sub=private/
    mex=$(grep -E "^$packages/[^/]+/$sub$name\.mex\$" <<<"$contents") || fail "no $sub$name.mex"
    has "$(dirname "$mex")/$name.m"
done <"$manifest"
for f in "$root"/toolbox/*.m "$root"/examples/*.m "$root"/toolbox/private/*.m; do
    sub=""
    [[ "$f" == */private/* ]] && sub=private/
    grep -qE "^($share|$packages/[^/]+)/$sub$(basename "$f")\$" <<<"$contents" || fail "no $sub$(basename "$f")"
done
for f in packinfo/DESCRIPTION packinfo/INDEX packinfo/NEWS; do has "$share/$f"; done
# The lookfor index is beside the help texts, in the MEX files' folder.
grep -qE "^$packages/[^/]+/doc-cache\$" <<<"$contents" || fail "no doc-cache beside the MEX files"
has ./usr/share/doc/octave-newspaper/copyright
has ./usr/share/doc/octave-newspaper/changelog.gz
echo "control fields and files checked: $(wc -l <<<"$contents") entries"

# lintian: no errors; warnings and notes are listed.
lintian_out=$(lintian --info "$work"/out/*.changes 2>&1 | grep -v 'running with root privileges' || true)
echo "lintian: $(grep -c '^E:' <<<"$lintian_out" || true) errors, $(grep -c '^W:' <<<"$lintian_out" || true) warnings"
grep -E '^[EWI]:' <<<"$lintian_out" || true
! grep -q '^E:' <<<"$lintian_out" || fail "lintian errors"

# The package's files as Octave sees them after apt install.
dpkg-deb -x "$deb" "$work/root"
mexdir=$(dirname "$(find "$work/root/${packages#./}" -name '*.mex' | head -n 1)")
NEWSPAPER_INSTALLED="$mexdir:$work/root/${share#./}" NEWSPAPER_MANIFEST=$manifest \
    octave-cli --no-gui --norc --quiet --no-window-system --no-history \
    --path "$build_octave" --path "$root/tests/octave" --eval test_installed
rm -rf "$work"
