#!/usr/bin/env bash
# The administration commands on a data folder, beside a running server: accounts made, listed,
# changed and removed (what each change does to signing in), sessions listed and signed out, usage
# errors told apart from failures by the exit status, and a backup taken while the server serves that
# serves the same accounts and files on its own.
# Usage: commands_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir=$1 build=$2
server=$build/server/vexmira-cloud
work=$(mktemp -d)
source "$source_dir/tests/server/browser/cloud_server.sh"
backup_pid=
trap 'stop_server; [ -n "$backup_pid" ] && kill "$backup_pid" 2>/dev/null; rm -rf "$work"' EXIT
fail() { echo "$*"; exit 1; }
data=$work/data

# Exit statuses: 2 for a usage error (one line on standard error), 1 for a failure.
expect() { # expect STATUS ARGS...
  local want=$1; shift
  set +e
  "$server" "$@" >"$work/out" 2>"$work/err"
  local got=$?
  set -e
  [ "$got" = "$want" ] || fail "vexmira-cloud $* ended with $got, not $want: $(cat "$work/err")"
  if [ "$want" != 0 ]; then
    [ "$(wc -l <"$work/err")" -ge 1 ] || fail "vexmira-cloud $* said nothing"
  fi
}
printf 'short' >"$work/short"
printf 'a long enough password' >"$work/good"
expect 2 user
expect 2 user frobnicate alice --data "$data"
expect 2 user add --data "$data"
expect 2 user add alice --data "$data" --bogus x
expect 1 user add 'bad name!' --data "$data" --password-file "$work/good"
expect 1 user add alice --data "$data" --password-file "$work/short"
expect 1 user add alice --data "$data" --password-file "$work/missing"
expect 2 backup --data "$data"
env -u VEXMIRA_CLOUD_DATA "$server" user list >/dev/null 2>&1 && fail "user list ran without a data folder"

start_server   # alice, with the password "correct horse battery"
expect 1 user add alice --data "$data" --password-file "$work/good"
expect 2 user plan alice Pro --quota lots --data "$data"
expect 0 user add carol --plan Pro --data "$data" --password-file "$work/good"
expect 0 user list --data "$data"
grep -Eq '^alice +Free ' "$work/out" && grep -Eq '^carol +Pro ' "$work/out" || fail "user list: $(cat "$work/out")"
VEXMIRA_CLOUD_DATA=$data expect 0 user plan carol Team --quota 5000
expect 0 user list --data "$data"
grep -Eq '^carol +Team +0 +5000 ' "$work/out" || fail "the plan did not change: $(cat "$work/out")"

login() { # login NAME PASSWORD: prints the HTTP status
  curl -sS -o "$work/login.json" -w '%{http_code}' -H 'Content-Type: application/json' \
    -d "{\"username\":\"$1\",\"password\":\"$2\"}" "$site/v1/auth/login"
}
[ "$(login carol 'a long enough password')" = 200 ] || fail "carol cannot sign in"
carol_token=$(jq -r .session_token "$work/login.json")

# A new password: the old one no longer signs in.
printf 'the newer password' >"$work/newer"
expect 0 user passwd carol --data "$data" --password-file "$work/newer"
[ "$(login carol 'a long enough password')" = 401 ] || fail "the old password still signs in"
[ "$(login carol 'the newer password')" = 200 ] || fail "the new password does not sign in"
[ "$(login carol 'the newer password')" = 200 ] || fail "a second device does not sign in"
carol_token=$(jq -r .session_token "$work/login.json")

# Sessions: two now; one signed out by its id, then all.
expect 0 user sessions carol --data "$data"
[ "$(grep -c Browser\\\|Desktop\\\|^[0-9] "$work/out" || true)" -ge 2 ] || fail "sessions: $(cat "$work/out")"
first=$(awk 'NR == 2 { print $1 }' "$work/out")
expect 0 user sessions carol --revoke "$first" --data "$data"
expect 1 user sessions carol --revoke "$first" --data "$data"
expect 2 user sessions carol --revoke some --data "$data"
expect 0 user sessions carol --revoke all --data "$data"
status=$(curl -sS -o /dev/null -w '%{http_code}' -H "Authorization: Bearer $carol_token" "$site/v1/cloud/screenshots/obj99999")
[ "$status" = 401 ] || fail "a revoked session still works ($status)"

# Two-step sign-in switched on: the password alone asks for a code.
expect 0 user totp carol --data "$data"
grep -q '^otpauth://totp/Vexmira%20Cloud%3Acarol?secret=[A-Z2-7]\+&' "$work/out" || fail "totp: $(head -3 "$work/out")"
[ "$(login carol 'the newer password')" = 200 ] && jq -e '.mfa_required == true and (.challenge_token | length > 0)' "$work/login.json" >/dev/null ||
  fail "the second step is not asked for: $(cat "$work/login.json")"

# A backup while the server serves, served on its own.
token=$(sign_in)
convert -size 64x48 xc:'#884422' "$work/shot.png"
id=$(upload "$token" "$work/shot.png" image/png)
expect 0 backup "$work/copy" --data "$data"
expect 1 backup "$work/copy" --data "$data"   # not into a folder that holds something
"$server" serve --data "$work/copy" --listen 127.0.0.1:0 >"$work/copy.out" 2>"$work/copy.err" &
backup_pid=$!
copy_site=
for _ in $(seq 1 300); do
  copy_site=$(head -n 1 "$work/copy.out" 2>/dev/null || true)
  [ -n "$copy_site" ] && break
  sleep 0.1
done
[ -n "$copy_site" ] || fail "the backup does not serve: $(cat "$work/copy.err")"
copy_token=$(curl -sS -H 'Content-Type: application/json' -d '{"username":"alice","password":"correct horse battery"}' \
               "$copy_site/v1/auth/login" | jq -r '.session_token // empty')
[ -n "$copy_token" ] || fail "alice cannot sign in to the backup"
private=$(curl -sS -H "Authorization: Bearer $copy_token" "$copy_site/v1/cloud/screenshots/$id" | jq -r .private_url)
curl -sS -o "$work/copied.png" "$private"
cmp -s "$work/copied.png" "$work/shot.png" || fail "the backup lacks the uploaded file"

# Removing an account: it signs in no more.
expect 0 user remove carol --data "$data"
expect 1 user remove carol --data "$data"
[ "$(login carol 'the newer password')" = 401 ] || fail "a removed account still signs in"
echo "the administration commands work beside the running server"
