#!/usr/bin/env bash
# Fuzzes the readers of outside input with libFuzzer (the fuzz preset: clang,
# AddressSanitizer, UndefinedBehaviorSanitizer).
#
#   scripts/fuzz.sh [TARGET|all] [SECONDS]   builds, then runs TARGET (default: all
#                                            targets, one after the other) for
#                                            SECONDS each (default 600)
#   scripts/fuzz.sh --list                   prints the target names, one a line
#
# Each run starts from the seed corpus tests/fuzz/corpus/TARGET; inputs that reach
# new code go to a scratch folder (OLM_FUZZ_WORK, default build/fuzz/work/TARGET),
# never into the tree, and so do crash, leak and time-out inputs. An input that
# takes more than a second or more than 256 MB counts as a failure. Prints per
# target the executions, the coverage (cov: edges, ft: features) and the result;
# exits non-zero when any target failed.
set -euo pipefail
cd "$(dirname "$0")/.."

# Target names with the longest input worth trying for each.
declare -A MAX_LEN=(
  [payload]=65536          # gzipv2 frames; more would let a packed answer exceed 256 MB
  [server_answer]=16384
  [get_file]=32768
  [quill_router]=16384
  [certificate]=8192
  [der_extension]=2048
  [version_resource]=16384
  [reg_file]=8192
  [ini_file]=8192
  [command_line]=2048
  [base64]=4096            # a few hundred blocks of the vector coder
  [json_body]=8192
)
TARGETS=(payload server_answer get_file quill_router certificate der_extension
         version_resource reg_file ini_file command_line base64 json_body)

if [ "${1:-}" = "--list" ]; then
  printf '%s\n' "${TARGETS[@]}"
  exit 0
fi

selected=("${TARGETS[@]}")
if [ -n "${1:-}" ] && [ "$1" != "all" ]; then
  if [ -z "${MAX_LEN[$1]:-}" ]; then
    echo "fuzz: unknown target '$1' (scripts/fuzz.sh --list)" >&2
    exit 2
  fi
  selected=("$1")
fi
seconds="${2:-600}"
work="${OLM_FUZZ_WORK:-build/fuzz/work}"

echo "=== fuzz: configure and build"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)"

# AddressSanitizer keeps up to 256 MB of freed memory in quarantine by default,
# which alone would reach the 256 MB limit in a long run; a smaller quarantine
# leaves the limit to the code under test.
export ASAN_OPTIONS="${ASAN_OPTIONS:-quarantine_size_mb=16}"

failed=0
summary=()
for target in "${selected[@]}"; do
  dir="${work}/${target}"
  mkdir -p "${dir}/corpus" "${dir}/artifacts"
  log="${dir}/last-run.log"
  echo "=== fuzz: ${target} for ${seconds} s (log: ${log})"
  set +e
  "build/fuzz/tests/fuzz/fuzz_${target}" \
    -max_total_time="${seconds}" -timeout=1 -rss_limit_mb=256 \
    -max_len="${MAX_LEN[$target]}" -print_final_stats=1 \
    -artifact_prefix="${dir}/artifacts/" \
    "${dir}/corpus" "tests/fuzz/corpus/${target}" >"${log}" 2>&1
  status=$?
  set -e
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "${log}" | tail -1)
  last=$(grep -E '^#[0-9]+.*cov: ' "${log}" | tail -1 || true)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"${last}")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"${last}")
  artifact=$(sed -n 's/.*Test unit written to \(.*\)$/\1/p' "${log}" | tail -1)
  if [ "${status}" -eq 0 ]; then
    result="ok"
  else
    failed=1
    kind=$(grep -m1 -oE 'ERROR: (libFuzzer|AddressSanitizer|LeakSanitizer): [a-z-]+|runtime error|deadly signal|out-of-memory|timeout' "${log}" || echo "exit ${status}")
    result="FAILED (${kind}) ${artifact}"
    tail -40 "${log}"
  fi
  summary+=("$(printf '%-17s %6ss  execs %-10s cov %-6s ft %-7s %s' \
    "${target}" "${seconds}" "${execs:-?}" "${cov:-?}" "${ft:-?}" "${result}")")
done

echo "=== fuzz: summary"
printf '%s\n' "${summary[@]}"
exit "${failed}"
