#!/usr/bin/env bash
# Builds a signed update release of the Linux app (make release-package):
#
#   1. builds the app with the given version and the public key of the signing key;
#   2. lays out the app folder: executable, update helper, desktop entry source
#      and its installer, icons;
#   3. packs it as <out>/orvane-business-console_<version>_linux-<arch>.tar.gz;
#   4. signs the package with minisign (pre-hashed; the trusted comment carries
#      version:<version>);
#   5. writes <out>/latest.json for the linux-<arch>-app and linux-<arch> keys;
#   6. prints the public key to put in the build settings (ORVANE_UPDATE_PUBLIC_KEY).
#
# The output folder is what the update feed serves: `orvane-service --updates <out>`
# answers /desktop-updates/latest.json and the package from it.
#
# The signing key (a minisign secret key file) comes from --key FILE, or from
# ORVANE_UPDATE_SECRET_KEY_FILE, or its content from ORVANE_UPDATE_SECRET_KEY;
# a password-protected key reads its password from ORVANE_UPDATE_KEY_PASSWORD.
# Keys are never committed.
#
#   scripts/release-package.sh [--version X] [--out DIR] [--build-dir DIR] [--base-url URL]
#                              [--profile production|local] [--build-type TYPE] [--notes TEXT]
#                              [--key FILE] [--cmake-arg ARG]...
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

version=$(sed -n 's/^project(orvane VERSION \([^ ]*\) .*/\1/p' CMakeLists.txt)
out=""
build_dir=""
base_url=""
profile=production
build_type=Release
notes=""
key_file=${ORVANE_UPDATE_SECRET_KEY_FILE:-}
cmake_args=()
while (($#)); do
  case $1 in
    --version) version=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --build-dir) build_dir=$2; shift 2 ;;
    --base-url) base_url=$2; shift 2 ;;
    --profile) profile=$2; shift 2 ;;
    --build-type) build_type=$2; shift 2 ;;
    --notes) notes=$2; shift 2 ;;
    --key) key_file=$2; shift 2 ;;
    --cmake-arg) cmake_args+=("$2"); shift 2 ;;
    -h|--help) sed -n '2,27p' "$0"; exit 0 ;;
    *) echo "release-package: unknown option $1" >&2; exit 2 ;;
  esac
done
[[ $version =~ ^v?[0-9]+\.[0-9]+\.[0-9]+([-+].*)?$ ]] || { echo "release-package: $version is no semantic version" >&2; exit 2; }
version=${version#v}
out=$(realpath -m "${out:-build-release-package/$version}")
build_dir=$(realpath -m "${build_dir:-build-release-package/build}")
if [[ -z $base_url ]]; then
  case $profile in
    production) base_url="https://www.orvane.app/desktop-updates" ;;
    local) base_url="http://127.0.0.1:8787/desktop-updates" ;;
    *) echo "release-package: unknown profile $profile" >&2; exit 2 ;;
  esac
fi
base_url=${base_url%/}
case $(uname -m) in
  x86_64) arch=x86_64 ;;
  aarch64|arm64) arch=aarch64 ;;
  *) echo "release-package: no update target for $(uname -m)" >&2; exit 2 ;;
esac

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The secret key, kept in a private temporary file when it comes as text.
if [[ -z $key_file && -n ${ORVANE_UPDATE_SECRET_KEY:-} ]]; then
  key_file=$work/secret.key
  (umask 077 && printf '%s\n' "$ORVANE_UPDATE_SECRET_KEY" >"$key_file")
fi
[[ -n $key_file && -f $key_file ]] || {
  echo "release-package: no signing key (--key FILE, ORVANE_UPDATE_SECRET_KEY_FILE or ORVANE_UPDATE_SECRET_KEY)" >&2
  exit 2
}
# minisign reads a key's password from standard input when it is not a terminal.
minisign_with_password() { printf '%s\n' "${ORVANE_UPDATE_KEY_PASSWORD:-}" | minisign "$@"; }

# The public key of the signing key, in the form of the build settings.
minisign_with_password -R -s "$key_file" -p "$work/minisign.pub" >/dev/null
public_key=$(base64 -w0 "$work/minisign.pub")

# 1. The build.
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE="$build_type" -DORVANE_PROFILE="$profile" \
  -DORVANE_VERSION="$version" -DORVANE_UPDATE_PUBLIC_KEY="$public_key" -DORVANE_DEV_SERVER_URL= \
  "${cmake_args[@]+"${cmake_args[@]}"}" >"$work/configure.log" || { cat "$work/configure.log" >&2; exit 1; }
cmake --build "$build_dir" -j "${JOBS:-2}" --target orvane-desktop orvane-update-helper

# 2. The app folder.
name=orvane-business-console
folder=$work/stage/$name
shell=apps/desktop/shell
install -Dm755 "$build_dir/bin/orvane-desktop" "$folder/orvane-desktop"
install -Dm755 "$build_dir/bin/orvane-update-helper" "$folder/orvane-update-helper"
install -Dm644 "$shell/linux/com.orvane.console.desktop.desktop" "$folder/com.orvane.console.desktop.desktop"
install -Dm755 "$shell/linux/install-desktop-entry.sh" "$folder/install-desktop-entry.sh"
for icon in 32x32.png 128x128.png 128x128@2x.png app-icon.svg; do
  install -Dm644 "$shell/icons/$icon" "$folder/icons/$icon"
done

# 3. The package, with fixed owners, order and times so that a rebuild packs the same.
mkdir -p "$out"
package=${name}_${version}_linux-${arch}.tar.gz
rm -rf "${out:?}/$name"
cp -a "$folder" "$out/$name"
tar --sort=name --owner=0 --group=0 --numeric-owner --mtime=@"${SOURCE_DATE_EPOCH:-0}" \
  -C "$work/stage" -cf - "$name" | gzip -9n >"$out/$package"

# 4. The signature.
minisign_with_password -S -s "$key_file" -m "$out/$package" -x "$out/$package.minisig" \
  -t "timestamp:$(date +%s)"$'\t'"file:$package"$'\t'"version:$version" >/dev/null
signature=$(base64 -w0 "$out/$package.minisig")

# 5. The manifest.
python3 - "$out/latest.json" "$version" "$notes" "$base_url/$package" "$signature" "$arch" <<'PY'
import datetime, json, sys
path, version, notes, url, signature, arch = sys.argv[1:]
entry = {"url": url, "signature": signature}
manifest = {
    "version": version,
    "notes": notes,
    "pub_date": datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0).isoformat().replace("+00:00", "Z"),
    "platforms": {f"linux-{arch}-app": entry, f"linux-{arch}": entry},
}
with open(path, "w") as f:
    json.dump(manifest, f, indent=2)
    f.write("\n")
PY

# 6.
echo "release-package: $out/$package (version $version, signed), $out/latest.json, app folder $out/$name"
echo "ORVANE_UPDATE_PUBLIC_KEY=$public_key"
