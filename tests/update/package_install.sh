#!/usr/bin/env bash
# Makes the Debian package with CPack from this source, built as the suite's Release build is but with
# the public half of a throw-away publisher key made for this run, installs it with apt-get, runs the
# installed program, validates its desktop file, checks that lintian finds no error and no hardening
# flag missing, lets the installed helper refuse what it must, lets the installed program update itself
# from the tray to a package of the next version built from the same source and signed with that key
# (after refusing one signed with another key), removes it again and checks that no file of the package
# stays behind. The private keys live in a temporary folder and go with it.
# Usage: package_install.sh SOURCE_DIR BUILD_DIR VERSION UPDATE_TEST_PROGRAM
# Installing needs root: without it, or when a vexmira package is installed already (which this test
# must not replace), it is skipped with exit code 77 and the reason.
set -euo pipefail
source_dir=$1 build=$2 version=$3 update_test=$4

if [ "$(id -u)" -ne 0 ]; then
  echo "SKIPPED: installing a Debian package needs root (running as $(id -un))"
  exit 77
fi
# One package test at a time on this machine, whichever build or clone runs it: they install the same
# package and put the same stand-in tool in /usr/bin.
exec 9>/run/lock/vexmira-package-test.lock
flock 9
if dpkg-query -W -f='${Status}' vexmira 2>/dev/null | grep -q 'install ok installed'; then
  echo "SKIPPED: a vexmira package is installed on this machine already; this test does not replace it"
  exit 77
fi

out=$build/package-test
rm -rf "$out"
mkdir -p "$out"
work=$(mktemp -d)
cleanup_work() { rm -rf "$work"; }
trap cleanup_work EXIT

# A throw-away publisher key pair, and another key that is not the publisher's.
openssl genpkey -algorithm ed25519 -out "$work/publisher.pem" 2>/dev/null
openssl genpkey -algorithm ed25519 -out "$work/stranger.pem" 2>/dev/null
public_key=$("$source_dir/scripts/sign-package" --public-key "$work/publisher.pem")

# This source in a folder of its own, built with the publisher's key as the Release build is (so the
# compiler cache serves every file that shows neither the key nor, below, the version), packaged; then
# again with the next version number (4.5.2 -> 4.5.3), so the program that comes back after the update
# is new code that says so. The version is written in one place (the project's, which the manual
# repeats).
next=$work/next-source
mkdir -p "$next"
if git -C "$source_dir" rev-parse --show-toplevel >/dev/null 2>&1; then
  (cd "$source_dir" && git ls-files -z --cached --others --exclude-standard | tar --null -T - -cf -) | tar -C "$next" -xf -
else
  tar -C "$source_dir" --exclude=./build --exclude=./.git -cf - . | tar -C "$next" -xf -
fi
build_package() { # OUTPUT_DIR: builds $next with the publisher's key and packages it there
  (
    cd "$next"
    export CCACHE_BASEDIR="$next" CCACHE_NOHASHDIR=true
    cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVEXMIRA_BUILD_BENCH=OFF -DVEXMIRA_WERROR=ON \
      -DVEXMIRA_BUILD_TESTS=OFF -DVEXMIRA_UPDATE_PUBLIC_KEY="$public_key" -DVEXMIRA_UNSIGNED_UPDATES=OFF \
      >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; exit 1; }
    nice -n 10 cmake --build build/release --target vexmira vexmira_gui vexmira_viewer vexmira-icon-export \
      vexmira-update-helper vexmira_package_files >"$work/build.log" 2>&1 || { tail -40 "$work/build.log"; exit 1; }
    cpack --config build/release/CPackConfig.cmake -G DEB -B "$1" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; exit 1; }
  )
}
t=$SECONDS
build_package "$out"
echo "built $version with the publisher's key in $(( SECONDS - t )) s"
deb=$(ls "$out"/vexmira_*.deb)
echo "package: $deb"
[ "$(basename "$deb")" = "vexmira_${version}_amd64.deb" ] || { echo "unexpected package name"; exit 1; }

# lintian finds no error in the package (scripts/install-deps installs it).
lint=$(lintian --display-info --tag-display-limit 0 "$deb" 2>&1) || true
lint_errors=$(grep '^E: ' <<<"$lint" || true)
[ -z "$lint_errors" ] || { echo "lintian finds errors in the package:"; echo "$lint_errors"; exit 1; }
# Every binary is built hardened (fortified calls, stack protector, relro and bind-now, PIE).
lint_hardening=$(grep -E '^[EWIPX]: [^ ]+: hardening-' <<<"$lint" || true)
[ -z "$lint_hardening" ] || { echo "lintian finds binaries built without hardening:"; echo "$lint_hardening"; exit 1; }

# Every path the package holds, without the leading "." (folders end in "/").
mapfile -t paths < <(dpkg-deb --fsys-tarfile "$deb" | tar -t | sed 's|^\./|/|' | grep -v '^/$')
# (Read from a variable, not a pipe: a grep -q that stops early must not fail the writer under pipefail.)
listing=$(printf '%s\n' "${paths[@]}")
# The program, its modules and its link; the updater's helper, run as the administrator through pkexec
# under its own polkit action.
for p in /opt/vexmira/vexmira /opt/vexmira/vexmira-gui.so /opt/vexmira/vexmira-viewer.so /usr/bin/vexmira \
  /usr/libexec/vexmira/vexmira-update-helper /usr/share/polkit-1/actions/com.vexmira.update.policy; do
  grep -qx "$p" <<<"$listing" || { echo "the package lacks $p"; exit 1; }
done
# libcurl is loaded on the first request, so the package names it itself.
dpkg-deb -f "$deb" Depends | tr ',' '\n' | grep -q '^ *libcurl4\b' || { echo "libcurl4 is not a dependency"; exit 1; }
# Only the program itself (its client and its modules) under /opt: no copies of other packages' libraries.
others=$(printf '%s\n' "${paths[@]}" | grep '^/opt/' |
  grep -vx -e '/opt/' -e '/opt/vexmira/' -e '/opt/vexmira/vexmira' -e '/opt/vexmira/vexmira-gui.so' \
  -e '/opt/vexmira/vexmira-viewer.so' || true)
[ -z "$others" ] || { echo "unexpected files under /opt:"; echo "$others"; exit 1; }

# Folders that were there before (such as /opt or /usr/share/icons) may stay; nothing else may.
declare -A existed
for p in "${paths[@]}"; do
  if [ -e "${p%/}" ] || [ -L "${p%/}" ]; then existed[$p]=1; fi
done
files_before=$(printf '%s\n' "${!existed[@]}" | grep -v '/$' || true)
[ -z "$files_before" ] || { echo "files of the package exist before installing it:"; echo "$files_before"; exit 1; }

export DEBIAN_FRONTEND=noninteractive
apt_get() { apt-get -o DPkg::Lock::Timeout=600 -y -q "$@"; }
removed=0
# The update test puts a stand-in pkexec at /usr/bin/pkexec (this machine has none) and removes it; one
# left by a run that was killed is removed here, never a real one.
remove_stand_in_pkexec() {
  if grep -qs '^# vexmira test stand-in pkexec$' /usr/bin/pkexec; then rm -f /usr/bin/pkexec; fi
}
remove_stand_in_pkexec
cleanup() {
  [ "$removed" = 1 ] || apt_get remove vexmira >/dev/null 2>&1 || true
  remove_stand_in_pkexec
  rm -rf "$work"
}
trap cleanup EXIT

apt_get install --no-install-recommends "$deb" >/dev/null
[ -L /usr/bin/vexmira ] && [ "$(readlink /usr/bin/vexmira)" = /opt/vexmira/vexmira ]
said_version=$(/usr/bin/vexmira --version)
echo "vexmira --version: $said_version"
[ "$said_version" = "$version" ] || { echo "expected the version $version"; exit 1; }
# Valid, without hints either (such as two main categories, which show the program twice in menus).
said=$(desktop-file-validate /usr/share/applications/vexmira.desktop 2>&1) || { echo "$said"; exit 1; }
[ -z "$said" ] || { echo "desktop-file-validate: $said"; exit 1; }
for size in 16 22 24 32 48 64 128 256 512; do
  [ -s "/usr/share/icons/hicolor/${size}x${size}/apps/vexmira.png" ] || { echo "no ${size}px icon"; exit 1; }
done
for doc in Vexmira-User-Manual.txt EULA.txt copyright changelog.gz; do
  [ -s "/usr/share/doc/vexmira/$doc" ] || { echo "no $doc"; exit 1; }
done

# The newer version, from the same folder with the next version number, signed with the publisher's
# key (and, for the refusal, with another key).
new_version="${version%.*}.$(( ${version##*.} + 1 ))"
sed -i "s/^project(Vexmira VERSION $version /project(Vexmira VERSION $new_version /" "$next/CMakeLists.txt"
sed -i "s/^Version $version\$/Version $new_version/" "$next/docs/Vexmira-User-Manual.txt"
grep -q "^project(Vexmira VERSION $new_version " "$next/CMakeLists.txt" || { echo "no version to change in CMakeLists.txt"; exit 1; }
t=$SECONDS
build_package "$work/next-package"
new_deb="$work/vexmira_${new_version}_amd64.deb"
mv "$work/next-package/vexmira_${new_version}_amd64.deb" "$new_deb"
rm -rf "$next" "$work/next-package"
echo "built $new_version in $(( SECONDS - t )) s"
new_signature=$("$source_dir/scripts/sign-package" "$work/publisher.pem" "$new_deb")
stranger_signature=$("$source_dir/scripts/sign-package" "$work/stranger.pem" "$new_deb")
old_signature=$("$source_dir/scripts/sign-package" "$work/publisher.pem" "$deb")

# The installed helper, run as pkexec would run it for this user, refuses what is not the publisher's
# newer Vexmira of the offered version, and says why.
helper=/usr/libexec/vexmira/vexmira-update-helper
refuses() { # WHY PACKAGE VERSION SIGNATURE
  local said code=0
  said=$(PKEXEC_UID=0 "$helper" "$2" "$(sha256sum < "$2" | cut -c1-64)" "$3" "$4" 2>&1) || code=$?
  if [ "$code" != 3 ] || ! grep -qF "$1" <<<"$said"; then
    echo "the installed helper did not refuse with \"$1\" (code $code): $said"; exit 1
  fi
}
refuses "The package is not signed with the publisher's key." "$new_deb" "$new_version" "$stranger_signature"
refuses "The package carries no publisher signature." "$new_deb" "$new_version" ""
refuses "not the offered update $version." "$new_deb" "$version" "$new_signature"
refuses "which is not newer than the installed $version." "$deb" "$version" "$old_signature"
[ "$(dpkg-query -W -f='${Version}' vexmira)" = "$version" ] || { echo "a refused package was installed"; exit 1; }
echo "the installed helper refused another key's signature, no signature, another version and the same version"

# The installed program, started from the tray host's display with a home of its own, finds it at the
# stand-in service and installs it through the package tool.
mkdir -p "$work/home" "$work/tmp"
mkdir -m 0700 "$work/runtime"
chmod 0755 "$work" "$work/tmp"
HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime" TMPDIR="$work/tmp" \
  VEXMIRA_NEW_PACKAGE="$new_deb" VEXMIRA_NEW_VERSION="$new_version" \
  VEXMIRA_NEW_SIGNATURE="$new_signature" VEXMIRA_STRANGER_SIGNATURE="$stranger_signature" \
  "$source_dir/scripts/with-display" "$update_test" && updated=1 || updated=0
# Its screenshots (the tray menu, the offer, the download, the restarted program) stay for a look.
rm -rf "$out/update-screens"
cp -r "$work/tmp/package-update" "$out/update-screens" 2>/dev/null || true
[ "$updated" = 1 ] || { echo "the installed program did not update itself (see $out/update-screens)"; exit 1; }
[ "$(dpkg-query -W -f='${Version}' vexmira)" = "$new_version" ] || { echo "the newer package is not installed"; exit 1; }
echo "updated itself from the tray to $new_version"

apt_get remove vexmira >/dev/null
removed=1
left=()
for p in "${paths[@]}"; do
  [ -n "${existed[$p]:-}" ] && continue
  if [ -e "${p%/}" ] || [ -L "${p%/}" ]; then left+=("$p"); fi
done
if [ ${#left[@]} -gt 0 ]; then
  echo "left behind after apt-get remove:"; printf '  %s\n' "${left[@]}"; exit 1
fi
echo "installed, ran, validated and removed cleanly"
