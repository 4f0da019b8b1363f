#!/usr/bin/env bash
# A share page of the real server in headless Chromium: the picture shows at its natural size on the
# dark page (so the page's style sheet passed its own Content-Security-Policy), the OpenGraph and
# Twitter tags are in the page, and once the link is revoked the same address shows the 404 page.
# Screenshots of both pages are kept in BUILD_DIR/test-artifacts/browser for looking at.
# Usage: browser_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir=$1 build=$2
server=$build/server/vexmira-cloud
work=$(mktemp -d)
shots=$build/test-artifacts/browser
mkdir -p "$shots"
source "$source_dir/tests/server/browser/cloud_server.sh"
trap 'stop_server; rm -rf "$work"' EXIT

for tool in chromium jq convert curl; do
  command -v "$tool" >/dev/null || { echo "SKIPPED: $tool is not installed (scripts/install-deps)"; exit 77; }
done

start_server
token=$(sign_in)

# A picture of an odd size in a colour found nowhere else on the page, with a frame of another colour,
# so its place on the screenshot is exact.
convert -size 317x123 xc:'#ff00ff' -bordercolor '#00ff00' -border 2 "$work/shot.png"
id=$(upload "$token" "$work/shot.png" image/png)
link=$(share "$token" "$id")
case $link in "$site/s/"*) ;; *) echo "the share link $link is not under $site/s/"; exit 1 ;; esac
echo "share link: $link"

# What a browser gets at the link is a page, served with the headers that keep it safe.
headers=$(curl -sS -o "$work/source.html" -D - -H 'Accept: text/html,application/xhtml+xml,*/*;q=0.8' "$link")
grep -qi '^content-type: text/html' <<<"$headers" || { echo "the link gave no page to a browser:"; echo "$headers"; exit 1; }
grep -qi "^content-security-policy: default-src 'none'" <<<"$headers" || { echo "no strict policy:"; echo "$headers"; exit 1; }
grep -qi '^x-content-type-options: nosniff' <<<"$headers" || { echo "no nosniff:"; echo "$headers"; exit 1; }
# The program (and anything that does not ask for a page) gets the file itself, byte for byte.
curl -sS -o "$work/raw.png" -A 'Vexmira/4.5.2' "$link"
cmp -s "$work/raw.png" "$work/shot.png" || { echo "the link did not give the program the uploaded bytes"; exit 1; }

# The tags chat programs read, in what Chromium parsed.
chromium_run --dump-dom "$link" >"$work/dom.html"
for tag in 'property="og:image" content="'"$site/s/" 'property="og:title" content="shot.png"' \
           'name="twitter:card" content="summary_large_image"'; do
  grep -qF "$tag" "$work/dom.html" || { echo "the page lacks $tag:"; cat "$work/dom.html"; exit 1; }
done
grep -qF '<img src="' "$work/dom.html" || { echo "the page shows no picture"; exit 1; }

# The picture at its natural size: the framed picture is 321x127 pixels on the screenshot.
chromium_run --window-size=900,700 --screenshot="$shots/share-page.png" "$link" >/dev/null
[ -s "$shots/share-page.png" ] || { echo "Chromium took no screenshot"; cat "$work/chromium.log"; exit 1; }
frame=$(convert "$shots/share-page.png" -fill black +opaque '#00ff00' -trim -format '%wx%h' info:)
inner=$(convert "$shots/share-page.png" -fill black +opaque '#ff00ff' -trim -format '%wx%h' info:)
[ "$frame" = 321x127 ] && [ "$inner" = 317x123 ] ||
  { echo "the picture shows at $frame (inside $inner), not at its natural 321x127 (317x123)"; exit 1; }
# The page's own dark background: its style sheet was allowed by the policy.
corner=$(convert "$shots/share-page.png" -format '%[hex:p{3,3}]' info:)
[ "${corner:0:6}" = 0F1720 ] || { echo "the page is not dark (corner $corner): its style was refused"; exit 1; }

# Revoked, the same link is the 404 page, for the browser and for the program.
revoke "$token" "$id"
status=$(curl -sS -o "$work/gone.html" -w '%{http_code}' -H 'Accept: text/html' "$link")
[ "$status" = 404 ] || { echo "a revoked link answered $status"; exit 1; }
status=$(curl -sS -o /dev/null -w '%{http_code}' -A 'Vexmira/4.5.2' "$link")
[ "$status" = 404 ] || { echo "a revoked link gave the program $status"; exit 1; }
chromium_run --dump-dom "$link" >"$work/gone-dom.html"
grep -qF '<h1>Not found</h1>' "$work/gone-dom.html" || { echo "a revoked link shows no 404 page:"; cat "$work/gone-dom.html"; exit 1; }
grep -q 'og:image' "$work/gone-dom.html" && { echo "the 404 page still names the picture"; exit 1; }
chromium_run --window-size=900,700 --screenshot="$shots/not-found-page.png" "$link" >/dev/null
echo "screenshots: $shots/share-page.png $shots/not-found-page.png"
