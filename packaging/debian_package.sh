#!/usr/bin/env bash
# Builds the Debian package octave-newspaper_VERSION_ARCH.deb from the Octave
# package with Debian's own tooling for Octave add-ons (dh-octave):
#   debian_package.sh ROOT TARBALL OUTDIR
# The source tree is the unpacked tarball with packaging/debian/ added; the
# .deb, .changes and .buildinfo land in OUTDIR.
set -euo pipefail
root=$(cd "$1" && pwd)
tarball=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
outdir=$3

for tool in dpkg-buildpackage dh dh_octave_check pkg-config; do
    command -v "$tool" >/dev/null || { echo "debian_package: $tool missing (./run deb installs it)" >&2; exit 1; }
done

version=$(head -n 1 "$root/VERSION")
maintainer=$(sed -n 's/^Maintainer: //p' "$root/packaging/DESCRIPTION.in")
epoch=${SOURCE_DATE_EPOCH:-$(git -C "$root" log -1 --format=%ct 2>/dev/null || date +%s)}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tar -xzf "$tarball" -C "$work"
src=$work/octave-newspaper-$version
mv "$work/newspaper-$version" "$src"
cp -r "$root/packaging/debian" "$src/debian"
sed -i "s|@MAINTAINER@|$maintainer|" "$src/debian/control" "$src/debian/copyright"
cat >"$src/debian/changelog" <<CHANGES
octave-newspaper ($version) unstable; urgency=medium

  * Version $version of the newspaper-market plug-ins.

 -- $maintainer  $(date -u -R -d "@$epoch")
CHANGES

# Unsigned, binary only; the build log goes with the results.
mkdir -p "$outdir"
outdir=$(cd "$outdir" && pwd)
if ! (cd "$src" && SOURCE_DATE_EPOCH=$epoch DEB_BUILD_OPTIONS="noautodbgsym ${DEB_BUILD_OPTIONS:-}" \
    dpkg-buildpackage -us -uc -b) >"$outdir/build.log" 2>&1; then
    tail -n 60 "$outdir/build.log" >&2
    echo "debian_package: the build failed (log: $outdir/build.log)" >&2
    exit 1
fi
for f in "$work"/*.deb "$work"/*.changes "$work"/*.buildinfo; do
    cp "$f" "$outdir/"
done
ls "$outdir"/*.deb
