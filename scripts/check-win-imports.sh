#!/usr/bin/env bash
# Checks what the programs and DLLs of a Windows build need at run time: each one
# must be of the build's architecture and import only DLLs that Windows itself
# has (those Wine implements) or that lie beside it or in the library cache. A DLL
# of the compiler that would have to be shipped (libstdc++-6.dll,
# libwinpthread-1.dll) or a library DLL nobody ships fails it. For the win32
# build this is the check of what cannot be run here.
#
#   check-win-imports.sh win64|win32 [BUILD_DIR]      (default: build/<arch>)
set -euo pipefail

arch=${1:?usage: $0 win64|win32 [BUILD_DIR]}
build=${2:-build/${arch}}
case "${arch}" in
  win64) objdump=x86_64-w64-mingw32-objdump magic='PE32\+' ;;
  win32) objdump=i686-w64-mingw32-objdump magic=PE32 ;;
  *) echo "usage: $0 win64|win32 [BUILD_DIR]" >&2; exit 2 ;;
esac
cache="${OLM_WIN_DEPS:-/var/cache/olm-win-deps}/${arch}"
system_dlls=/usr/lib/x86_64-linux-gnu/wine/x86_64-windows

declare -A known=()
for dll in "${system_dlls}"/*.dll "${cache}"/bin/*.dll "${cache}"/lib/engines-3/*.dll; do
  [ -e "${dll}" ] || continue
  name=${dll##*/}
  known[${name,,}]=1
done

failed=0
checked=0
while IFS= read -r -d '' file; do
  checked=$((checked + 1))
  if ! headers=$("${objdump}" -p "${file}" 2>/dev/null) ||
     ! grep -qE "^Magic[[:space:]]+[0-9a-f]+[[:space:]]+\(${magic}\)" <<<"${headers}"; then
    echo "${file}: not a ${arch} image" >&2
    failed=1
    continue
  fi
  folder=$(dirname "${file}")
  while read -r name; do
    if [ -z "${known[${name,,}]:-}" ] && [ ! -e "${folder}/${name}" ]; then
      echo "${file}: imports ${name}, which neither Windows nor the build provides" >&2
      failed=1
    fi
  done < <(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"${headers}")
done < <(find "${build}" -path "${build}/CMakeFiles" -prune -o -path "${build}/wine*" -prune -o \
           -type f \( -name '*.exe' -o -name '*.dll' \) -print0)

if [ "${checked}" -eq 0 ]; then
  echo "check-win-imports: no program or DLL in ${build}" >&2
  exit 1
fi
if [ "${failed}" -ne 0 ]; then exit 1; fi
echo "check-win-imports: ${checked} programs and DLLs of ${build} need only Windows and the library cache"
