#!/usr/bin/env bash
# Builds the Debian package in build-deb/ as a packager would: a Release build with
# Debian's hardening flags, no tests, then cpack. lintian must find no error in it.
# With --check the package is then installed with apt-get, each installed program must
# answer --version and man must find each page; the package is removed again afterwards
# unless it was installed before.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
dir=build-deb

export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cppflags=$(dpkg-buildflags --get CPPFLAGS)
# SUITE_WERROR=ON in the environment makes warnings errors here too (CI sets it).
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
  -DSUITE_WERROR="${SUITE_WERROR:-OFF}" \
  -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CXXFLAGS) $cppflags" \
  -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" >/dev/null
cmake --build "$dir" -j"$jobs"
rm -f "$dir"/*.deb
(cd "$dir" && cpack -G DEB >/dev/null)
deb=$(ls "$dir"/*.deb)
echo "Package: $deb"

if command -v lintian >/dev/null; then
  # lintian warns that it runs as root; that is no finding about the package.
  lintian --fail-on error "$deb" 2> >(grep -v 'root privileges' >&2)
  echo "lintian finds no error."
else
  echo "lintian is not installed: the package is not checked" >&2
fi

[ "${1:-}" = "--check" ] || exit 0

name=$(dpkg-deb -f "$deb" Package)
version=$(dpkg-deb -f "$deb" Version)
installed_before=$(dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -c "install ok installed" || true)
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "./$deb" >/dev/null
[ "$installed_before" = 1 ] ||
  trap 'DEBIAN_FRONTEND=noninteractive $SUDO apt-get purge -y -q "$name" >/dev/null' EXIT

fail=0
for program in $(dpkg -L "$name" | grep '^/usr/bin/' | xargs -n1 basename); do
  out=$("/usr/bin/$program" --version) || { echo "FAIL: $program --version"; fail=1; }
  [ "$out" = "$program $version" ] || { echo "FAIL: $program --version says '$out'"; fail=1; }
  page=$(man -w "$program" 2>/dev/null) || { echo "FAIL: man finds no page for $program"; fail=1; }
  echo "$program: $out, $page"
  [ -f "/usr/share/bash-completion/completions/$program" ] ||
    { echo "FAIL: no completion for $program"; fail=1; }
done
# bash-completion finds each program's completion where the package put it.
loader=/usr/share/bash-completion/bash_completion
for program in $(dpkg -L "$name" | grep '^/usr/bin/' | xargs -n1 basename); do
  bash -c "source $loader; _completion_loader $program; complete -p $program" 2>/dev/null |
    grep -q _pcdisk_suite || { echo "FAIL: bash-completion does not load $program's completion"; fail=1; }
done
man -w 7 pcdisk-machine >/dev/null || { echo "FAIL: man finds no pcdisk-machine(7)"; fail=1; }
for doc in README.md copyright changelog.gz; do
  [ -f "/usr/share/doc/$name/$doc" ] || { echo "FAIL: /usr/share/doc/$name/$doc is missing"; fail=1; }
done
[ "$fail" = 0 ] && echo "The installed package checks out."
exit "$fail"
