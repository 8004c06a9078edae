#!/usr/bin/env bash
# Makes the Octave package newspaper-VERSION.tar.gz:
#   octave_package.sh ROOT MANIFEST OUTDIR
# ROOT is the project root, MANIFEST the build's list of plug-ins and their
# sources (build/package/plugins.txt), OUTDIR where the tarball goes. The
# package holds DESCRIPTION, INDEX, COPYING, NEWS, inst/ (every file of
# toolbox/ and the examples; inst/private/ the files of toolbox/private/),
# post_install.m (which puts the private engines into private/ beside their
# callers) and src/ (the sources of every plug-in with the project headers
# they include, and a Makefile that builds each MEX file with mkoctfile).
set -euo pipefail
root=$(cd "$1" && pwd)
manifest=$2
outdir=$3

version=$(head -n 1 "$root/VERSION")
name=newspaper-$version
# Reproducible: the date and file times of the last commit when there is one.
epoch=${SOURCE_DATE_EPOCH:-$(git -C "$root" log -1 --format=%ct 2>/dev/null || date +%s)}
date=$(date -u -d "@$epoch" +%Y-%m-%d)

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
pkg=$stage/$name
mkdir -p "$pkg/inst/private" "$pkg/src"

sed -e "s/@VERSION@/$version/" -e "s/@DATE@/$date/" "$root/packaging/DESCRIPTION.in" >"$pkg/DESCRIPTION"
cp "$root/COPYING" "$pkg/COPYING"
cp "$root/toolbox/"*.m "$root/examples/"*.m "$pkg/inst/"
cp "$root/toolbox/private/"*.m "$pkg/inst/private/"
cp "$root/packaging/post_install.m" "$pkg/post_install.m"

# Plug-ins, their sources and the export list, from the manifest.
plugins=()
exports=""
declare -A plugin_sources plugin_cminpack plugin_place
while read -r kind first second third rest; do
    case "$kind" in
    exports) exports=$first ;;
    plugin)
        plugins+=("$first")
        plugin_place[$first]=$second
        plugin_cminpack[$first]=$third
        plugin_sources[$first]=$rest
        ;;
    esac
done <"$manifest"
[ ${#plugins[@]} -gt 0 ] || { echo "octave_package: no plug-ins in $manifest" >&2; exit 1; }

# First lines of the help texts, for INDEX and NEWS. The index lists what a
# user calls: the public plug-ins, the functions and the examples, not what
# is in private/.
h1() { sed -n '/^[[:space:]]*%/{s/^[[:space:]]*%*[[:space:]]*//;p;q}' "$1"; }
is_plugin() { local p; for p in "${plugins[@]}"; do [ "$p" = "$1" ] && return 0; done; return 1; }

{
    echo "newspaper >> Newspaper market"
    echo "Market plug-ins"
    for p in "${plugins[@]}"; do [ "${plugin_place[$p]}" = private ] || echo " $p"; done
    echo "Functions"
    for f in "$root/toolbox/"*.m; do
        n=$(basename "$f" .m)
        is_plugin "$n" || echo " $n"
    done
    echo "Examples"
    for f in "$root/examples/"*.m; do echo " $(basename "$f" .m)"; done
} >"$pkg/INDEX"

{
    echo "Summary of changes in newspaper $version:"
    echo
    echo " ** The functions of this version:"
    echo
    for f in "$root/toolbox/"*.m; do echo "    $(h1 "$f")"; done
    echo
    echo " ** The examples:"
    echo
    for f in "$root/examples/"*.m; do echo "    $(h1 "$f")"; done
} >"$pkg/NEWS"

# Every source of every plug-in, and the project headers they include (as
# the compiler finds them), in the project's own layout.
all_sources=$(for p in "${plugins[@]}"; do echo ${plugin_sources[$p]}; done | tr ' ' '\n' | sort -u)
cxx=$(mkoctfile -p CXX)
include_flags="-I. $(pkg-config --cflags cminpack) $(mkoctfile -p INCFLAGS)"
files=$( (cd "$root" && for s in $all_sources; do
    echo "$s"
    # shellcheck disable=SC2086
    $cxx -std=c++20 -MM $include_flags "$s" | sed -e 's/^[^:]*://' -e 's/\\$//' | tr ' ' '\n'
done; echo "$exports") | grep -v '^$' | grep -v '^/' | sort -u)
for f in $files; do
    case "$f" in
    standin/*) echo "octave_package: $f of the stand-in host would be packaged" >&2; exit 1 ;;
    esac
    mkdir -p "$pkg/src/$(dirname "$f")"
    cp "$root/$f" "$pkg/src/$f"
done

# src/Makefile: the fixed rules, then one rule per plug-in.
objects() { local s; for s in $1; do echo -n " ${s%.*}.o"; done; }
{
    sed -e "s|@EXPORTS@|$exports|" -e "s|@PLUGINS@|${plugins[*]}|" -e "s|@OBJECTS@|$(objects "$all_sources")|" \
        "$root/packaging/Makefile.in"
    any_cminpack=""
    for p in "${plugins[@]}"; do
        echo
        echo "$p.mex:$(objects "${plugin_sources[$p]}")"
        if [ "${plugin_cminpack[$p]}" = cminpack ]; then
            any_cminpack=yes
            printf '\t$(MKOCTFILE) --mex -o $@ $^ $(EXPORTS) $(CMINPACK_LIBS) $(LAPACK_LIBS)\n'
        else
            printf '\t$(MKOCTFILE) --mex -o $@ $^ $(EXPORTS) $(LAPACK_LIBS)\n'
        fi
    done
    if [ -n "$any_cminpack" ]; then
        echo
        echo '$(OBJECTS): | cminpack-found'
    fi
} >"$pkg/src/Makefile"

mkdir -p "$outdir"
tarball=$(cd "$outdir" && pwd)/$name.tar.gz
tar -C "$stage" --sort=name --owner=0 --group=0 --numeric-owner --mtime="@$epoch" -cf - "$name" |
    gzip -n -9 >"$tarball"
echo "$tarball"
