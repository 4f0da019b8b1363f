#!/usr/bin/env bash
# The Debian package vexmira-cloud, made by CPack from this build: its name and files, lintian finds
# nothing to say, its systemd unit passes `systemd-analyze verify` and keeps its hardening. As root (and
# when no vexmira-cloud is installed already) it is also installed: the system user and the data folder
# are made, an account made as that user is served, and removing the package keeps the data.
# Usage: server_package_test.sh SOURCE_DIR BUILD_DIR VERSION
set -euo pipefail
source_dir=$1 build=$2 version=$3
out=$build/package-test-server
rm -rf "$out"
mkdir -p "$out"
work=$(mktemp -d)
installed=0
cleanup() {
  [ -n "${server_pid:-}" ] && kill "$server_pid" 2>/dev/null || true
  [ "$installed" = 1 ] && dpkg --purge vexmira-cloud >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

cpack --config "$build/CPackServerConfig.cmake" -G DEB -B "$out" >"$out/cpack.log" 2>&1 || { cat "$out/cpack.log"; exit 1; }
deb=$(ls "$out"/vexmira-cloud_*.deb)
[ "$(basename "$deb")" = "vexmira-cloud_${version}_amd64.deb" ] || { echo "unexpected package name $deb"; exit 1; }
# Only the server's package: the program's package is made from the same build by its own configuration.
[ "$(ls "$out"/*.deb | wc -l)" = 1 ] || { echo "more than one package:"; ls "$out"; exit 1; }

# lintian: no error and no warning.
lint=$(lintian --tag-display-limit 0 "$deb" 2>&1) || true
bad=$(grep -E '^(E|W): ' <<<"$lint" || true)
[ -z "$bad" ] || { echo "lintian:"; echo "$bad"; exit 1; }

listing=$(dpkg-deb --fsys-tarfile "$deb" | tar -t | sed 's|^\./|/|')
for p in /usr/bin/vexmira-cloud /lib/systemd/system/vexmira-cloud.service /etc/default/vexmira-cloud \
         /usr/share/man/man1/vexmira-cloud.1.gz /usr/share/doc/vexmira-cloud/copyright \
         /usr/share/doc/vexmira-cloud/changelog.gz; do
  grep -qx "$p" <<<"$listing" || { echo "the package lacks $p"; exit 1; }
done
# Nothing of the program's package.
others=$(grep -E '^/(opt|usr/share/applications|usr/share/icons)/|/usr/bin/vexmira$' <<<"$listing" || true)
[ -z "$others" ] || { echo "the server's package holds the program's files:"; echo "$others"; exit 1; }
dpkg-deb -f "$deb" Depends | tr ',' '\n' | grep -q '^ *adduser' || { echo "adduser is no dependency"; exit 1; }
dpkg-deb -e "$deb" "$work/control"
grep -qx /etc/default/vexmira-cloud "$work/control/conffiles" || { echo "the options file is no conffile"; exit 1; }

# The unit, checked where the package puts it (the program it starts is there too).
root=$work/root
mkdir -p "$root"
dpkg-deb -x "$deb" "$root"
unit=$root/lib/systemd/system/vexmira-cloud.service
# The system's own units beside it (the targets it is ordered after), and its manual page found there.
cp -an /lib/systemd/system/. "$root/lib/systemd/system/"
verify=$(MANPATH=$root/usr/share/man systemd-analyze verify --root="$root" "$unit" 2>&1) ||
  { echo "systemd-analyze verify:"; echo "$verify"; exit 1; }
# Messages about the unit itself are faults even when systemd-analyze lets them pass.
if grep -i 'vexmira-cloud.service' <<<"$verify"; then echo "systemd-analyze verify complains"; exit 1; fi
for setting in NoNewPrivileges=yes ProtectSystem=strict PrivateTmp=yes StateDirectory=vexmira-cloud \
               User=vexmira-cloud ProtectHome=yes CapabilityBoundingSet=; do
  grep -qx "$setting" "$unit" || { echo "the unit lacks $setting"; exit 1; }
done
exposure=$(systemd-analyze security --offline=yes --root="$root" "$unit" 2>&1 | sed -n 's/.*Overall exposure level for vexmira-cloud.service: \([0-9.]*\).*/\1/p')
echo "systemd-analyze security: exposure $exposure"
awk -v e="$exposure" 'BEGIN { exit !(e != "" && e <= 2.0) }' || { echo "the unit's exposure is $exposure (above 2.0)"; exit 1; }

if [ "$(id -u)" -ne 0 ]; then
  echo "the package was checked; installing it needs root (skipped)"
  exit 0
fi
exec 9>/run/lock/vexmira-cloud-package-test.lock
flock 9
if dpkg-query -W -f='${Status}' vexmira-cloud 2>/dev/null | grep -q 'install ok installed'; then
  echo "a vexmira-cloud package is installed on this machine already; installing is not tried"
  exit 0
fi
if [ -e /var/lib/vexmira-cloud ] || getent passwd vexmira-cloud >/dev/null; then
  echo "/var/lib/vexmira-cloud or the user vexmira-cloud exists already (kept data); installing is not tried"
  exit 0
fi
export DEBIAN_FRONTEND=noninteractive
installed=1
apt-get -o DPkg::Lock::Timeout=600 -y -q install "$deb" >"$work/install.log" 2>&1 || { cat "$work/install.log"; exit 1; }
getent passwd vexmira-cloud >/dev/null || { echo "no system user vexmira-cloud"; exit 1; }
[ "$(stat -c %U:%a /var/lib/vexmira-cloud)" = vexmira-cloud:750 ] ||
  { echo "the data folder is $(stat -c %U:%a /var/lib/vexmira-cloud)"; exit 1; }
# The first user, made as the service's user, signs in to the installed server.
printf 'correct horse battery' >"$work/password"
chmod 644 "$work/password"
chmod 755 "$work"
runuser -u vexmira-cloud -- vexmira-cloud user add alice --data /var/lib/vexmira-cloud --password-file "$work/password"
runuser -u vexmira-cloud -- vexmira-cloud serve --data /var/lib/vexmira-cloud --listen 127.0.0.1:0 >"$work/serve.out" 2>"$work/serve.err" &
server_pid=$!
site=
for _ in $(seq 1 300); do
  site=$(head -n 1 "$work/serve.out" 2>/dev/null || true)
  [ -n "$site" ] && break
  sleep 0.1
done
[ -n "$site" ] || { echo "the installed server printed no address:"; cat "$work/serve.err"; exit 1; }
curl -sS --fail-with-body -H 'Content-Type: application/json' -d '{"username":"alice","password":"correct horse battery"}' \
  "$site/v1/auth/login" | jq -e '.session_token | length > 0' >/dev/null || { echo "sign-in failed"; exit 1; }
kill "$server_pid"; wait "$server_pid" 2>/dev/null || true; server_pid=
# Removing, even purging, keeps the users' data.
apt-get -o DPkg::Lock::Timeout=600 -y -q purge vexmira-cloud >"$work/purge.log" 2>&1 || { cat "$work/purge.log"; exit 1; }
installed=0
[ ! -e /usr/bin/vexmira-cloud ] || { echo "the program stayed after purging"; exit 1; }
[ -s /var/lib/vexmira-cloud/vexmira-cloud.db ] || { echo "purging removed the data"; exit 1; }
rm -rf /var/lib/vexmira-cloud
deluser --system vexmira-cloud >/dev/null 2>&1 || true
echo "the package installs, serves and leaves the data on removal"
