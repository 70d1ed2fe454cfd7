#!/bin/bash
# Runs workflow/Snakefile on the bundled HapMap example cut into shards and
# compares its report (less the time line) and both tables, byte for byte,
# with one run of nuvex over the whole input: one indexed VCF.gz cut into
# windows (one of them empty), a two-chromosome VCF.gz (its header listing
# the contigs in another order than the file), the same as one file
# per chromosome, through the SLURM profile with a stand-in for sbatch, and
# a few settings the workflow must refuse.
# Usage: workflow_test.sh NUVEX SOURCE_DIR SCRATCH_DIR
set -u
nuvex=$1
source_dir=$2
mkdir -p "$3"
work=$(mktemp -d "$3/workflow.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
passes=0
vcf=$source_dir/examples/hapmap-chr10-100.vcf
popmap=$source_dir/examples/hapmap-chr10.popmap

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
pass() {
  echo "ok: $*"
  passes=$((passes + 1))
}

for tool in snakemake bgzip tabix; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed (scripts/install-deps installs it)"; exit 1; }
done

# Snakemake keeps its state (.snakemake/) in the directory it runs in: each
# run gets its own, inside the scratch directory. Options of snakemake's
# own go in snakemake_options.
snakemake_options=()
workflow() {
  local dir=$1
  shift
  mkdir -p "$dir"
  (cd "$dir" && XDG_CACHE_HOME="$dir/cache" snakemake --snakefile "$source_dir/workflow/Snakefile" --cores 3 \
    "${snakemake_options[@]}" --config nuvex="$nuvex" popmap="$popmap" outdir="$dir/out" "$@" >"$dir/snakemake.log" 2>&1)
}

# bgzip-compressed and tabix-indexed.
indexed() {
  bgzip -c "$1" >"$1.gz" && tabix -p vcf "$1.gz"
}

without_time_line() {
  grep -v '^Analysis completed on:' "$1"
}

# The outputs of workflow run DIR against the single run into DIR/single.
same_as_single() {
  local name=$1 dir=$2 shards
  shards=$(find "$dir/out/shards" -name '*.counts.gz' 2>/dev/null | wc -l)
  if [ "$shards" -lt "$3" ]; then
    fail "$name: $shards shards, not at least $3"
    return
  fi
  for table in pops.tsv sites.tsv; do
    if ! cmp -s "$dir/out/$table" "$dir/single/$table"; then
      fail "$name: $table differs from the single run's"
      return
    fi
  done
  if ! cmp -s <(without_time_line "$dir/out/report.txt") <(without_time_line "$dir/single/report.txt"); then
    fail "$name: the report differs from the single run's"
    return
  fi
  pass "$name: $shards shards, the same bytes as one run"
}

# Runs the workflow into DIR with the settings given and compares it with
# the single run already in DIR/single.
against_single() {
  local name=$1 dir=$2 least=$3
  shift 3
  if workflow "$dir" title=T "$@"; then
    same_as_single "$name" "$dir" "$least"
  else
    fail "$name: the workflow failed"
    cat "$dir/snakemake.log"
  fi
}

single() {
  local dir=$1 input=$2
  mkdir -p "$dir/single"
  "$nuvex" "$input" --popmap "$popmap" --title T -q \
    -o "$dir/single/report.txt" -t "$dir/single/pops.tsv" -s "$dir/single/sites.tsv"
}

# The example as given: one contig (10, 814,778 bp, records from 101,955),
# cut into windows of 100,000 bp, the first of which holds no record.
mkdir -p "$work/data"
cp "$vcf" "$work/data/one.vcf"
indexed "$work/data/one.vcf"
single "$work/one" "$work/data/one.vcf.gz"
against_single "one contig in windows" "$work/one" 9 input="$work/data/one.vcf.gz" shard_bp=100000

# Two chromosomes: the first 40 records moved to a contig 9 before 10.
awk -F'\t' -v OFS='\t' '
  /^##contig=/ { print "##contig=<ID=9,length=500000>" }
  /^#/ { print; next }
  { if (++n <= 40) $1 = "9"; print }' "$vcf" >"$work/data/two.vcf"
indexed "$work/data/two.vcf"
single "$work/two" "$work/data/two.vcf.gz"
against_single "two contigs in windows" "$work/two" 5 input="$work/data/two.vcf.gz" shard_bp=300000

# The same records under a header that lists contig 10 before 9: the
# shards follow the file's order, as one run reads it.
awk -F'\t' -v OFS='\t' '
  /^##contig=/ { print; print "##contig=<ID=9,length=500000>"; next }
  /^#/ { print; next }
  { if (++n <= 40) $1 = "9"; print }' "$vcf" >"$work/data/header-order.vcf"
indexed "$work/data/header-order.vcf"
single "$work/header-order" "$work/data/header-order.vcf.gz"
against_single "contigs in the file's order, not the header's" "$work/header-order" 5 \
  input="$work/data/header-order.vcf.gz" shard_bp=300000

# The same as one file per chromosome, each with the whole header.
for contig in 9 10; do
  awk -F'\t' -v c="$contig" '/^#/ || $1 == c' "$work/data/two.vcf" >"$work/data/chr$contig.vcf"
  indexed "$work/data/chr$contig.vcf"
done
mkdir -p "$work/per-chromosome"
cp -r "$work/two/single" "$work/per-chromosome/single"
against_single "one file per chromosome" "$work/per-chromosome" 5 \
  input="[$work/data/chr9.vcf.gz,$work/data/chr10.vcf.gz]" shard_bp=300000

# The SLURM profile, with a stand-in for sbatch that runs each job script at
# once and answers a job id: each job is submitted with the threads, memory
# and time its rule asks for, and the outputs are the same.
mkdir -p "$work/slurm/bin"
printf '%s\n' '#!/bin/bash' 'echo "$*" >>"$SBATCH_LOG"' 'bash "${@: -1}" >/dev/null 2>&1 &' 'echo $!' \
  >"$work/slurm/bin/sbatch"
chmod +x "$work/slurm/bin/sbatch"
cp -r "$work/one/single" "$work/slurm/single"
export SBATCH_LOG=$work/slurm/sbatch.log
# (Snakemake checks a cluster's jobs every 10 s, every second when CI=true.)
snakemake_options=(--profile "$source_dir/workflow/profiles/slurm" --latency-wait 5)
CI=true PATH=$work/slurm/bin:$PATH against_single "the SLURM profile" "$work/slurm" 3 \
  input="$work/data/one.vcf.gz" shard_bp=300000
snakemake_options=()
if ! grep -q -- '--job-name=nuvex-counts --cpus-per-task=1 --mem=1000 --time=60 ' "$SBATCH_LOG" ||
  ! grep -q -- '--job-name=nuvex-merge --cpus-per-task=[0-9]* --mem=8000 --time=240 ' "$SBATCH_LOG"; then
  fail "the SLURM profile: sbatch was not given each rule's threads, memory and time"
  cat "$SBATCH_LOG"
fi

# Settings refused before any job runs, each with its message.
refused() {
  local name=$1 expected=$2 dir=$work/refused-$passes-$failures
  shift 2
  if workflow "$dir" "$@"; then
    fail "$name: the workflow ran"
  elif ! grep -qF -- "$expected" "$dir/snakemake.log"; then
    fail "$name: no message '$expected'"; cat "$dir/snakemake.log"
  elif [ -e "$dir/out" ]; then
    fail "$name: it wrote $dir/out"
  else
    pass "$name: refused"
  fi
}
refused "no input" "no input" title=T
refused "a missing input" "no such file" input="$work/data/absent.vcf.gz"
refused "an input without an index" "tabix -p vcf" input="$vcf"
refused "a shard size of 0" "shard_bp must be at least 1" input="$work/data/one.vcf.gz" shard_bp=0
refused "a shard size that is not a number" "shard_bp must be a whole number" input="$work/data/one.vcf.gz" shard_bp=big

echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
