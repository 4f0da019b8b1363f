#!/usr/bin/env bash
# Makes the Debian package with CPack from the build the suite just tested, installs it with apt-get,
# runs the installed program, validates its desktop file, lets the installed program update itself from
# the tray to a package of the next version built from the same source, removes it again and checks that
# no file of the package stays behind.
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
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$out" >"$out/cpack.log" 2>&1 || { cat "$out/cpack.log"; exit 1; }
deb=$(ls "$out"/vexmira_*.deb)
echo "package: $deb"
[ "$(basename "$deb")" = "vexmira_${version}_amd64.deb" ] || { echo "unexpected package name"; exit 1; }

# lintian finds no error in the package (scripts/install-deps installs it).
lint=$(lintian --tag-display-limit 0 "$deb" 2>&1) || true
lint_errors=$(grep '^E: ' <<<"$lint" || true)
[ -z "$lint_errors" ] || { echo "lintian finds errors in the package:"; echo "$lint_errors"; exit 1; }

# Every path the package holds, without the leading "." (folders end in "/").
mapfile -t paths < <(dpkg-deb --fsys-tarfile "$deb" | tar -t | sed 's|^\./|/|' | grep -v '^/$')
printf '%s\n' "${paths[@]}" | grep -qx '/opt/vexmira/vexmira'
printf '%s\n' "${paths[@]}" | grep -qx '/opt/vexmira/vexmira-gui.so'
printf '%s\n' "${paths[@]}" | grep -qx '/opt/vexmira/vexmira-viewer.so'
printf '%s\n' "${paths[@]}" | grep -qx '/usr/bin/vexmira'
# The updater's helper, run as the administrator through pkexec under its own polkit action.
listing=$(printf '%s\n' "${paths[@]}")
for p in /usr/libexec/vexmira/vexmira-update-helper /usr/share/polkit-1/actions/com.vexmira.update.policy; do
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
work=$(mktemp -d)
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

# The newer version: this source built again with the next version number (4.5.2 -> 4.5.3), so the
# program that comes back after the update is new code that says so. The version is written in one
# place (the project's, which the manual repeats); a copy of the source gets the new number there and is
# built in the same way as the tested build, so the compiler cache serves every file that does not show
# the version.
new_version="${version%.*}.$(( ${version##*.} + 1 ))"
next=$work/next-source
mkdir -p "$next"
if git -C "$source_dir" rev-parse --show-toplevel >/dev/null 2>&1; then
  (cd "$source_dir" && git ls-files -z --cached --others --exclude-standard | tar --null -T - -cf -) | tar -C "$next" -xf -
else
  tar -C "$source_dir" --exclude=./build --exclude=./.git -cf - . | tar -C "$next" -xf -
fi
sed -i "s/^project(Vexmira VERSION $version /project(Vexmira VERSION $new_version /" "$next/CMakeLists.txt"
sed -i "s/^Version $version\$/Version $new_version/" "$next/docs/Vexmira-User-Manual.txt"
grep -q "^project(Vexmira VERSION $new_version " "$next/CMakeLists.txt" || { echo "no version to change in CMakeLists.txt"; exit 1; }
t=$SECONDS
(
  cd "$next"
  export CCACHE_BASEDIR="$next" CCACHE_NOHASHDIR=true
  cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVEXMIRA_BUILD_BENCH=OFF -DVEXMIRA_WERROR=ON \
    -DVEXMIRA_BUILD_TESTS=OFF >"$work/next-configure.log" 2>&1 || { cat "$work/next-configure.log"; exit 1; }
  nice -n 10 cmake --build build/release --target vexmira vexmira_gui vexmira_viewer vexmira-icon-export \
    vexmira-update-helper vexmira_package_files >"$work/next-build.log" 2>&1 || { tail -40 "$work/next-build.log"; exit 1; }
  cpack --config build/release/CPackConfig.cmake -G DEB -B "$work/next-package" >"$work/next-cpack.log" 2>&1 ||
    { cat "$work/next-cpack.log"; exit 1; }
)
new_deb="$work/vexmira_${new_version}_amd64.deb"
mv "$work/next-package/vexmira_${new_version}_amd64.deb" "$new_deb"
rm -rf "$next" "$work/next-package"
echo "built $new_version in $(( SECONDS - t )) s"
# The installed program, started from the tray host's display with a home of its own, finds it at the
# stand-in service and installs it through the package tool.
mkdir -p "$work/home" "$work/tmp"
mkdir -m 0700 "$work/runtime"
chmod 0755 "$work" "$work/tmp"
HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime" TMPDIR="$work/tmp" \
  VEXMIRA_NEW_PACKAGE="$new_deb" VEXMIRA_NEW_VERSION="$new_version" \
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
