#!/usr/bin/env bash
# Renders the bundle icons from app-icon.svg: 32x32.png (also the window icon),
# 128x128.png, 128x128@2x.png, icon.icns and icon.ico. The results are committed;
# run this again after changing the drawing. Needs rsvg-convert (librsvg2-bin).
set -euo pipefail
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

render() { # size output
  rsvg-convert --width "$1" --height "$1" --format png app-icon.svg --output "$2"
}

render 32 32x32.png
render 128 128x128.png
render 256 128x128@2x.png
for size in 16 24 32 48 64 128 256 512 1024; do render "$size" "$tmp/$size.png"; done

python3 - "$tmp" <<'PY'
import struct, sys
tmp = sys.argv[1]
read = lambda size: open(f"{tmp}/{size}.png", "rb").read()

# Apple icon image: "icns" header, then typed PNG entries (ic07 128, ic08 256,
# ic09 512, ic10 1024, the last being the 512@2x slot).
entries = b"".join(kind + struct.pack(">I", 8 + len(data)) + data
                   for kind, data in ((b"ic07", read(128)), (b"ic08", read(256)),
                                      (b"ic09", read(512)), (b"ic10", read(1024))))
open("icon.icns", "wb").write(b"icns" + struct.pack(">I", 8 + len(entries)) + entries)

# Windows icon: ICONDIR, one 16-byte ICONDIRENTRY per image, PNG payloads.
sizes = [16, 24, 32, 48, 64, 256]
images = [read(s) for s in sizes]
offset = 6 + 16 * len(sizes)
directory = struct.pack("<HHH", 0, 1, len(sizes))
for size, data in zip(sizes, images):
    edge = 0 if size == 256 else size
    directory += struct.pack("<BBBBHHII", edge, edge, 0, 0, 1, 32, len(data), offset)
    offset += len(data)
open("icon.ico", "wb").write(directory + b"".join(images))
PY
echo "icons rendered in $(pwd)"
