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
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT
listening() { awk 'NR > 1 && $4 == "0A" { print $2 }' /proc/net/tcp /proc/net/tcp6 | grep -qi ":$1\$"; }
for _ in $(seq 600); do listening 30D5 && listening 30D6 && break; sleep 0.1; done
# A folder of its own: no stray .m file may shadow a function the recipe calls.
cd "$work"
"$octave" --no-gui --norc --quiet --no-history --path "$plugins" --path "$examples" "$examples/$recipe.m"
