#!/usr/bin/env bash
# The Debian package installs and runs on a bare Debian 12: a minimal root made with debootstrap gets
# the package with apt-get --no-install-recommends (so only what it depends on comes with it), then the
# certificate store is there, `vexmira --version` runs there, and the program, started in that root on
# a virtual display of this machine with a tray host, docks its tray icon.
# Usage: package_bare_system.sh SOURCE_DIR BUILD_DIR VERSION
#
# Making the root needs root. Skipped with exit code 77 and the reason without root or debootstrap.
#
# The bootstrapped base root is kept as a tarball in /var/cache/vexmira-test (outside any clone, so a
# machine pays for debootstrap once), named by the suite, the variant and the mirror; the packages
# apt-get downloads into the root are kept beside it. Set VEXMIRA_TEST_CACHE to move that folder.
set -euo pipefail
source_dir=$1 build=$2 version=$3

if [ "$(id -u)" -ne 0 ]; then
  echo "SKIPPED: making a Debian root with debootstrap needs root (running as $(id -un))"
  exit 77
fi
if ! command -v debootstrap >/dev/null; then
  echo "SKIPPED: debootstrap is not installed (scripts/install-deps installs it)"
  exit 77
fi

suite=bookworm
variant=minbase
mirror=${VEXMIRA_TEST_MIRROR:-http://deb.debian.org/debian}
security=${VEXMIRA_TEST_SECURITY_MIRROR:-http://deb.debian.org/debian-security}
cache=${VEXMIRA_TEST_CACHE:-/var/cache/vexmira-test}
key=$(printf '%s %s %s\n' "$suite" "$variant" "$mirror" | sha256sum | cut -c1-16)
base=$cache/debian-$suite-$variant-$key.tar
archives=$cache/archives-$suite
mkdir -p "$cache" "$archives/partial"

started=$SECONDS
work=$(mktemp -d /var/tmp/vexmira-bare-XXXXXX)
root=$work/root
mounts=()
display_pid=
cleanup() {
  [ -n "$display_pid" ] && kill "$display_pid" 2>/dev/null || true
  # Anything still running in the root goes before its folders are unmounted.
  for p in /proc/[0-9]*; do
    if [ "$(readlink "$p/root" 2>/dev/null)" = "$root" ]; then kill -9 "${p#/proc/}" 2>/dev/null || true; fi
  done
  local i
  for (( i=${#mounts[@]}-1; i>=0; i-- )); do umount -l "${mounts[$i]}" 2>/dev/null || true; done
  # Only when nothing is mounted any more: never remove through a mount.
  if ! grep -q " $work/" /proc/self/mounts; then rm -rf "$work"; fi
}
trap cleanup EXIT
bind() { # bind SOURCE TARGET-IN-ROOT
  mkdir -p "$root$2"
  mount --bind "$1" "$root$2"
  mounts+=("$root$2")
}

# One bootstrap at a time per cache; a second run waits and then uses it.
exec 9>"$cache/.lock"
flock 9
if [ ! -s "$base" ]; then
  echo "making the base root (debootstrap --variant=$variant $suite, once per machine)"
  t=$SECONDS
  debootstrap --variant=$variant "$suite" "$work/bootstrap" "$mirror" >"$work/debootstrap.log" 2>&1 ||
    { tail -30 "$work/debootstrap.log"; exit 1; }
  chroot "$work/bootstrap" apt-get clean
  tar -C "$work/bootstrap" -cf "$base.tmp" .
  mv "$base.tmp" "$base"
  rm -rf "$work/bootstrap"
  echo "base root made in $(( SECONDS - t )) s: $base"
fi
flock -u 9

# The package of this build.
out=$build/package-bare
rm -rf "$out"
mkdir -p "$out"
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$out" >"$out/cpack.log" 2>&1 || { cat "$out/cpack.log"; exit 1; }
deb=$(ls "$out"/vexmira_*.deb)

mkdir "$root"
tar -C "$root" -xf "$base"
cp /etc/resolv.conf "$root/etc/resolv.conf"
# The suites a Debian 12 system reads: the release, its updates and its security updates.
cat >"$root/etc/apt/sources.list" <<EOF
deb $mirror $suite main
deb $mirror $suite-updates main
deb $security $suite-security main
EOF
# No services start inside the root.
printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
chmod 0755 "$root/usr/sbin/policy-rc.d"
bind /dev /dev
bind /dev/pts /dev/pts
bind /proc /proc
bind /sys /sys
bind "$archives" /var/cache/apt/archives
cp "$deb" "$root/tmp/"
in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"; }

t=$SECONDS
export DEBIAN_FRONTEND=noninteractive
in_root apt-get -q update >"$work/apt.log" 2>&1 || { tail -30 "$work/apt.log"; exit 1; }
in_root env DEBIAN_FRONTEND=noninteractive apt-get -y -q --no-install-recommends \
  install "/tmp/$(basename "$deb")" >>"$work/apt.log" 2>&1 || { tail -40 "$work/apt.log"; exit 1; }
echo "installed with its dependencies in $(( SECONDS - t )) s"
# The certificate store that every HTTPS request of the program is checked against.
[ -s "$root/etc/ssl/certs/ca-certificates.crt" ] ||
  { echo "no certificate store in the bare root: every HTTPS request would fail"; exit 1; }

said=$(in_root /usr/bin/vexmira --version 2>&1) || { echo "vexmira --version failed: $said"; exit 1; }
echo "vexmira --version in the bare root: $said"
[ "$said" = "$version" ] || { echo "expected the version $version"; exit 1; }

# The program in the root, on a display of this machine (its socket folder shared with the root) with
# a tray host: the tray icon docks.
bind /tmp/.X11-unix /tmp/.X11-unix
export -f in_root
export root work
"$source_dir/scripts/with-display" bash -c '
  set -euo pipefail
  mkdir -p -m 0700 "$root/tmp/runtime"
  in_root env DISPLAY="$DISPLAY" XDG_RUNTIME_DIR=/tmp/runtime QT_QPA_PLATFORM=xcb /usr/bin/vexmira \
    >"$work/program.log" 2>&1 &
  program=$!
  docked=0
  for _ in $(seq 1 600); do
    tree=$(xwininfo -root -tree 2>/dev/null || true)
    # The icon is a child of the tray host'"'"'s panel.
    if [ -n "$(printf "%s\n" "$tree" | sed -n "/\"panel\"/,\$p" | grep -E "\"Vexmira\": \(\"vexmira\" \"Vexmira\"\)" || true)" ]; then
      docked=1; break
    fi
    kill -0 "$program" 2>/dev/null || break
    sleep 0.1
  done
  if [ "$docked" != 1 ]; then
    echo "the tray icon never docked; the program said:"; cat "$work/program.log"; exit 1
  fi
  echo "the tray icon docked"
  in_root env DISPLAY="$DISPLAY" XDG_RUNTIME_DIR=/tmp/runtime /usr/bin/vexmira --quit
  for _ in $(seq 1 200); do kill -0 "$program" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$program" 2>/dev/null; then echo "the program did not quit"; exit 1; fi
'
echo "installed and ran on a bare Debian 12 in $(( SECONDS - started )) s"
