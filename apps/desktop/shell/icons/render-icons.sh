#!/usr/bin/env bash
# Renders every icon of the app from app-icon.svg (a white figure seated at a
# desk with a laptop, on a dark navy rounded square with a soft blue glow):
#   32x32.png (also the window icon), 128x128.png, 128x128@2x.png,
#   icon.icns, icon.ico               the bundle icons
#   favicon.ico                       the sign-in result pages' icon: six 8-bit
#                                     RGBA PNG images, 32, 16, 24, 48, 64, 256 px
# The results are committed; run this again after changing the drawing.
# Needs rsvg-convert (librsvg2-bin) and python3.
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

def png(size):
    data = open(f"{tmp}/{size}.png", "rb").read()
    # IHDR: width, height, bit depth, colour type; every image must be 8-bit
    # RGBA (colour type 6) at exactly the size asked for.
    width, height, depth, colour = struct.unpack(">IIBB", data[16:26])
    if (width, height, depth, colour) != (size, size, 8, 6):
        sys.exit(f"render-icons: {size}px image is {width}x{height}, depth {depth}, colour type {colour}")
    return data

def write_ico(name, sizes):
    # ICONDIR (reserved 0, type 1 = icon, image count), then one 16-byte
    # ICONDIRENTRY per image: width and height (0 means 256), palette size,
    # reserved, colour planes, bits per pixel, byte length and file offset.
    images = [png(s) for s in sizes]
    offset = 6 + 16 * len(images)
    directory = struct.pack("<HHH", 0, 1, len(images))
    for size, data in zip(sizes, images):
        edge = 0 if size == 256 else size
        directory += struct.pack("<BBBBHHII", edge, edge, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    open(name, "wb").write(directory + b"".join(images))
    print(f"{name}: {offset} bytes;", ", ".join(f"{s}px {len(d)}" for s, d in zip(sizes, images)))

# Apple icon image: "icns" header, then typed PNG entries (ic07 128, ic08 256,
# ic09 512, ic10 1024).
entries = b"".join(kind + struct.pack(">I", 8 + len(data)) + data
                   for kind, data in ((b"ic07", png(128)), (b"ic08", png(256)),
                                      (b"ic09", png(512)), (b"ic10", png(1024))))
open("icon.icns", "wb").write(b"icns" + struct.pack(">I", 8 + len(entries)) + entries)

write_ico("icon.ico", [16, 24, 32, 48, 64, 256])
write_ico("favicon.ico", [32, 16, 24, 48, 64, 256])
PY
