#!/usr/bin/env bash
# Installs the build into a scratch prefix, builds a consumer of the components package against it and
# runs it; checks the portable archive's contents; checks the first-run demo; builds the Debian
# package, installs it on this machine, checks it and removes it again.
# Usage: check_package.sh BUILD_DIR SOURCE_DIR consumer|archive|subdirectory|demo|deb
# Exits 77 (a skip) where the machine does not allow the check.
set -euo pipefail
build=$1 source=$2 mode=$3
# shellcheck source=../../scripts/lib/packages.sh
source "$source/scripts/lib/packages.sh"
work=$(mktemp -d /tmp/trovamel-package-XXXXXX)
installed=""
cleanup() {
  # Whatever failed on the way, the machine ends without the package.
  if [ -n "$installed" ]; then
    DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq trovamel >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
# A stop from outside (ctest's timeout, Ctrl+C) still runs the cleanup.
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
skip() { echo "SKIP: $*"; exit 77; }
# What the install adds beside the program: the icon at each rendered size, each shell's completion.
icons=()
for png in "$source"/dist/icons/trovamel-*.png; do
  size=${png##*-}
  size=${size%.png}
  icons+=("share/icons/hicolor/${size}x${size}/apps/trovamel.png")
done
completions=(share/bash-completion/completions/trovamel share/zsh/vendor-completions/_trovamel
  share/fish/vendor_completions.d/trovamel.fish)
# Runs a command, showing what it said only when it fails.
quietly() {
  "$@" >"$work/said" 2>&1 || { cat "$work/said"; return 1; }
}

# Runs a sample program of the components on a folder of two text files: it must find both and copy
# the first.
finds_and_copies() {
  mkdir -p "$work/data/sub"
  echo one >"$work/data/a.txt"
  echo two >"$work/data/sub/b.txt"
  "$1" "$work/data" "$work/copy.txt"
  cmp "$work/data/a.txt" "$work/copy.txt"
}

# Without a display the program stops at the display check, which comes after it has found the window
# program: the layout holds it where the program looks.
finds_its_window() {
  local said
  said=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$1" 2>&1) && { echo "$1 opened a window"; exit 1; }
  grep -q "cannot open the window: DISPLAY is not set" <<<"$said" || { echo "$1 said: $said"; exit 1; }
}

case $mode in
consumer)
  cmake --install "$build" --prefix "$work/prefix" >/dev/null
  # An FHS tree: our headers in a folder of their own, data and papers under share.
  prefix="$work/prefix"
  (cd "$prefix" && find . -type f | sed 's|^\./||' | grep -v '^include/\|^lib/' | sort) >"$work/list"
  expected=$(printf '%s\n' bin/trovamel share/applications/trovamel.desktop share/doc/trovamel/copyright \
    share/doc/trovamel/trovamel.ini.example share/icons/hicolor/scalable/apps/trovamel.svg \
    "${icons[@]}" "${completions[@]}" \
    share/man/man1/trovamel.1 share/metainfo/io.github.trovamel.Trovamel.metainfo.xml | sort)
  if [ "$(cat "$work/list")" != "$expected" ]; then
    echo "the install holds:"; cat "$work/list"; exit 1
  fi
  test "$(ls "$prefix/include")" = trovamel
  test -f "$prefix/include/trovamel/components/FindFile.h"
  # Each public header includes what it uses: alone, it compiles.
  for header in "$prefix"/include/trovamel/*/*.h; do
    echo "#include \"${header#"$prefix/include/trovamel/"}\"" |
      c++ -std=c++20 -fsyntax-only -I"$prefix/include/trovamel" -x c++ - ||
      { echo "$header does not compile alone"; exit 1; }
  done
  cmake -S "$source/tests/package/consumer" -B "$work/consumer" -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
  cmake --build "$work/consumer" >/dev/null
  # The consumer must not need Qt: it links only what the package brings.
  if ldd "$work/consumer/consumer" | grep -qi qt; then echo "consumer links Qt"; exit 1; fi
  finds_and_copies "$work/consumer/consumer"
  ;;
archive)
  (cd "$build" && cpack -G TGZ -B "$work/pack" >/dev/null)
  archive=$(ls "$work"/pack/*.tar.gz)
  tar -tzf "$archive" | sed 's|^[^/]*/||' | grep -v '/$' | sort >"$work/list"
  expected=$(printf '%s\n' bin/trovamel bin/trovamel.ini.example lib/trovamel/modules/trovamel-convert.so \
    lib/trovamel/modules/trovamel-rewrite.so lib/trovamel/modules/trovamel-tags.so \
    lib/trovamel/modules/trovamel-udisks.so \
    lib/trovamel/trovamel-window share/applications/trovamel.desktop share/doc/trovamel/copyright \
    share/icons/hicolor/scalable/apps/trovamel.svg "${icons[@]}" "${completions[@]}" \
    share/man/man1/trovamel.1 | sort)
  if [ "$(cat "$work/list")" != "$expected" ]; then
    echo "archive holds:"; cat "$work/list"; exit 1
  fi
  mkdir "$work/unpacked"
  tar -xzf "$archive" -C "$work/unpacked"
  test -x "$work"/unpacked/*/bin/trovamel
  finds_its_window "$work"/unpacked/*/bin/trovamel
  ;;
subdirectory)
  # Included by another project, the build stays inside its own tree and its headers are found.
  cmake -S "$source/tests/package/subdirectory" -B "$work/host" -DTROVAMEL_SOURCE="$source" >/dev/null
  cmake --build "$work/host" -j"$(nproc)" >/dev/null
  finds_and_copies "$work/host/host"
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
deb)
  [ "$(id -u)" -eq 0 ] || skip "installing a package needs root"
  command -v apt-get >/dev/null || skip "no apt-get on this machine"
  # The check ends with a purge: it must not take away a trovamel this machine had before.
  if package_installed trovamel; then
    skip "a trovamel package is installed already"
  fi
  [ ! -e /usr/bin/trovamel ] || skip "/usr/bin/trovamel exists already"
  for tool in lintian appstreamcli desktop-file-validate dpkg-shlibdeps; do
    command -v "$tool" >/dev/null || { echo "$tool is missing: run scripts/setup"; exit 1; }
  done

  # The first line of --version: "trovamel 0.2.0"; the copyright and licence follow.
  version=$("$build/trovamel" --version | sed -n '1s/^trovamel //p')
  arch=$(dpkg --print-architecture)
  (cd "$build" && quietly cpack -G DEB -B "$work/pack")
  deb="$work/pack/trovamel_${version}_${arch}.deb"
  test -f "$deb" || { echo "no $deb; the folder holds:"; ls "$work/pack"; exit 1; }

  # The dependencies: the libraries from the scan of the binary, the editor's opener by hand.
  depends=$(dpkg-deb -f "$deb" Depends)
  names=$(sed 's/ *([^)]*)//g; s/, */\n/g' <<<"$depends")
  for library in libc6 libstdc++6 libqt6core6 libqt6widgets6; do
    grep -Fqx "$library" <<<"$names" || { echo "Depends lacks $library: $depends"; exit 1; }
  done
  test "$(dpkg-deb -f "$deb" Recommends)" = xdg-utils
  test "$(dpkg-deb -f "$deb" Maintainer)" = "Trovamel developers <trovamel@users.noreply.github.com>"

  # Warnings and pedantic tags fail too: none is kept. (Only info tags are left: the binary's .comment section and
  # the hardening flags of Debian's own build helpers, which this build does not use.)
  lintian --pedantic --fail-on error,warning,pedantic "$deb" 2> >(grep -v "running with root privileges" >&2)

  chmod 755 "$work" "$work/pack" # apt reads the file as its own unprivileged user
  installed=yes
  (cd "$work/pack" && quietly env DEBIAN_FRONTEND=noninteractive apt-get install -y "./$(basename "$deb")")
  package_installed trovamel
  test "$(/usr/bin/trovamel --version | head -n 1)" = "trovamel $version"
  if ldd /usr/bin/trovamel | grep -i qt; then echo "/usr/bin/trovamel loads Qt"; exit 1; fi
  finds_its_window /usr/bin/trovamel

  dpkg -L trovamel | while read -r path; do [ -d "$path" ] || echo "$path"; done | sort >"$work/list"
  expected=$(printf '%s\n' /usr/bin/trovamel /usr/lib/trovamel/modules/trovamel-convert.so \
    /usr/lib/trovamel/modules/trovamel-rewrite.so /usr/lib/trovamel/modules/trovamel-tags.so \
    /usr/lib/trovamel/modules/trovamel-udisks.so /usr/lib/trovamel/trovamel-window \
    /usr/share/applications/trovamel.desktop \
    /usr/share/doc/trovamel/changelog.gz /usr/share/doc/trovamel/copyright \
    /usr/share/doc/trovamel/trovamel.ini.example /usr/share/icons/hicolor/scalable/apps/trovamel.svg \
    "${icons[@]/#//usr/}" "${completions[@]/#//usr/}" \
    /usr/share/man/man1/trovamel.1.gz /usr/share/metainfo/io.github.trovamel.Trovamel.metainfo.xml | sort)
  if [ "$(cat "$work/list")" != "$expected" ]; then
    echo "the package installed:"; cat "$work/list"; exit 1
  fi

  metainfo=/usr/share/metainfo/io.github.trovamel.Trovamel.metainfo.xml
  quietly appstreamcli validate --no-net "$metainfo"
  desktop-file-validate /usr/share/applications/trovamel.desktop
  # The papers name this version: its release notes and its changelog entry.
  grep -q "<release version=\"$version\"" "$metainfo" || { echo "$metainfo has no release $version"; exit 1; }
  test "$(zcat /usr/share/doc/trovamel/changelog.gz | dpkg-parsechangelog -l- -SVersion)" = "$version"
  zcat /usr/share/man/man1/trovamel.1.gz | grep -q '^\.SH FILES'
  zcat /usr/share/man/man1/trovamel.1.gz | grep -q "^\.TH TROVAMEL 1 \".*\" \"trovamel $version\"" ||
    { echo "the man page names another version than $version"; exit 1; }

  # Installed, the program has no settings beside it: it reads the user's configuration folder.
  mkdir -p "$work/home/.config/trovamel" "$work/music" "$work/stick"
  echo song >"$work/music/a.mp3"
  printf '[Drives]\nF=%s\n[Default]\nDirectory=%s\nLetter=F\nSize=1\nExt0=mp3\n' "$work/stick" "$work/music" \
    >"$work/home/.config/trovamel/trovamel.ini"
  dry=$(env -u XDG_CONFIG_HOME HOME="$work/home" /usr/bin/trovamel --fill --dry-run)
  grep -q "^Candidates: 1 files" <<<"$dry" || { echo "the dry run said: $dry"; exit 1; }

  quietly env DEBIAN_FRONTEND=noninteractive apt-get purge -y trovamel
  installed=""
  if dpkg -s trovamel >/dev/null 2>&1; then echo "trovamel is still known to dpkg"; exit 1; fi
  while read -r path; do
    if [ -e "$path" ]; then echo "$path is left behind"; exit 1; fi
  done <"$work/list"
  ;;
*)
  echo "unknown mode $mode"
  exit 2
  ;;
esac
echo "package $mode ok"
