#!/usr/bin/env bash
# Runs a command under a private X server (Xvfb) and a private D-Bus session bus, with a throwaway
# home folder. Listing the tests of a GoogleTest binary needs neither and runs directly.
# Everything the command starts ends with it, also when it is killed: the wrapper runs under
# run-contained, which ends whatever is left below it (the stand-in server detaches itself).
set -uo pipefail

for arg in "$@"; do
  [ "$arg" = "--gtest_list_tests" ] && exec "$@"
done

if [ -z "${VELUN_RUN_XVFB_CONTAINED:-}" ]; then
  export VELUN_RUN_XVFB_CONTAINED=1
  exec "$(dirname "$0")/../../support/run-contained" "$0" "$@"
fi
unset VELUN_RUN_XVFB_CONTAINED

work=$(mktemp -d)
cleanup() {
  [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache"
export XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/run"
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

# -displayfd picks a free display atomically, so that several runs may share the machine.
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 1 200); do
  [ -s "$work/display" ] && break
  sleep 0.05
done
if [ ! -s "$work/display" ]; then
  echo "run-xvfb: Xvfb did not start" >&2
  cat "$work/xvfb.log" >&2
  exit 1
fi
export DISPLAY=":$(tr -d '[:space:]' < "$work/display")"
export NO_AT_BRIDGE=1

dbus-run-session -- "$@"
