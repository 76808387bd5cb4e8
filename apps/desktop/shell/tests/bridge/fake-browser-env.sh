# Sourced, not run: `source fake-browser-env.sh`. Makes a scripted program the
# default web browser of this shell the freedesktop way, so that xdg-open (and
# so the app's browser launcher) hands every http and https URL to it instead
# of a real browser.
#
# It creates, under a new temporary directory (kept in FAKE_BROWSER_DIR):
#   data/applications/test-browser.desktop  Exec=<dir>/test-browser %u, the
#                                           handler of x-scheme-handler/http(s)
#   config/mimeapps.list                    [Default Applications] naming it
#   test-browser                            the "browser" itself
# and exports XDG_DATA_HOME, XDG_CONFIG_HOME, XDG_CURRENT_DESKTOP=X-Generic
# (xdg-open's generic path, which asks xdg-mime for the scheme handler),
# DISPLAY (xdg-open consults the handlers only when there is a display; kept
# when already set) and unsets BROWSER.
#
# The browser appends each URL it is given, one per line, to FAKE_BROWSER_LOG
# (default: $FAKE_BROWSER_DIR/opened.log, exported). When FAKE_BROWSER_FOLLOW=1
# it also fetches the URL with curl in the background, following redirects
# and keeping cookies in $FAKE_BROWSER_DIR/cookies.txt, and appends the final
# response body to "$FAKE_BROWSER_LOG.pages"; in the background because the
# app waits for the opener to exit before it serves its callback port. A
# sign-in test can so follow the service's sign-in page to the app's loopback
# callback. It exits with FAKE_BROWSER_EXIT (default 0); to see a failing
# browser, set it and also BROWSER=false, or xdg-open goes on to try the
# well-known browsers. These variables are read when the browser runs, so
# they may be changed after sourcing.
#
# Remove the directory with `rm -rf "$FAKE_BROWSER_DIR"` when done.

FAKE_BROWSER_DIR=$(mktemp -d "${TMPDIR:-/tmp}/fake-browser.XXXXXX")
export FAKE_BROWSER_DIR
export FAKE_BROWSER_LOG="${FAKE_BROWSER_LOG:-$FAKE_BROWSER_DIR/opened.log}"
mkdir -p "$FAKE_BROWSER_DIR/data/applications" "$FAKE_BROWSER_DIR/config"

cat >"$FAKE_BROWSER_DIR/test-browser" <<'BROWSER'
#!/bin/sh
printf '%s\n' "$1" >>"${FAKE_BROWSER_LOG:?}"
if [ "${FAKE_BROWSER_FOLLOW:-}" = 1 ]; then
  (curl -sSL --max-time 30 --cookie-jar "${FAKE_BROWSER_DIR:?}/cookies.txt" \
     --cookie "$FAKE_BROWSER_DIR/cookies.txt" "$1" >>"$FAKE_BROWSER_LOG.pages" 2>&1 &)
fi
exit "${FAKE_BROWSER_EXIT:-0}"
BROWSER
chmod +x "$FAKE_BROWSER_DIR/test-browser"

cat >"$FAKE_BROWSER_DIR/data/applications/test-browser.desktop" <<DESKTOP
[Desktop Entry]
Type=Application
Name=Test Browser
Exec=$FAKE_BROWSER_DIR/test-browser %u
MimeType=x-scheme-handler/https;x-scheme-handler/http;
NoDisplay=true
DESKTOP

cat >"$FAKE_BROWSER_DIR/config/mimeapps.list" <<'MIMEAPPS'
[Default Applications]
x-scheme-handler/https=test-browser.desktop
x-scheme-handler/http=test-browser.desktop
MIMEAPPS

export XDG_DATA_HOME="$FAKE_BROWSER_DIR/data"
export XDG_CONFIG_HOME="$FAKE_BROWSER_DIR/config"
export XDG_CURRENT_DESKTOP=X-Generic
export DISPLAY="${DISPLAY:-:99}"
unset BROWSER
