#!/bin/bash
# The cluster recipe over loopback: one octave-pserver on this machine (it
# refuses to run as root: run as nobody there), examples/batch_cluster.m
# against it, then the server is stopped by its own process id.
set -euo pipefail
octave=$1; plugins=$2; examples=$3
server=/usr/libexec/octave-pserver
pidfile=/tmp/.octave-$(hostname).pid
if [ "$(id -u)" -eq 0 ]; then
    runuser -u nobody -- "$server" --octave-binary="$(command -v octave-cli)" --no-auth
else
    "$server" --octave-binary="$(command -v octave-cli)" --no-auth
fi
for _ in $(seq 50); do [ -s "$pidfile" ] && break; sleep 0.1; done
pid=$(cat "$pidfile")
trap 'kill "$pid" 2>/dev/null || true' EXIT
sleep 0.5
cd /tmp
"$octave" --no-gui --norc --quiet --no-history --path "$plugins" --path "$examples" "$examples/batch_cluster.m"
