#!/usr/bin/env bash
# Applies each mutation of tests/mutants/mutations.tsv in turn to a scratch copy
# of the sources, builds it and runs the fast tests; a mutation
# that every test survives is listed. A line of the list is
#   file <TAB> text <TAB> replacement <TAB> note
# where text must occur exactly once in file (\t and \n are not used; the
# replacement may be empty, which drops the text). A note starting with
# "equivalent:" says why the mutation cannot change any result; such lines are
# applied and must survive. Lines starting with # are comments. The tests are
# every CTest test but valgrind's, build_mex's and the packages' (slow, and
# they test no unit).
#   usage: tests/mutants/mutate.sh [JOBS] [FILTER]   (FILTER: a regex on the file)
set -euo pipefail
cd "$(dirname "$0")/../.."
jobs=${1:-$(nproc)}
filter=${2:-.}
list=tests/mutants/mutations.tsv
scratch=build-mutants
mkdir -p "$scratch/src"
# A copy of the tracked and new sources, without build trees.
git ls-files -co --exclude-standard -z | tar --null -T - -cf - | tar -xf - -C "$scratch/src"
cmake -S "$scratch/src" -B "$scratch/build" -DCMAKE_BUILD_TYPE=Release -DNEWSPAPER_BENCH=OFF >/dev/null
tests=(-LE 'valgrind|package' -E build_mex)
echo "baseline build and tests"
cmake --build "$scratch/build" -j "$jobs" >"$scratch/build.log" 2>&1 || { cat "$scratch/build.log"; exit 1; }
ctest --test-dir "$scratch/build" -j "$jobs" "${tests[@]}" >"$scratch/test.log" 2>&1 || { tail -30 "$scratch/test.log"; exit 1; }

survivors=() stale=() stillborn=() killed=0 equivalent=0
tab=$'\t'
while IFS= read -r line || [ -n "$line" ]; do
    [ -z "$line" ] || [[ $line == \#* ]] && continue
    # Split on single tabs: an empty replacement is a field of its own.
    file=${line%%"$tab"*} rest=${line#*"$tab"}
    text=${rest%%"$tab"*} rest=${rest#*"$tab"}
    replacement=${rest%%"$tab"*} note=${rest#*"$tab"}
    [[ $file =~ $filter ]] || continue
    target="$scratch/src/$file"
    label="$file: ${text:0:60} -> ${replacement:0:40}"
    if [ ! -f "$target" ]; then stale+=("$label (no such file)"); continue; fi
    cp "$target" "$target.orig"
    count=$(FROM="$text" perl -0777 -ne 'my $n = () = /\Q$ENV{FROM}\E/g; print $n' "$target")
    if [ "$count" != 1 ]; then
        stale+=("$label (found $count times)")
        mv "$target.orig" "$target"
        continue
    fi
    FROM="$text" TO="$replacement" perl -0777 -pi -e 's/\Q$ENV{FROM}\E/$ENV{TO}/' "$target"
    if ! cmake --build "$scratch/build" -j "$jobs" >"$scratch/mutant.log" 2>&1; then
        stillborn+=("$label")
    elif ctest --test-dir "$scratch/build" -j "$jobs" "${tests[@]}" --stop-on-failure >/dev/null 2>&1; then
        if [[ ${note:-} == equivalent:* ]]; then
            equivalent=$((equivalent + 1))
        else
            survivors+=("$label")
        fi
    else
        if [[ ${note:-} == equivalent:* ]]; then
            survivors+=("$label (listed as equivalent, but a test fails)")
        else
            killed=$((killed + 1))
        fi
    fi
    mv "$target.orig" "$target"
    touch "$target"
done <"$list"
cmake --build "$scratch/build" -j "$jobs" >/dev/null 2>&1 || true

echo "killed: $killed, equivalent (survive as they must): $equivalent"
for s in "${stillborn[@]}"; do echo "does not compile: $s"; done
for s in "${stale[@]}"; do echo "stale: $s"; done
for s in "${survivors[@]}"; do echo "SURVIVED: $s"; done
[ ${#survivors[@]} -eq 0 ] && [ ${#stale[@]} -eq 0 ] && [ ${#stillborn[@]} -eq 0 ]
