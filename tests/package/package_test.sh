#!/bin/sh
# Builds the Debian package from a build folder and checks either what it
# holds and its control fields (contents), or what lintian says of it
# (lintian; exit status 77, a skip, where lintian is not installed).
set -eu
build=$1 check=$2
if [ "$check" = lintian ] && ! command -v lintian >/dev/null; then
  echo "lintian is not installed: the package was not checked by it"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

(cd "$build" && cpack -G DEB -B "$work" >/dev/null)
deb=$(ls "$work"/wendrake_*_amd64.deb "$work"/wendrake_*.deb 2>/dev/null | head -n 1)
test -f "$deb" || { echo "no package was made"; exit 1; }
status=0

if [ "$check" = lintian ]; then
  report=$(lintian "$deb" 2>/dev/null || true)
  if printf '%s\n' "$report" | grep -q '^E:'; then
    printf '%s\n' "$report"
    status=1
  fi
  exit $status
fi

files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { $1 = $2 = $3 = $4 = $5 = ""; sub(/^ +/, ""); print }' | sort)
want="./usr/bin/Wendrake
./usr/bin/wendrake -> Wendrake
./usr/share/bash-completion/completions/Wendrake
./usr/share/bash-completion/completions/wendrake -> Wendrake
./usr/share/doc/wendrake/changelog.gz
./usr/share/doc/wendrake/copyright
./usr/share/doc/wendrake/names.md
./usr/share/man/man1/Wendrake.1.gz
./usr/share/man/man1/wendrake.1.gz -> Wendrake.1.gz"
# The page, where this build made it.
if [ -f "$build/web/Wendrake.html" ]; then
  want=$(printf '%s\n./usr/share/wendrake/Wendrake.html' "$want" | sort)
fi
if [ "$files" != "$want" ]; then
  printf 'the package holds:\n%s\nwanted:\n%s\n' "$files" "$want"
  status=1
fi

for field in Package Version Maintainer Description Section Depends; do
  value=$(dpkg-deb -f "$deb" "$field")
  [ -n "$value" ] || { echo "no $field field"; status=1; }
done
[ "$(dpkg-deb -f "$deb" Package)" = wendrake ] || { echo "not named wendrake"; status=1; }
# The long description is folded text: a line of it that begins with more
# than the one space of a continued field is shown verbatim.
if dpkg-deb -f "$deb" Description | tail -n +2 | grep -q '^  '; then
  echo "the description has lines that Debian shows verbatim"
  status=1
fi
# Depends names the package of each library the program is linked to, and
# nothing else: with the C++ runtime linked in, libc alone.
dpkg-deb -x "$deb" "$work/root"
depends=$(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed 's/^ *//; s/ .*//' | sort -u)
libraries=$(readelf -d "$work/root/usr/bin/Wendrake" |
  sed -n 's/.*Shared library: \[\(.*\)\]/\1/p')
arch=$(dpkg --print-architecture)
packages=$(for library in $libraries; do
  # The package of this architecture: libc6-i386 ships a loader of the
  # same name too.
  dpkg -S "*/$library" 2>/dev/null | grep "^[^:]*:$arch:" | head -n 1 | cut -d: -f1
done | sort -u)
if [ "$depends" != "$packages" ]; then
  printf 'Depends names:\n%s\nthe program is linked to libraries of:\n%s\n' \
    "$depends" "$packages"
  status=1
fi

# The program in the package runs, and says its version.
"$work/root/usr/bin/Wendrake" --version | head -n 1 |
  grep -qx "Wendrake $(dpkg-deb -f "$deb" Version)" ||
  { echo "the packaged program does not tell its version"; status=1; }

exit $status
