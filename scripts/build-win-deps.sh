#!/usr/bin/env bash
# Builds the libraries of the Windows cross build from Debian's own source packages
# (nothing is downloaded from anywhere but the Debian mirrors of apt's sources):
#
#   OpenSSL (shared: the GOST engine loads into it), the GOST engine (a loadable
#   engine DLL), curl on Schannel (static, no OpenSSL), pugixml, simdjson,
#   GoogleTest + GoogleMock (static)
#
# Where a mirror serves a source package's upstream tarball but not Debian's
# packaging tarball (seen for libengine-gost-openssl), the upstream tarball,
# checked against the .dsc, is built without Debian's patches; the log says so.
#
# zlib comes from libz-mingw-w64-dev; the header-only libraries (Boost, nlohmann-json,
# xxHash) are linked from /usr/include into an include folder of their own, so that
# the cross compiler sees only them and not all of /usr/include.
#
#   scripts/build-win-deps.sh [win64|win32|all]      (default: all)
#
# Everything lands in ${OLM_WIN_DEPS:-/var/cache/olm-win-deps}/<arch>/ (include/, lib/,
# bin/ with the DLLs, lib/engines-3/ with the engine). A stamp per library, named
# after its source version and a digest of the recipe below, makes a second run do
# nothing; a new source version or a changed recipe builds that library again. The
# time each library took is printed.
set -euo pipefail
shopt -s inherit_errexit

ROOT=${OLM_WIN_DEPS:-/var/cache/olm-win-deps}
JOBS=$(nproc)
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

# The Debian source package of each library, in build order.
LIBRARIES=(openssl gost curl pugixml simdjson googletest headers)
declare -A SOURCE_PACKAGE=(
  [openssl]=openssl [gost]=libengine-gost-openssl [curl]=curl [pugixml]=pugixml
  [simdjson]=simdjson [googletest]=googletest)

declare -A RESOLVED=()  # package -> the source version this run builds

log() { echo "build-win-deps: $*"; }

# --- Debian source packages ----------------------------------------------------

# apt-get source needs deb-src entries; they are added for the suites that
# debian.sources already names, and the package lists are fetched once.
ensure_deb_src() {
  if [ -n "$(apt-cache showsrc --only-source openssl 2>/dev/null)" ]; then return; fi
  local list=/etc/apt/sources.list.d/olm-deb-src.sources
  if [ ! -f "${list}" ]; then
    log "adding deb-src entries for the suites of debian.sources (${list})"
    sed -n 's/^Types:.*\bdeb\b.*$/Types: deb-src/; p' /etc/apt/sources.list.d/debian.sources \
      | $SUDO tee "${list}" >/dev/null
  fi
  log "apt-get update (the source lists)"
  $SUDO apt-get update -qq
}

# source_version <package>: the newest version of the package's source that the
# mirrors serve. The lists can name a version whose files a mirror does not have
# (yet); the next older one is taken then. A version downloaded before is not
# fetched again, so a second run asks the network nothing.
source_version() {
  local package=$1 version
  mkdir -p "${ROOT}/src/download"
  for version in $(apt-cache showsrc --only-source "${package}" 2>/dev/null \
      | sed -n 's/^Version: //p' | sort -urV); do
    if [ -f "${ROOT}/src/download/${package}_${version#*:}.dsc" ] &&
       orig_files_verified "${package}" "${version}"; then
      echo "${version}"
      return
    fi
    (cd "${ROOT}/src/download" &&
     apt-get source --download-only -qq "${package}=${version}" >/dev/null 2>&1) || true
    if [ -f "${ROOT}/src/download/${package}_${version#*:}.dsc" ] &&
       orig_files_verified "${package}" "${version}"; then
      echo "${version}"
      return
    fi
    log "${package} ${version}: not on the mirror, trying an older version" >&2
  done
}

# dsc_files <package> <version>: "sha256 name" of each file the .dsc lists.
dsc_files() {
  sed -n '/^Checksums-Sha256:/,/^[^ ]/s/^ \([0-9a-f]\{64\}\) [0-9]* \(.*\)$/\1 \2/p' \
    "${ROOT}/src/download/$1_${2#*:}.dsc"
}

# orig_files_verified <package> <version>: the upstream tarballs the .dsc lists are
# here, with the checksums it gives.
orig_files_verified() {
  local sum name found=0
  while read -r sum name; do
    case "${name}" in *.orig.tar.*|*.orig-*.tar.*) ;; *) continue ;; esac
    [ -f "${ROOT}/src/download/${name}" ] || return 1
    echo "${sum}  ${ROOT}/src/download/${name}" | sha256sum --quiet -c - >/dev/null 2>&1 || return 1
    found=1
  done < <(dsc_files "$1" "$2")
  [ "${found}" = 1 ]
}

# unpack <package> <version>: the source tree with Debian's patches applied, once,
# under ${ROOT}/src; prints its path. Where a mirror has the upstream tarball of a
# version but not Debian's packaging tarball, the upstream tarball (checked
# against the .dsc) is unpacked as it is, and the log says so.
unpack() {
  local package=$1 version=$2 dir sum name complete=1
  dir="${ROOT}/src/${package}-${version}"
  if [ ! -f "${dir}/.unpacked" ]; then
    rm -rf "${dir}"
    while read -r sum name; do
      [ -f "${ROOT}/src/download/${name}" ] || complete=0
    done < <(dsc_files "${package}" "${version}")
    if [ "${complete}" = 1 ]; then
      dpkg-source --no-check --no-copy -x \
        "${ROOT}/src/download/${package}_${version#*:}.dsc" "${dir}" >/dev/null
    else
      log "${package} ${version}: Debian's packaging tarball is not on the mirror;" \
        "building the upstream tarball of the source package without Debian's patches" >&2
      mkdir -p "${dir}"
      while read -r sum name; do
        case "${name}" in
          *.orig.tar.*) tar -xf "${ROOT}/src/download/${name}" -C "${dir}" --strip-components=1 ;;
        esac
      done < <(dsc_files "${package}" "${version}")
    fi
    touch "${dir}/.unpacked"
  fi
  echo "${dir}"
}

# --- Recipes ---------------------------------------------------------------------
# Each runs in an empty build folder with: ARCH, HOST (the compiler prefix), PREFIX
# (the install folder), SRC (the unpacked source), TOOLCHAIN (our CMake toolchain).

cmake_build() {  # cmake_build <source dir> <cmake options...>
  local src=$1; shift
  cmake -S "${src}" -B . -G Ninja -DCMAKE_TOOLCHAIN_FILE="${TOOLCHAIN}" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="${PREFIX}" \
    -DCMAKE_PREFIX_PATH="${PREFIX}" -DBUILD_TESTING=OFF "$@" >/dev/null
  cmake --build . -j "${JOBS}" >/dev/null
  cmake --install . >/dev/null
}

build_openssl() {
  local target=mingw64 suffix=-x64 asm=""
  # The 32-bit assembler modules come out with ELF-only relocations for mingw
  # ("cannot represent relocation type BFD_RELOC_386_GOTPC"): C code there.
  if [ "${ARCH}" = win32 ]; then target=mingw suffix="" asm=no-asm; fi
  # The shared libraries only: OpenSSL compiles every source twice when it makes the
  # static libraries too, and the engine needs the shared ones anyway. No programs,
  # tests, fuzzers, manuals or engines of its own; the engines' loader stays.
  "${SRC}/Configure" "${target}" --cross-compile-prefix="${HOST}-" \
    --prefix="${PREFIX}" --libdir=lib --openssldir="${PREFIX}/ssl" \
    shared no-tests no-unit-test no-fuzz-afl no-fuzz-libfuzzer no-external-tests \
    no-padlockeng no-afalgeng no-devcryptoeng no-loadereng no-capieng ${asm} >/dev/null
  make -j "${JOBS}" build_generated >/dev/null
  make -j "${JOBS}" libcrypto.dll.a libssl.dll.a >/dev/null
  mkdir -p "${PREFIX}/include/openssl" "${PREFIX}/lib" "${PREFIX}/bin"
  cp -f "${SRC}"/include/openssl/*.h include/openssl/*.h "${PREFIX}/include/openssl/"
  cp -f libcrypto.dll.a libssl.dll.a "${PREFIX}/lib/"
  cp -f "libcrypto-3${suffix}.dll" "libssl-3${suffix}.dll" "${PREFIX}/bin/"
}

build_gost() {
  # The engine as a loadable DLL built against the OpenSSL above; not its provider,
  # command-line tools or tests. Two checks of its configure step run a program,
  # which a cross build cannot: their answers for x86 are given.
  local addcarry=1
  if [ "${ARCH}" = win32 ]; then addcarry=0; fi
  cmake -S "${SRC}" -B . -G Ninja -DCMAKE_TOOLCHAIN_FILE="${TOOLCHAIN}" \
    -DCMAKE_BUILD_TYPE=Release -DOPENSSL_ROOT_DIR="${PREFIX}" \
    -DOPENSSL_ENGINES_DIR="${PREFIX}/lib/engines-3" \
    -DADDCARRY_U64="${addcarry}" -DRELAXED_ALIGNMENT=1 >/dev/null
  cmake --build . -j "${JOBS}" --target gost_engine >/dev/null
  mkdir -p "${PREFIX}/lib/engines-3"
  cp -f bin/gost.dll "${PREFIX}/lib/engines-3/"
}

build_curl() {
  # Schannel only (the system's TLS), HTTP and HTTPS only: all the updater speaks.
  # curl's own makefile for mingw, whose settings for Windows are written down:
  # its CMake build spends minutes probing the cross compiler for them.
  cp -r "${SRC}/lib" "${SRC}/include" .
  mkdir -p "lib/${HOST}"
  make -C lib -f Makefile.mk -j "${JOBS}" CROSSPREFIX="${HOST}-" CC="${HOST}-gcc-posix" \
    CFG=-schannel-sspi-zlib-ipv6 ZLIB_PATH="/usr/${HOST}" \
    CFLAGS="-O2 -DHTTP_ONLY -DCURL_DISABLE_LDAP" libcurl.a >/dev/null
  mkdir -p "${PREFIX}/include/curl" "${PREFIX}/lib"
  cp -f include/curl/*.h "${PREFIX}/include/curl/"
  cp -f lib/libcurl.a "${PREFIX}/lib/"
  # The CMake package of curl's own CMake build is not made; cmake/WinDeps.cmake
  # describes the library instead.
  rm -rf "${PREFIX}/lib/cmake/CURL"
}

build_pugixml() {
  cmake_build "${SRC}" -DBUILD_SHARED_LIBS=OFF -DPUGIXML_BUILD_TESTS=OFF
}

build_simdjson() {
  cmake_build "${SRC}" -DBUILD_SHARED_LIBS=OFF -DSIMDJSON_DEVELOPER_MODE=OFF \
    -DSIMDJSON_JUST_LIBRARY=ON -DSIMDJSON_ENABLE_THREADS=ON
}

build_googletest() {
  cmake_build "${SRC}" -DBUILD_SHARED_LIBS=OFF -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON \
    -Dgtest_disable_pthreads=OFF
}

build_headers() {
  # Only these folders of /usr/include go on the cross compiler's include path.
  local include="${PREFIX}/include/olm-headers"
  rm -rf "${include}"
  mkdir -p "${include}"
  ln -s /usr/include/boost "${include}/boost"
  ln -s /usr/include/nlohmann "${include}/nlohmann"
  ln -s /usr/include/xxhash.h "${include}/xxhash.h"
}

# --- Driver ----------------------------------------------------------------------

build_arch() {
  local arch=$1 lib package version key stamp started
  case "${arch}" in
    win64) HOST=x86_64-w64-mingw32 ;;
    win32) HOST=i686-w64-mingw32 ;;
    *) echo "unknown architecture ${arch}" >&2; exit 2 ;;
  esac
  ARCH=${arch}
  PREFIX="${ROOT}/${arch}"
  TOOLCHAIN="${REPO}/cmake/toolchains/${HOST}.cmake"
  mkdir -p "${PREFIX}/stamps"
  local openssl_key="" dependency_key
  for lib in "${LIBRARIES[@]}"; do
    started=${SECONDS}
    package=${SOURCE_PACKAGE[${lib}]:-}
    version=system
    if [ -n "${package}" ]; then
      # Asked once per run: both architectures build the same version.
      if [ -z "${RESOLVED[${package}]:-}" ]; then
        RESOLVED[${package}]=$(source_version "${package}")
      fi
      version=${RESOLVED[${package}]}
      if [ -z "${version}" ]; then
        echo "build-win-deps: apt-get source knows no ${package}" >&2
        exit 1
      fi
    fi
    # A changed recipe builds again; the engine also when OpenSSL was built again.
    dependency_key=""
    if [ "${lib}" = gost ]; then dependency_key=${openssl_key}; fi
    key=$(printf '%s\n%s\n' "$(declare -f "build_${lib}" cmake_build)" "${dependency_key}" \
      | sha256sum | cut -c1-12)
    stamp="${PREFIX}/stamps/${lib}_${version}_${key}"
    if [ "${lib}" = openssl ]; then openssl_key=${version}_${key}; fi
    if [ -f "${stamp}" ]; then
      log "${arch} ${lib} ${version}: up to date"
      continue
    fi
    log "${arch} ${lib} ${version}: building"
    rm -f "${PREFIX}/stamps/${lib}_"*
    SRC=""
    if [ -n "${package}" ]; then SRC=$(unpack "${package}" "${version}"); fi
    local build="${ROOT}/build/${arch}/${lib}"
    rm -rf "${build}"
    mkdir -p "${build}"
    # The compilers' output goes to a log, shown when the build fails. (A recipe
    # tested by "if" would run without errexit: any failing step must end it.)
    local status=0
    set +e
    (set -e; cd "${build}"; "build_${lib}") >"${build}.log" 2>&1
    status=$?
    set -e
    if [ "${status}" -ne 0 ]; then
      tail -n 60 "${build}.log" >&2
      echo "build-win-deps: ${arch} ${lib} failed; the whole log is ${build}.log" >&2
      exit 1
    fi
    rm -rf "${build}" "${build}.log"
    touch "${stamp}"
    log "${arch} ${lib} ${version}: built in $((SECONDS - started)) s"
  done
}

REPO=$(cd "$(dirname "$0")/.." && pwd)
case "${1:-all}" in
  all) arches=(win64 win32) ;;
  win64|win32) arches=("$1") ;;
  *) echo "usage: $0 [win64|win32|all]" >&2; exit 2 ;;
esac

# The default cache is a system folder: a user other than root gets it made his.
if ! mkdir -p "${ROOT}" 2>/dev/null || [ ! -w "${ROOT}" ]; then
  $SUDO mkdir -p "${ROOT}"
  $SUDO chown "$(id -u):$(id -g)" "${ROOT}"
fi
SECONDS=0
ensure_deb_src
for arch in "${arches[@]}"; do build_arch "${arch}"; done
log "done in ${SECONDS} s (${ROOT})"
