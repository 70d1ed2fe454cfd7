#!/usr/bin/env bash
# Times nuvex-plot on a large population table: by default 10 populations of
# 25 individuals at 10^6 sites of one chromosome (a VCF from generate_sample),
# that is 10^7 rows, with the site table beside it. Prints the wall-clock
# time and the peak resident memory that /usr/bin/time -v reports.
#
#   bench/plot_bench.sh [BUILD_DIR] [WORK_DIR]      (build/release, bench/out/plot)
#   POPS=2 SITES=5000000 bench/plot_bench.sh        another shape, same rows
#   FORMAT=svg bench/plot_bench.sh                  rasterised points in SVG/PDF
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
work=${2:-bench/out/plot}
pops=${POPS:-10}
individuals=${INDIVIDUALS:-25}
sites=${SITES:-1000000}
format=${FORMAT:-png}
mkdir -p "$work"

if [ ! -s "$work/pops-$pops-$sites.tsv" ]; then
  echo "plot_bench: writing a VCF of $pops x $individuals individuals at $sites sites"
  "$build/generate_sample" "$pops" "$individuals" "$sites" --missing 0.01 --multi 0.05 \
    --vcf --popmap "$work/popmap" > "$work/sample.vcf"
  "$build/nuvex" -q "$work/sample.vcf" --popmap "$work/popmap" \
    -t "$work/pops-$pops-$sites.tsv" -s "$work/sites-$pops-$sites.tsv"
  rm "$work/sample.vcf"
fi
rows=$(($(wc -l < "$work/pops-$pops-$sites.tsv") - 1))
size=$(du -h "$work/pops-$pops-$sites.tsv" | cut -f1)
echo "plot_bench: $rows population rows ($size), format $format"
/usr/bin/time -v src/plot/nuvex-plot --pops "$work/pops-$pops-$sites.tsv" \
  --sites "$work/sites-$pops-$sites.tsv" -o "$work/pictures-$format" --format "$format" \
  -q 2> "$work/time.txt" || { cat "$work/time.txt"; exit 1; }
wall=$(grep "Elapsed (wall clock)" "$work/time.txt" | sed 's/.*): //')
peak=$(grep "Maximum resident set size" "$work/time.txt" | sed 's/.*: //')
echo "plot_bench: wall $wall, peak RSS $((peak / 1024)) MB," \
  "$(ls "$work/pictures-$format" | grep -vc index.html) pictures"
