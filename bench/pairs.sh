# shellcheck shell=bash
# Sourced by the batch benchmarks: a row of a Markdown table for two
# commands run side by side, one run of each in every round.
#
#   pair_row FILE_A FILE_B LABEL
#
# FILE_A and FILE_B hold a line a run, its seconds first (as
# addrexport_measure writes them), the n-th line of each from the same
# round. Prints "| LABEL | A | B | R | LOW to HIGH | RUNS |": the medians of
# A and of B, the median of the runs' ratios A / B and their range.
pair_row() {
  paste "$1" "$2" |
    awk -v label="$3" -v fields="$(head -n1 "$1" | wc -w)" '
      { ta[NR] = $1; tb[NR] = $(fields + 1); r[NR] = $1 / $(fields + 1) }
      function median(v, n,    i, j, t) {
        for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++)
          if (v[j] < v[i]) { t = v[i]; v[i] = v[j]; v[j] = t }
        return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
      }
      END {
        n = NR; ma = median(ta, n); mb = median(tb, n); mr = median(r, n)
        printf "| %s | %.3f s | %.3f s | %.2f | %.2f to %.2f | %d |\n",
          label, ma, mb, mr, r[1], r[n], n
      }'
}
