#!/usr/bin/env bash
# Cross-builds the programs for Windows x86-64 on Debian, with mingw-w64:
#   scripts/build-windows.sh [--tests] [build folder, default build-windows]
# With --tests it builds the test programs that apply on Windows too
# (scripts/test-windows.sh runs them under Wine).
# It installs what it needs (scripts/setup.sh --windows), cross-builds the
# libraries Debian has no mingw build of from their Debian source packages
# into a cache outside the clone, then configures and builds the project
# with cmake/mingw-w64-x86_64.cmake.
#
# The cache, ${HUBSVC_WINDOWS_CACHE:-${XDG_CACHE_HOME:-~/.cache}/hubsvc-windows},
# holds one prefix a library, named after its source package and Debian
# version (include/, lib/, lib/pkgconfig/), so a new version is built
# beside the old one and a machine builds each version once. A prefix
# counts only once its marker is there, written last: an interrupted
# build is done again.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
tests=OFF
if [ "${1:-}" = --tests ]; then
  tests=ON
  shift
fi
build=${1:-$root/build-windows}
cache=${HUBSVC_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/hubsvc-windows}
host=x86_64-w64-mingw32
jobs=$(nproc)
marker=.hubsvc-complete
started=$(date +%s)

"$root/scripts/setup.sh" --windows

if [ "$(id -u)" -ne 0 ]; then sudo=sudo; else sudo=; fi

# apt-get source needs deb-src entries. They are added once, in a file of
# their own, beside the machine's Debian entries: the same mirrors, suites
# and components, so the sources match the packages the machine installs.
# shellcheck source=/dev/null
release=$(. /etc/os-release && echo "$VERSION_CODENAME")
has_debian_sources() {
  apt-get source --print-uris -qq sqlite3 >/dev/null 2>&1
}
# deb822 files: each stanza of type deb for this release, as deb-src.
debian_source_entries() {
  local file
  for file in /etc/apt/sources.list.d/*.sources; do
    [ -f "$file" ] || continue
    awk -v release="$release" 'BEGIN { RS = ""; FS = "\n" }
      {
        deb = 0; ours = 0; body = ""
        for (i = 1; i <= NF; i++) {
          if ($i ~ /^#/) continue
          if ($i ~ /^Types:/) { if ($i ~ /[: ]deb( |$)/) deb = 1; continue }
          if ($i ~ /^Suites:/ && $i ~ ("[: ]" release "(-[a-z]+)?( |$)")) ours = 1
          body = body $i "\n"
        }
        if (deb && ours) printf "Types: deb-src\n%s\n", body
      }' "$file"
  done
}
# One-line entries of sources.list and *.list: deb becomes deb-src.
debian_source_lines() {
  local file
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    if [ -f "$file" ]; then cat "$file"; fi
  done |
    awk -v release="$release" '$1 == "deb" && $0 ~ ("[ ]" release "(-[a-z]+)?[ ]") { sub(/^deb/, "deb-src"); print }'
}
if ! has_debian_sources; then
  entries=$(debian_source_entries)
  lines=$(debian_source_lines)
  if [ -z "$entries$lines" ]; then
    echo "build-windows.sh: no Debian $release entry in /etc/apt/sources.list(.d) to add deb-src beside" >&2
    exit 1
  fi
  if [ -n "$entries" ]; then
    printf '%s\n' "$entries" | $sudo tee /etc/apt/sources.list.d/hubsvc-deb-src.sources >/dev/null
  fi
  if [ -n "$lines" ]; then
    printf '%s\n' "$lines" | $sudo tee /etc/apt/sources.list.d/hubsvc-deb-src.list >/dev/null
  fi
  echo "Added deb-src entries for $release; updating the package lists"
  $sudo apt-get update -qq
fi

# The versions of a source package that the package lists offer, newest
# first. A mirror may lack the newest one's files: the next is tried then.
source_versions() {
  apt-cache showsrc --only-source "$1" | sed -n 's/^Version: //p' | sort -u -V -r
}

# Fetches and unpacks one version of a source package into a scratch
# folder, and prints the unpacked tree's path.
fetch_source() {
  local package=$1 version=$2 work=$3
  (cd "$work" && apt-get source -qq "$package=$version" >fetch.log 2>&1) || return 1
  find "$work" -mindepth 1 -maxdepth 1 -type d -name "$package-*" | head -n 1
}

# One library a function: the unpacked source tree is the working folder,
# $prefix the cache folder it installs into.
build_sqlite3() {
  # The amalgamation is generated on the host (its generators run there),
  # then compiled for Windows with Debian's own compile-time options.
  local defines version
  mapfile -t defines < <(grep -o -- '-DSQLITE_[A-Z0-9_]*\(=[0-9]*\)\?' debian/rules | sort -u)
  mkdir -p native
  (cd native && ../configure --disable-tcl --disable-readline --disable-editline >configure.log &&
    make -j"$jobs" sqlite3.c sqlite3.h >make.log)
  $host-gcc-posix -O2 -fno-strict-aliasing "${defines[@]}" -c native/sqlite3.c -o sqlite3.o
  $host-ar rcs libsqlite3.a sqlite3.o
  install -D -m 644 libsqlite3.a "$prefix/lib/libsqlite3.a"
  install -D -m 644 native/sqlite3.h "$prefix/include/sqlite3.h"
  install -D -m 644 src/sqlite3ext.h "$prefix/include/sqlite3ext.h"
  version=$(sed -n 's/^#define SQLITE_VERSION *"\(.*\)"/\1/p' native/sqlite3.h)
  write_pc sqlite3 "SQLite" "SQL database engine" "$version" -lsqlite3
}
# A package file for a library whose build writes none for Windows.
write_pc() {
  local file=$1 name=$2 description=$3 version=$4 libs=$5
  mkdir -p "$prefix/lib/pkgconfig"
  cat >"$prefix/lib/pkgconfig/$file.pc" <<EOF
prefix=$prefix
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: $name
Description: $description
Version: $version
Libs: -L\${libdir} $libs
Cflags: -I\${includedir}
EOF
}
build_libdeflate() {
  # Its Makefile names a mingw static library libdeflatestatic.lib; the
  # usual name lets the linker find it as -ldeflate.
  make -j"$jobs" CC=$host-gcc-posix AR=$host-ar STATIC_LIB_SUFFIX=.a libdeflate.a >make.log
  install -D -m 644 libdeflate.a "$prefix/lib/libdeflate.a"
  install -D -m 644 libdeflate.h "$prefix/include/libdeflate.h"
  write_pc libdeflate libdeflate "Fast implementation of DEFLATE, zlib, and gzip" \
    "$(sed -n 's/^#define LIBDEFLATE_VERSION_STRING[^"]*"\(.*\)"/\1/p' libdeflate.h)" -ldeflate
}
build_libzip() {
  cmake -S . -B cross -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF \
    -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF \
    -DENABLE_COMMONCRYPTO=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF -DENABLE_OPENSSL=OFF \
    -DENABLE_WINDOWS_CRYPTO=ON -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -Wno-dev >configure.log
  cmake --build cross -j "$jobs" >make.log
  cmake --install cross >install.log
  # Without ZIP_STATIC, zip.h declares the functions as a DLL's imports.
  sed -i 's/^Cflags: .*/& -DZIP_STATIC/' "$prefix/lib/pkgconfig/libzip.pc"
}
build_openssl() {
  # Only the libraries, their headers and package files: no programs,
  # tests or manual pages.
  CC=$host-gcc-posix CXX=$host-g++-posix AR=$host-ar RANLIB=$host-ranlib RC=$host-windres \
    ./Configure mingw64 no-shared no-tests --prefix="$prefix" --libdir=lib >configure.log
  make -j"$jobs" build_libs >make.log 2>&1
  make install_dev >install.log
}
build_libmicrohttpd() {
  mkdir -p cross && cd cross
  ../configure --host=$host --prefix="$prefix" --disable-shared --enable-static --disable-https \
    --disable-doc --disable-examples --disable-curl --without-gnutls >configure.log
  make -j"$jobs" -C src/microhttpd >make.log
  make -C src/microhttpd install >install.log
  make install-pkgconfigDATA >>install.log
  make -C src/include install >>install.log
  # The libraries it needs on Windows are in its libtool file alone.
  local needs
  needs=$(sed -n "s/^dependency_libs='\(.*\)'/\1/p" "$prefix/lib/libmicrohttpd.la")
  sed -i "s|^Libs: .*|& $needs|" "$prefix/lib/pkgconfig/libmicrohttpd.pc"
  rm "$prefix/lib/libmicrohttpd.la"
}

# Builds one version of a library into its cache prefix. It leaves the
# prefix without its marker when the version's source cannot be fetched,
# and ends the script when it does not build. (Called as a plain command:
# in a condition, bash would not stop at a failing step of the build.)
build_into_cache() {
  local package=$1 version=$2 prefix=$3 work tree status package_started
  mkdir -p "$cache"
  work=$(mktemp -d "$cache/.source-$package.XXXXXX")
  tree=$(fetch_source "$package" "$version" "$work") || {
    echo "$package $version: its source cannot be fetched, trying an earlier version ($(grep -m1 '^E:' "$work/fetch.log" | cut -c4-))"
    rm -rf "$work"
    return 0
  }
  echo "Building $package $version for Windows into $prefix"
  package_started=$(date +%s)
  rm -rf "$prefix"
  set +e
  (set -e; cd "$tree"; "build_$package")
  status=$?
  set -e
  if [ $status -ne 0 ]; then
    echo "build-windows.sh: building $package failed; its logs are in $tree" >&2
    exit 1
  fi
  # Relocatable package files (the cache may be reached under another path
  # later: a moved home, a mounted cache), which name the libraries a
  # static library needs in Libs, as pkg-config --static would.
  local pc
  for pc in "$prefix"/lib/pkgconfig/*.pc; do
    awk '/^prefix=/ { $0 = "prefix=${pcfiledir}/../.." }
      /^Libs.private:/ { private = private " " substr($0, 15); next }
      { line[++n] = $0 }
      END { for (i = 1; i <= n; i++) { if (line[i] ~ /^Libs:/) line[i] = line[i] private; print line[i] } }' \
      "$pc" >"$pc.new"
    mv "$pc.new" "$pc"
  done
  date -u +%FT%TZ >"$prefix/$marker"
  rm -rf "$work"
  times+=("$package $version: $(($(date +%s) - package_started)) s")
}

# Scratch folders that an interrupted run left behind.
rm -rf "$cache"/.source-*
prefixes=()
times=()
for package in sqlite3 libdeflate libzip openssl libmicrohttpd; do
  found=
  for version in $(source_versions "$package"); do
    prefix=$cache/$package-${version#*:}
    if [ ! -f "$prefix/$marker" ]; then
      build_into_cache "$package" "$version" "$prefix"
    fi
    if [ -f "$prefix/$marker" ]; then
      found=$prefix
      break
    fi
  done
  if [ -z "$found" ]; then
    echo "build-windows.sh: no version of the Debian source package $package could be fetched" >&2
    exit 1
  fi
  prefixes+=("$found")
done
if ((${#times[@]})); then
  echo "Libraries built:"
  printf '  %s\n' "${times[@]}"
fi

# The project: its Windows targets, with the libraries of the cache and
# mingw-w64's zlib.
prefix_path=$(IFS=';'; echo "${prefixes[*]}")
libdir=/usr/$host/lib/pkgconfig
for prefix in "${prefixes[@]}"; do libdir=$libdir:$prefix/lib/pkgconfig; done
# Another set of prefixes (a library's new version, another cache) starts
# the build folder's cache afresh: it holds the paths found in the old ones.
fresh=()
if [ -f "$build/CMakeCache.txt" ] &&
  [ "$(sed -n 's/^CMAKE_PREFIX_PATH:[A-Z]*=//p' "$build/CMakeCache.txt")" != "$prefix_path" ]; then
  fresh=(--fresh)
fi
PKG_CONFIG_LIBDIR=$libdir cmake "${fresh[@]}" -S "$root" -B "$build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DCMAKE_PREFIX_PATH="$prefix_path" \
  -DCMAKE_BUILD_TYPE=Release -DHUBSVC_TESTS=$tests -DHUBSVC_BENCH=OFF >/dev/null
cmake --build "$build" -j "$jobs"

echo "Built for Windows in $build:"
sed 's/^/  /' "$build/hubsvc-windows-built.txt"
echo "Programs:"
# (The test programs and the Wine prefix that runs them are not listed.)
programs=$(find "$build" -name '*.exe' -not -path '*/CMakeFiles/*' -not -path "$build/tests/*" \
  -not -path "$build/wine-prefix/*" -printf '  %P\n' | sort)
echo "${programs:-  none yet}"
echo "Left out until they compile for Windows (cmake/HubsvcWindowsPending.cmake):"
sed 's/^/  /' "$build/hubsvc-windows-pending.txt"
echo "Done in $(($(date +%s) - started)) s"
