#!/usr/bin/env bash
# Installs the build into a scratch prefix, builds a consumer of the components package against it and
# runs it; checks the portable archive's contents; checks the first-run demo.
# Usage: check_package.sh BUILD_DIR SOURCE_DIR consumer|archive|subdirectory|demo
set -euo pipefail
build=$1 source=$2 mode=$3
work=$(mktemp -d /tmp/trovamel-package-XXXXXX)
trap 'rm -rf "$work"' EXIT

case $mode in
consumer)
  cmake --install "$build" --prefix "$work/prefix" >/dev/null
  cmake -S "$source/tests/package/consumer" -B "$work/consumer" -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
  cmake --build "$work/consumer" >/dev/null
  # The consumer must not need Qt: it links only what the package brings.
  if ldd "$work/consumer/consumer" | grep -qi qt; then echo "consumer links Qt"; exit 1; fi
  mkdir -p "$work/data/sub"
  echo one >"$work/data/a.txt"
  echo two >"$work/data/sub/b.txt"
  "$work/consumer/consumer" "$work/data" "$work/copy.txt"
  cmp "$work/data/a.txt" "$work/copy.txt"
  ;;
archive)
  (cd "$build" && cpack -G TGZ -B "$work/pack" >/dev/null)
  archive=$(ls "$work"/pack/*.tar.gz)
  tar -tzf "$archive" | sed 's|^[^/]*/||' | grep -v '/$' | sort >"$work/list"
  expected=$(printf '%s\n' bin/trovamel bin/trovamel.ini.example share/applications/trovamel.desktop \
    share/icons/hicolor/scalable/apps/trovamel.svg share/man/man1/trovamel.1 | sort)
  if [ "$(cat "$work/list")" != "$expected" ]; then
    echo "archive holds:"; cat "$work/list"; exit 1
  fi
  mkdir "$work/unpacked"
  tar -xzf "$archive" -C "$work/unpacked"
  test -x "$work"/unpacked/*/bin/trovamel
  ;;
subdirectory)
  # Included by another project, the build stays inside its own tree and its headers are found.
  cmake -S "$source/tests/package/subdirectory" -B "$work/host" -DTROVAMEL_SOURCE="$source" >/dev/null
  cmake --build "$work/host" -j"$(nproc)" >/dev/null
  mkdir -p "$work/data/sub"
  echo one >"$work/data/a.txt"
  echo two >"$work/data/sub/b.txt"
  "$work/host/host" "$work/data" "$work/copy.txt"
  cmp "$work/data/a.txt" "$work/copy.txt"
  ;;
demo)
  # The first run makes a demo that a run can fill; an existing trovamel.ini is never touched.
  mkdir "$work/build"
  "$source/scripts/demo" "$work/build" >/dev/null
  grep -q "^F=$work/build/demo/stick$" "$work/build/trovamel.ini"
  test "$(find "$work/build/demo/collection" -type f | wc -l)" -gt 20
  echo "[Default]" >"$work/build/trovamel.ini"
  "$source/scripts/demo" "$work/build"
  test "$(cat "$work/build/trovamel.ini")" = "[Default]"
  ;;
esac
echo "package $mode ok"
