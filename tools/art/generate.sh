#!/usr/bin/env bash
# Renders the launcher page's pictures and the application icons from the sources in this folder:
#   mark.svg    -> desktop-ui/mark.png (96 px), assets/desktop/icon.png (256 px), icon.ico, icon.icns
#   facade.mjs  -> desktop-ui/facade.webp (748 x 935, lossy VP8 without alpha; drawn at 1122 x 1402)
# Needs rsvg-convert (librsvg2-bin), cwebp (webp), icotool (icoutils), png2icns (icnsutils), node.
# The output is byte-for-byte the same on every run with the same tool versions.
# Usage: generate.sh [ROOT]   writes ROOT/desktop-ui and ROOT/assets/desktop (default: this repository)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=${1:-$(cd "$here/../.." && pwd)}
ui=$root/desktop-ui
icons=$root/assets/desktop
mkdir -p "$ui" "$icons"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

render() { # svg size out.png
    rsvg-convert --width "$2" --height "$2" --format png "$1" --output "$3"
}

render "$here/mark.svg" 96 "$ui/mark.png"
render "$here/mark.svg" 256 "$icons/icon.png"

# Windows icon: one 256 x 256 32-bit image, stored as PNG.
icotool --create --raw="$icons/icon.png" --output "$icons/icon.ico"

# macOS icon set: 16, 32, 48, 128 and 256 px renderings of the mark.
for size in 16 32 48 128; do
    render "$here/mark.svg" "$size" "$work/icon-$size.png"
done
png2icns "$work/icon.icns" "$work"/icon-{16,32,48,128}.png "$icons/icon.png" >/dev/null
cp "$work/icon.icns" "$icons/icon.icns"

# Facade: opaque render on white, then lossy WebP with the alpha channel dropped. Rendered at two
# thirds of its drawing size: the page shows it covering a column 44% of the window wide, 496 x 620
# in the 940 x 620 window it opens at, and the engine decodes it whole, so a larger file only costs
# memory there. This size still covers, without scaling up, the narrow layout's band (up to 740
# wide) and windows up to 1700 x 935; larger windows and double-density screens see it
# scaled up behind the panel's gradient.
node "$here/facade.mjs" >"$work/facade.svg"
rsvg-convert --width 748 --height 935 --background-color white --format png "$work/facade.svg" \
    --output "$work/facade.png"
cwebp -quiet -q 80 -m 6 -noalpha -metadata none "$work/facade.png" -o "$ui/facade.webp"
