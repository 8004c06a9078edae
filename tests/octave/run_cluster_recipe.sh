#!/bin/bash
# A cluster recipe over loopback: one octave-pserver on this machine (it
# refuses to run as root: run as nobody there), examples/RECIPE.m (default
# batch_cluster) against it, then the server is stopped by its own process id.
set -euo pipefail
octave=$1; plugins=$2; examples=$3; recipe=${4:-batch_cluster}
server=/usr/libexec/octave-pserver
pidfile=/tmp/.octave-$(hostname).pid
if [ "$(id -u)" -eq 0 ]; then
    runuser -u nobody -- "$server" --octave-binary="$(command -v octave-cli)" --no-auth
else
    "$server" --octave-binary="$(command -v octave-cli)" --no-auth
fi
# Waits bound a hang only: a busy machine may take many times as long to start
# the server. It listens on 12501 and 12502 (30D5 and 30D6 in /proc/net/tcp).
for _ in $(seq 600); do [ -s "$pidfile" ] && break; sleep 0.1; done
pid=$(cat "$pidfile")
work=$(mktemp -d)
# The server works in the client's folder where it can enter it, else in
# /tmp, where any stray .m file would shadow a function the recipe calls:
# let the server's user in.
chmod 755 "$work"
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT
listening() { awk 'NR > 1 && $4 == "0A" { print $2 }' /proc/net/tcp /proc/net/tcp6 | grep -qi ":$1\$"; }
for _ in $(seq 600); do listening 30D5 && listening 30D6 && break; sleep 0.1; done
# A folder of its own: no stray .m file may shadow a function the recipe calls.
cd "$work"
"$octave" --no-gui --norc --quiet --no-history --path "$plugins" --path "$examples" "$examples/$recipe.m" \
    | tee "$work/output.txt"
# Where README.md shows the recipe's output, its lines appear in what the
# recipe printed, in that order ("..." stands for lines left out; blank lines
# and trailing blanks do not count), as tests/octave/test_readme.m checks the
# other examples.
readme=$(dirname "$examples")/README.md
header="The output of \`examples/$recipe.m\`:"
if grep -qxF "$header" "$readme"; then
    awk -v header="$header" -v recipe="$recipe" '
        FNR == NR {
            sub(/[ \t]+$/, "")
            if (state == 0 && $0 == header) state = 1
            else if (state == 1 && $0 == "```") state = 2
            else if (state == 2 && $0 == "```") state = 3
            else if (state == 2 && $0 != "" && $0 != "...") want[++n] = $0
            next
        }
        { sub(/[ \t]+$/, ""); if (k < n && $0 == want[k + 1]) k++ }
        END {
            if (n == 0) { print "README.md: no excerpt of " recipe; exit 1 }
            if (k < n) { print "README.md: " recipe " no longer prints \"" want[k + 1] "\""; exit 1 }
            print "README.md: the " n " lines of its excerpt of " recipe " checked"
        }' "$readme" "$work/output.txt"
fi
