# Debian package helpers for the scripts and the package check; source it, do not run it.

# What building and running the window needs (scripts/run)...
program_packages=(cmake g++ make pkg-config qt6-base-dev libgl-dev libblkid-dev nlohmann-json3-dev
  libtag1-dev xdg-utils tzdata libsndfile1-dev libmp3lame-dev libjpeg62-turbo-dev libpng-dev
  libsystemd-dev)
# ...and what the tests, the benchmarks, the format target and the package checks add (scripts/setup):
# test sticks on loop devices, the encoders that make the tests' tagged audio, building and checking
# the .deb, the shells whose completions are checked, and the private D-Bus buses of the stand-ins.
test_packages=(libgtest-dev libgmock-dev libbenchmark-dev clang-format
  fusefat exfat-fuse exfatprogs dosfstools e2fsprogs fuse3 fatsort
  flac lame vorbis-tools opus-tools
  lintian appstream desktop-file-utils dpkg-dev file
  zsh fish
  python3-dbusmock dbus-daemon)

# True when the Debian package $1 is installed.
package_installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}

# Installs those of the named Debian packages that are missing, through sudo unless run as root.
# Another apt at work holds its locks: this waits for it rather than failing at once.
install_missing_packages() {
  local missing=() p sudo="" tries=0
  for p in "$@"; do
    package_installed "$p" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "Installing: ${missing[*]}"
  # The lists' lock does not honour DPkg::Lock::Timeout: every 5 s for up to 5 minutes.
  until $sudo apt-get update -qq; do
    tries=$((tries + 1))
    if [ $tries -ge 60 ]; then
      echo "apt-get update failed for 5 minutes" >&2
      return 1
    fi
    echo "apt-get update failed (another apt at work?): again in 5 s" >&2
    sleep 5
  done
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq -o DPkg::Lock::Timeout=300 "${missing[@]}"
}
