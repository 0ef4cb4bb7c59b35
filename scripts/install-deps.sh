#!/usr/bin/env bash
# Installs every build and test dependency from Debian's packages.
# Safe to run again: apt-get skips what is already installed.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  zlib1g-dev libisal-dev libssl-dev libcurl4-openssl-dev
  libpugixml-dev nlohmann-json3-dev libcpp-httplib-dev
  libsimdjson-dev   # quill's request bodies
  libboost-dev   # quill's listener: Beast over Asio
  libxxhash-dev  # the stand-in server's cache of compressed answers
  libsqlite3-dev sqlite3
  qt6-base-dev
  xvfb xauth
  libgtest-dev libgmock-dev libbenchmark-dev
  curl
  nginx-light rsync time   # bench/run_update_bench.sh: anchors, memory figures
  libengine-gost-openssl
  chromium firefox-esr wrk   # quill's browser tests and its benchmark
  libnss3-tools  # certutil: the browser test trusts the service certificate through NSS
  libomniorb4-dev libomnithread4-dev omniidl   # corelink.dll and the server's CORBA face
  clang libclang-rt-14-dev llvm   # the fuzz preset: libFuzzer, sanitizers, symbolizer
  lintian   # scripts/package.sh checks the Debian packages
  # The Windows cross build (presets win64, win32): the compilers, Wine to run the
  # win64 tests, zlib for Windows, wixl for the installer, and dpkg-source for
  # scripts/build-win-deps.sh, which builds the other libraries from Debian's sources
  g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix
  wine wine64 libz-mingw-w64-dev msitools dpkg-dev xz-utils
)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ "${#missing[@]}" -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
