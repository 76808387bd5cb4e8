#!/usr/bin/env bash
# Runs a command inside a private D-Bus session that has its own
# gnome-keyring Secret Service, with the default ("login") collection created
# and unlocked, so storing a secret never waits on an unlock prompt.
#
#   scripts/with-keyring.sh CMD [ARGS...]
#
# Exits with CMD's status. CMD sees ORVANE_PRIVATE_KEYRING=1, the keyring's
# password in ORVANE_TEST_KEYRING_PASSWORD, the private
# bus in DBUS_SESSION_BUS_ADDRESS, and HOME and the XDG directories in a
# temporary directory for its lifetime, so the user's own keyring
# and settings are never touched, and everything is removed afterwards.
# Works without a display and as root.
set -euo pipefail

if (($# == 0)); then
  echo "usage: $0 CMD [ARGS...]" >&2
  exit 2
fi

# The private keyring's password (ORVANE_TEST_KEYRING_PASSWORD, default
# orvane-test): with an empty one gnome-keyring does not create the login
# collection, and the first store would ask for one through a prompt.
readonly keyring_password=${ORVANE_TEST_KEYRING_PASSWORD:-orvane-test}

if [[ ${ORVANE_KEYRING_STAGE:-} != in-session ]]; then
  root=$(mktemp -d "${TMPDIR:-/tmp}/orvane-keyring.XXXXXX")
  trap 'rm -rf "$root"' EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  mkdir -m 700 "$root/home" "$root/runtime"
  status=0
  ORVANE_KEYRING_STAGE=in-session ORVANE_KEYRING_ROOT="$root" \
    HOME="$root/home" \
    XDG_DATA_HOME="$root/home/.local/share" \
    XDG_CONFIG_HOME="$root/home/.config" \
    XDG_CACHE_HOME="$root/home/.cache" \
    XDG_STATE_HOME="$root/home/.local/state" \
    XDG_RUNTIME_DIR="$root/runtime" \
    dbus-run-session -- "$0" "$@" || status=$?
  exit "$status"
fi

# Inside the private session from here on.
unset ORVANE_KEYRING_STAGE
root=$ORVANE_KEYRING_ROOT
unset ORVANE_KEYRING_ROOT

bus_call() {
  dbus-send --session --print-reply=literal "$@"
}

die() {
  echo "with-keyring: $*" >&2
  [[ -s $root/keyring.log ]] && sed 's/^/with-keyring:   /' "$root/keyring.log" >&2
  exit 1
}

printf %s "$keyring_password" |
  gnome-keyring-daemon --unlock --components=secrets >"$root/keyring.env" 2>"$root/keyring.log" ||
  die "gnome-keyring-daemon --unlock failed"
gnome-keyring-daemon --start --components=secrets >>"$root/keyring.env" 2>>"$root/keyring.log" ||
  die "gnome-keyring-daemon --start failed"

daemon_pid=$(bus_call --dest=org.freedesktop.DBus /org/freedesktop/DBus \
  org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets |
  awk '{print $2}') || die "no Secret Service on the private bus"

stop_daemon() {
  kill "$daemon_pid" 2>/dev/null || return 0
  for _ in $(seq 50); do
    kill -0 "$daemon_pid" 2>/dev/null || return 0
    sleep 0.1
  done
}
trap stop_daemon EXIT

# The default alias must name an unlocked collection; otherwise the first
# store would hang on, or fail through, an unlock prompt.
default_collection=$(bus_call --dest=org.freedesktop.secrets /org/freedesktop/secrets \
  org.freedesktop.Secret.Service.ReadAlias string:default | awk '{print $1}')
[[ -n $default_collection && $default_collection != / ]] ||
  die "the keyring has no default collection"
locked=$(bus_call --dest=org.freedesktop.secrets "$default_collection" \
  org.freedesktop.DBus.Properties.Get string:org.freedesktop.Secret.Collection string:Locked |
  awk '{print $3}')
[[ $locked == false ]] || die "the default collection $default_collection is locked"

# Lets tests that write to the keyring refuse to run anywhere else; tests that
# lock the collection unlock it again with its password.
export ORVANE_PRIVATE_KEYRING=1
export ORVANE_TEST_KEYRING_PASSWORD=$keyring_password
status=0
"$@" || status=$?
exit "$status"
