#!/usr/bin/env bash
# Runs benchmarks of one program several times, interleaved at random, and prints for each pair
# the ratio of a measure of one benchmark to the same measure of its peer from the same
# repetition, as min/median/max over the repetitions.
#   scripts/bench-ratios.sh PROGRAM REPETITIONS "OURS PEER MEASURE" ...
# OURS and PEER are benchmark names as the program prints them (BM_Runtime_RoundTrip/64/real_time),
# MEASURE a key of a run in the program's JSON output: real_time, cpu_time, items_per_second,
# bytes_per_second or a counter such as host_cpu_us. BENCH_MIN_TIME (default 0.2) is each
# benchmark's minimum time in seconds.
set -euo pipefail
program=$1 repetitions=$2
shift 2
names=()
for pair in "$@"; do
  read -r ours peer _ <<<"$pair"
  names+=("$ours" "$peer")
done
filter=$(printf '%s\n' "${names[@]}" | sed -E 's#/real_time$##; s#[][\.^$*+?(){}|]#\\&#g; s#.*#^&(/|$)#' | sort -u | paste -sd'|')
json=$(mktemp)
trap 'rm -f "$json"' EXIT
"$program" --benchmark_filter="$filter" --benchmark_repetitions="$repetitions" \
  --benchmark_enable_random_interleaving=true --benchmark_min_time="${BENCH_MIN_TIME:-0.2}" \
  --benchmark_format=json >"$json"
for pair in "$@"; do
  read -r ours peer measure <<<"$pair"
  # The JSON output has one key a line; a run's name and type come before its measures.
  awk -v ours="$ours" -v peer="$peer" -v measure="$measure" '
    /^ *"name": / { name = $0; sub(/^ *"name": "/, "", name); sub(/",$/, "", name); aggregate = 0 }
    /^ *"run_type": "aggregate"/ { aggregate = 1 }
    !aggregate && $0 ~ "^ *\"" measure "\": " {
      value = $0; sub(/^[^:]*: /, "", value); sub(/,$/, "", value)
      if (name == ours) a[na++] = value + 0
      if (name == peer) b[nb++] = value + 0
    }
    END {
      n = na < nb ? na : nb
      if (n == 0) { printf "%s / %s (%s): no runs\n", ours, peer, measure; exit }
      for (i = 0; i < n; ++i) r[i] = b[i] == 0 ? 0 : a[i] / b[i]
      for (i = 0; i < n; ++i) for (j = i + 1; j < n; ++j) if (r[j] < r[i]) { t = r[i]; r[i] = r[j]; r[j] = t }
      median = n % 2 ? r[(n - 1) / 2] : (r[n / 2 - 1] + r[n / 2]) / 2
      printf "%s / %s (%s): %.2f/%.2f/%.2f over %d runs\n", ours, peer, measure, r[0], median, r[n - 1], n
    }' "$json"
done
