#!/usr/bin/env bash
# A private object address opened in a browser: without a session the server's sign-in page; signing
# in with the form sets a session cookie (HttpOnly, SameSite=Lax) and returns to the address, which then
# shows the owner's page of the picture with a Share button; Share makes the public link; another
# account's object is a 404 page; the program's JSON reply at the same address is unchanged. A look at
# the sign-in page in headless Chromium is kept in BUILD_DIR/test-artifacts/browser.
# Usage: object_page_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir=$1 build=$2
server=$build/server/vexmira-cloud
work=$(mktemp -d)
shots=$build/test-artifacts/browser
mkdir -p "$shots"
source "$source_dir/tests/server/browser/cloud_server.sh"
trap 'stop_server; rm -rf "$work"' EXIT
fail() { echo "$*"; exit 1; }

start_server
printf 'another good password' >"$work/bob-password"
"$server" user add bob --data "$work/data" --password-file "$work/bob-password" >/dev/null
token=$(sign_in)
convert -size 120x80 xc:'#3366cc' "$work/shot.png"
id=$(upload "$token" "$work/shot.png" image/png)
path=/v1/cloud/screenshots/$id
html='Accept: text/html,application/xhtml+xml,*/*;q=0.8'

# The program's reply is what it always was.
curl -sS -H "Authorization: Bearer $token" -H "$html" "$site$path" | jq -e '.ok == true and (.private_url | length > 0)' >/dev/null ||
  fail "the program's JSON reply changed"

# A browser without a session gets the sign-in page, which comes back to this address.
status=$(curl -sS -o "$work/sign-in.html" -D "$work/h1" -w '%{http_code}' -H "$html" "$site$path")
[ "$status" = 401 ] || fail "no session: $status"
grep -qF '<form method="post" action="/web/sign-in">' "$work/sign-in.html" || fail "no sign-in form"
grep -qF "name=\"next\" value=\"$path\"" "$work/sign-in.html" || fail "the form does not come back to $path"
grep -qi "^content-security-policy: default-src 'none'" "$work/h1" || fail "no policy on the sign-in page"

post() { # post COOKIE_JAR FIELDS... (each "name=value", url-encoded by curl)
  local jar=$1; shift
  local args=()
  for f in "$@"; do args+=(--data-urlencode "$f"); done
  curl -sS -o "$work/posted.html" -D "$work/posted.h" -w '%{http_code}' -b "$jar" -c "$jar" "${args[@]}" "$site/web/sign-in"
}

# A wrong password: the page again, with the reason and the name kept.
status=$(post "$work/jar" "next=$path" username=alice password=wrong)
[ "$status" = 401 ] || fail "a wrong password answered $status"
grep -qF 'Invalid username or password.' "$work/posted.html" || fail "the reason is not shown"
grep -qF 'value="alice"' "$work/posted.html" || fail "the name was not kept"
# A form posted from another site is refused.
status=$(curl -sS -o /dev/null -w '%{http_code}' -H 'Origin: http://elsewhere.example' \
           --data-urlencode "next=$path" --data-urlencode username=alice --data-urlencode 'password=correct horse battery' \
           "$site/web/sign-in")
[ "$status" = 403 ] || fail "a form from another site answered $status"

# The right password: back to the address with a session cookie the page's scripts cannot read.
status=$(post "$work/jar" "next=$path" username=alice 'password=correct horse battery')
[ "$status" = 303 ] || fail "signing in answered $status"
grep -qi "^location: $path"$'\r'"\$" "$work/posted.h" || fail "signing in does not return to $path: $(cat "$work/posted.h")"
set_cookie=$(grep -i '^set-cookie:' "$work/posted.h")
for want in 'vexmira_session=' 'HttpOnly' 'SameSite=Lax' 'Path=/'; do
  grep -qF "$want" <<<"$set_cookie" || fail "the cookie lacks $want: $set_cookie"
done
grep -qF 'Secure' <<<"$set_cookie" && fail "a plain http server set a Secure cookie"

# The owner's page: the picture at its signed private address, and Share.
status=$(curl -sS -o "$work/object.html" -w '%{http_code}' -b "$work/jar" -H "$html" "$site$path")
[ "$status" = 200 ] || fail "the owner's page answered $status"
src=$(sed -n 's/.*<img src="\([^"]*\)".*/\1/p' "$work/object.html" | sed 's/&amp;/\&/g')
[ -n "$src" ] || fail "the owner's page shows no picture"
curl -sS -o "$work/fetched.png" "$src"
cmp -s "$work/fetched.png" "$work/shot.png" || fail "the page's picture address does not give the picture"
grep -qF "<form method=\"post\" action=\"/web/share/$id\">" "$work/object.html" || fail "no Share button"
grep -q 'Public link' "$work/object.html" && fail "a file never shared shows a public link"

# Share: the page then shows the public link, which gives the program the file.
status=$(curl -sS -o /dev/null -w '%{http_code}' -b "$work/jar" -X POST "$site/web/share/$id")
[ "$status" = 303 ] || fail "Share answered $status"
curl -sS -o "$work/shared.html" -b "$work/jar" -H "$html" "$site$path"
link=$(sed -n 's/.*Public link: <a href="\([^"]*\)".*/\1/p' "$work/shared.html")
case $link in "$site/s/"*) ;; *) fail "no public link after Share: $link" ;; esac
curl -sS -o "$work/public.png" -A 'Vexmira/4.5.2' "$link"
cmp -s "$work/public.png" "$work/shot.png" || fail "the public link does not give the file"

# Another account sees nothing there; an address outside the server is never where sign-in leads.
status=$(post "$work/bob" "next=https://elsewhere.example/" username=bob 'password=another good password')
[ "$status" = 303 ] || fail "bob's sign-in answered $status"
grep -qi '^location: /'$'\r''$' "$work/posted.h" || fail "sign-in led away from the server: $(grep -i location "$work/posted.h")"
status=$(curl -sS -o "$work/other.html" -w '%{http_code}' -b "$work/bob" -H "$html" "$site$path")
[ "$status" = 404 ] || fail "another account's object answered $status"
grep -qF '<h1>Not found</h1>' "$work/other.html" || fail "no 404 page for another account's object"
status=$(curl -sS -o /dev/null -w '%{http_code}' -b "$work/bob" -X POST "$site/web/share/$id")
[ "$status" = 404 ] || fail "another account could share the object ($status)"

if command -v chromium >/dev/null; then
  chromium_run --window-size=700,600 --screenshot="$shots/sign-in-page.png" "$site$path" >/dev/null
  echo "screenshot: $shots/sign-in-page.png"
fi
echo "a browser signs in, sees and shares its own object, and nobody else's"
