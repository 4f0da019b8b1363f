# Shared by the tests that drive a real `vexmira-cloud serve` from the shell (source it).
# Needs: $server (the program), $work (a scratch folder, removed by the caller).
# Sets: $site; keeps the server's process id in $server_pid for stop_server.

server_pid=

# A user `alice` with a known password, then the server on a free loopback port.
start_server() {
  mkdir -p "$work/data"
  printf 'correct horse battery' >"$work/password"
  "$server" user add alice --data "$work/data" --password-file "$work/password" >/dev/null ||
    { echo "could not add the user"; return 1; }
  "$server" serve --data "$work/data" --listen 127.0.0.1:0 >"$work/serve.out" 2>"$work/serve.err" &
  server_pid=$!
  site=
  for _ in $(seq 1 300); do
    site=$(head -n 1 "$work/serve.out" 2>/dev/null || true)
    [ -n "$site" ] && break
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.1
  done
  [ -n "$site" ] || { echo "the server printed no address:"; cat "$work/serve.err"; return 1; }
}

stop_server() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
    server_pid=
  fi
}

# The session token of alice.
sign_in() {
  curl -sS --fail-with-body -H 'Content-Type: application/json' \
    -d '{"username":"alice","password":"correct horse battery"}' "$site/v1/auth/login" | jq -er .session_token
}

# Uploads FILE (as CONTENT_TYPE) with TOKEN; prints the object id.
upload() {
  curl -sS --fail-with-body -H "Authorization: Bearer $1" -F "file=@$2;type=$3" "$site/v1/cloud/screenshots" |
    jq -er .object_id
}

# Shares object ID with TOKEN; prints the share link.
share() {
  curl -sS --fail-with-body -X POST -H "Authorization: Bearer $1" -H 'Content-Type: application/json' -d '{}' \
    "$site/v1/cloud/screenshots/$2/share" | jq -er .share_url
}

revoke() {
  curl -sS --fail-with-body -X DELETE -H "Authorization: Bearer $1" "$site/v1/cloud/screenshots/$2/share" |
    jq -e '.ok == true' >/dev/null
}

# Headless Chromium with a profile of its own each time: chromium_run ARGS... URL
chromium_run() {
  local profile
  profile=$(mktemp -d "$work/profile.XXXXXX")
  timeout 120 chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run \
    --disable-background-networking --disable-component-update --disable-sync --disable-dev-shm-usage \
    --hide-scrollbars --force-device-scale-factor=1 --user-data-dir="$profile" "$@" 2>>"$work/chromium.log"
}
