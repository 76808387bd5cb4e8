#!/usr/bin/env bash
# Renders favicon.ico, the icon of the sign-in result pages, from app-icon.svg:
# six PNG images with 8-bit RGBA colour, stored in the order 32, 16, 24, 48, 64
# and 256 pixels. The result is committed and embedded by the bridge's build;
# run this again after changing the drawing. Needs rsvg-convert (librsvg2-bin)
# or ImageMagick's convert, and python3.
set -euo pipefail
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

sizes=(32 16 24 48 64 256)

render() { # size output
  if command -v rsvg-convert >/dev/null; then
    rsvg-convert --width "$1" --height "$1" --format png app-icon.svg --output "$2"
  else
    convert -background none -density 384 app-icon.svg -resize "${1}x${1}" \
      -define png:color-type=6 -define png:bit-depth=8 "$2"
  fi
}

for size in "${sizes[@]}"; do render "$size" "$tmp/$size.png"; done

python3 - "$tmp" "${sizes[@]}" <<'PY'
import struct, sys

tmp, sizes = sys.argv[1], [int(s) for s in sys.argv[2:]]
images = []
for size in sizes:
    data = open(f"{tmp}/{size}.png", "rb").read()
    # IHDR: width, height, bit depth, colour type; the page icon must be
    # 8-bit RGBA (colour type 6) at exactly the size asked for.
    width, height, depth, colour = struct.unpack(">IIBB", data[16:26])
    if (width, height, depth, colour) != (size, size, 8, 6):
        sys.exit(f"render-favicon: {size}px image is {width}x{height}, depth {depth}, colour type {colour}")
    images.append(data)

# ICONDIR (reserved 0, type 1 = icon, image count), then one 16-byte
# ICONDIRENTRY per image: width and height (0 means 256), palette size,
# reserved, colour planes, bits per pixel, byte length and file offset.
offset = 6 + 16 * len(images)
directory = struct.pack("<HHH", 0, 1, len(images))
for size, data in zip(sizes, images):
    edge = 0 if size == 256 else size
    directory += struct.pack("<BBBBHHII", edge, edge, 0, 0, 1, 32, len(data), offset)
    offset += len(data)
open("favicon.ico", "wb").write(directory + b"".join(images))
print("favicon.ico:", offset, "bytes;", ", ".join(f"{s}px {len(d)}" for s, d in zip(sizes, images)))
PY
