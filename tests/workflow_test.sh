#!/bin/bash
# Runs workflow/Snakefile on the bundled HapMap example cut into shards.
# Three tables of cases, their rows run side by side:
#  - runs whose report (less the time line), tables and summary are, byte
#    for byte, those of one run of nuvex over the whole input: one indexed
#    VCF.gz cut into windows (one of them empty), a two-chromosome VCF.gz
#    (its header listing the contigs in another order than the file), the
#    same as one file per chromosome, a regions file whose intervals cross
#    the windows, the summary's own settings;
#  - a file that a run read, changed under the same name: the run after it
#    reruns the shards and has the outputs of the changed file;
#  - dry runs: settings the workflow must refuse before any job (status,
#    words), and some it must take;
# then the SLURM profile, with a stand-in for sbatch.
# Usage: workflow_test.sh NUVEX SOURCE_DIR SCRATCH_DIR
set -u
nuvex=$1
source_dir=$2
mkdir -p "$3"
work=$(mktemp -d "$3/workflow.XXXXXX")
trap 'rm -rf "$work"' EXIT
vcf=$source_dir/examples/hapmap-chr10-100.vcf
popmap=$source_dir/examples/hapmap-chr10.popmap
data=$work/data
results=$work/results
mkdir -p "$data" "$results"

for tool in snakemake bgzip tabix; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed (scripts/install-deps installs it)"; exit 1; }
done

# Each case writes its verdict, "ok: ..." or "FAIL: ...", to a file of its
# own, printed in order at the end; at most six run at a time.
case_number=0
spawn() {
  while [ "$(jobs -rp | wc -l)" -ge 6 ]; do wait -n; done
  case_number=$((case_number + 1))
  "$@" >"$results/$(printf %03d $case_number)" 2>&1 &
}
fail() { echo "FAIL: $*"; }
# A field of a table less the one space on either side of it.
trim() {
  local field=${1# }
  printf '%s' "${field% }"
}
pass() { echo "ok: $*"; }

# Snakemake keeps its state (.snakemake/) in the directory it runs in: each
# run gets its own, inside the scratch directory. Options of snakemake's
# own go in snakemake_options.
snakemake_options=()
workflow() {
  local dir=$1
  shift
  mkdir -p "$dir"
  (cd "$dir" && XDG_CACHE_HOME="$dir/cache" snakemake --snakefile "$source_dir/workflow/Snakefile" --cores 2 \
    "${snakemake_options[@]}" --config nuvex="$nuvex" popmap="$popmap" outdir="$dir/out" "$@" >"$dir/snakemake.log" 2>&1)
}

# bgzip-compressed and tabix-indexed.
indexed() {
  bgzip -c "$1" >"$1.gz" && tabix -p vcf "$1.gz"
}

without_time_line() {
  grep -v '^Analysis completed on:' "$1"
}

# One run of nuvex into DIR/single: INPUT and options after the map.
single() {
  local dir=$1 input=$2
  shift 2
  mkdir -p "$dir/single"
  "$nuvex" "$input" --title T -q -o "$dir/single/report.txt" -t "$dir/single/pops.tsv" -s "$dir/single/sites.tsv" \
    "$@"
}

# The outputs of workflow run DIR against the single run in DIR/single.
same_as_single() {
  local name=$1 dir=$2 shards
  shards=$(find "$dir/out/shards" -name '*.counts.gz' 2>/dev/null | wc -l)
  if [ "$shards" -lt "$3" ]; then
    fail "$name: $shards shards, not at least $3"
    return 1
  fi
  for table in pops.tsv sites.tsv summary.tsv pairwise.tsv; do
    [ -e "$dir/single/$table" ] || [ -e "$dir/out/$table" ] || continue
    if ! cmp -s "$dir/out/$table" "$dir/single/$table"; then
      fail "$name: $table differs from the single run's"
      return 1
    fi
  done
  # The annotated file's text is one run's but for the command in its
  # ##nuvex line; its index is built anew.
  if [ -e "$dir/single/annotated.vcf.gz" ]; then
    if ! cmp -s <(zcat "$dir/out/annotated.vcf.gz" | grep -v '^##nuvex=') \
      <(zcat "$dir/single/annotated.vcf.gz" | grep -v '^##nuvex='); then
      fail "$name: the annotated VCF differs from the single run's"
      return 1
    fi
    # At the one run's compression level: stored blocks (level 0) are
    # larger than their text, compressed ones smaller.
    local stored_out stored_single
    stored_out=$(($(wc -c <"$dir/out/annotated.vcf.gz") >= $(zcat "$dir/out/annotated.vcf.gz" | wc -c)))
    stored_single=$(($(wc -c <"$dir/single/annotated.vcf.gz") >= $(zcat "$dir/single/annotated.vcf.gz" | wc -c)))
    if [ "$stored_out" != "$stored_single" ]; then
      fail "$name: the annotated VCF is not at the one run's compression level"
      return 1
    fi
    if ! tabix "$dir/out/annotated.vcf.gz" 9 | grep -q .; then
      fail "$name: the annotated VCF's index finds no record"
      return 1
    fi
  fi
  if [ -e "$dir/single/failing.txt" ] && ! cmp -s "$dir/out/failing.txt" "$dir/single/failing.txt"; then
    fail "$name: the failing list differs from the single run's"
    return 1
  fi
  if ! cmp -s <(without_time_line "$dir/out/report.txt") <(without_time_line "$dir/single/report.txt"); then
    fail "$name: the report differs from the single run's"
    return 1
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
    return 1
  fi
}

# --- the inputs ----------------------------------------------------------------

# The example as given: one contig (10, 814,778 bp, records from 101,955).
cp "$vcf" "$data/one.vcf"
indexed "$data/one.vcf"
# Two chromosomes: the first 40 records moved to a contig 9 before 10.
awk -F'\t' -v OFS='\t' '
  /^##contig=/ { print "##contig=<ID=9,length=500000>" }
  /^#/ { print; next }
  { if (++n <= 40) $1 = "9"; print }' "$vcf" >"$data/two.vcf"
indexed "$data/two.vcf"
# The same records under a header that lists contig 10 before 9: the
# shards follow the file's order, as one run reads it.
awk -F'\t' -v OFS='\t' '
  /^##contig=/ { print; print "##contig=<ID=9,length=500000>"; next }
  /^#/ { print; next }
  { if (++n <= 40) $1 = "9"; print }' "$vcf" >"$data/header-order.vcf"
indexed "$data/header-order.vcf"
# The same as one file per chromosome, each with the whole header.
for contig in 9 10; do
  awk -F'\t' -v c="$contig" '/^#/ || $1 == c' "$data/two.vcf" >"$data/chr$contig.vcf"
  indexed "$data/chr$contig.vcf"
done
# Regions: BED intervals that cross windows of 100,000 bp, overlap each
# other and name a contig the input lacks, in a file named in capitals; a
# 1-based one with a comment and a single position.
printf '%s\n' 'track name=t' '9	150000	250000' '10	240000	420000' '10	300000	310000' 'X	1	100' \
  '10	700000	700100' >"$data/regions.BED"
printf '%s\n' '# chrom beg end' '10 200,001 400000' '10 809904' >"$data/regions.txt"
printf '%s\n' '10 100 200' '10 300 200' >"$data/bad-regions.txt"
printf '%s\n' 'X 1 100' >"$data/elsewhere.txt"
# Not for the shards: a plain VCF, a gzip (not bgzip) one.
cp "$vcf" "$data/plain.vcf"
gzip -c "$vcf" >"$data/gzip.vcf.gz"
cp "$popmap" "$data/map.txt"

# --- the workflow's outputs are one run's ------------------------------------

# name | least shards | the workflow's settings | the one run's input and options
outputs_cases() {
  cat <<'EOF'
one contig in windows | 9 | input=$data/one.vcf.gz shard_bp=100000 | $data/one.vcf.gz --popmap $popmap
two contigs in windows, the summary and the pairwise table with their settings | 5 | input=$data/two.vcf.gz shard_bp=300000 summary=true pairwise=true bootstrap=200 block=3 seed=11 | $data/two.vcf.gz --popmap $popmap --summary $dir/single/summary.tsv --pairwise $dir/single/pairwise.tsv --bootstrap 200 --block 3 --seed 11
the annotated VCF filtered and the failing list | 5 | input=$data/two.vcf.gz shard_bp=300000 annotate=true hwe=0.05 | $data/two.vcf.gz --popmap $popmap --annotate $dir/single/annotated.vcf.gz --hwe 0.05 --failing $dir/single/failing.txt
contigs in the file's order, not the header's | 5 | input=$data/header-order.vcf.gz shard_bp=300000 | $data/header-order.vcf.gz --popmap $popmap
one file per chromosome | 5 | "input=[$data/chr9.vcf.gz,$data/chr10.vcf.gz]" shard_bp=300000 | $data/two.vcf.gz --popmap $popmap
a BED regions file across the windows | 5 | input=$data/two.vcf.gz shard_bp=100000 regions=$data/regions.BED | $data/two.vcf.gz --popmap $popmap -R $data/regions.bed
the annotated VCF at the run's compression level | 5 | input=$data/two.vcf.gz shard_bp=300000 annotate=true level=0 | $data/two.vcf.gz --popmap $popmap --annotate $dir/single/annotated.vcf.gz --level 0
the shards' counts joined in batches of two, level upon level | 9 | input=$data/one.vcf.gz shard_bp=100000 merge_batch=2 | $data/one.vcf.gz --popmap $popmap
a 1-based regions file and the map's subset | 2 | input=$data/one.vcf.gz shard_bp=100000 regions=$data/regions.txt popmap_subset=true | $data/one.vcf.gz --popmap $popmap -R $data/regions.txt --popmap-subset
EOF
}
# (The one run reads the BED file under a name in lower case.)
cp "$data/regions.BED" "$data/regions.bed"

outputs_case() {
  local name=$1 least=$2 settings=$3 options=$4 dir=$5
  mkdir -p "$dir/single"
  eval "single \"\$dir\" $options" || { fail "$name: the one run failed"; return; }
  eval "against_single \"\$name\" \"\$dir\" \"\$least\" $settings" || return
  # Nine shards in batches of two: 5, then 3, then 2 counts files joined,
  # the run over the counts reading two.
  case $settings in
  *merge_batch=2*)
    local joined
    joined=$(find "$dir/out/merge" -name '*.counts.gz' 2>/dev/null | wc -l)
    if [ "$joined" -ne 10 ]; then
      fail "$name: $joined counts files joined in batches, not 10"
    fi
    ;;
  esac
}

n=0
while IFS='|' read -r name least settings options; do
  n=$((n + 1))
  spawn outputs_case "$(trim "$name")" $least "$settings" "$options" "$work/outputs-$n"
done < <(outputs_cases)

# --- a file read, changed under the same name, reruns the shards ------------

# name | the workflow's settings | the change | the one run's options after it | words its pops.tsv holds
rerun_cases() {
  cat <<'EOF'
a population of the map relabelled | popmap=$dir/map.txt | sed -i 's/	CEU$/	EUR/' $dir/map.txt | --popmap $dir/map.txt | 	EUR	
a regions file rewritten | regions=$dir/regions.txt | printf '10 400000 700000\n' >$dir/regions.txt | --popmap $popmap -R $dir/regions.txt | 	441849	
EOF
}

rerun_case() {
  local name=$1 settings=$2 change=$3 options=$4 words=$5 dir=$6
  mkdir -p "$dir"
  cp "$data/map.txt" "$data/regions.txt" "$dir/"
  eval "single \"\$dir\" \$data/one.vcf.gz $options"
  eval "against_single \"\$name: the first run\" \"\$dir\" 2 input=\$data/one.vcf.gz shard_bp=300000 $settings" ||
    return
  eval "$change"
  rm -rf "$dir/single"
  eval "single \"\$dir\" \$data/one.vcf.gz $options"
  eval "against_single \"\$name: the run after it\" \"\$dir\" 2 input=\$data/one.vcf.gz shard_bp=300000 $settings" ||
    return
  if ! grep -qF -- "$words" "$dir/out/pops.tsv"; then
    fail "$name: pops.tsv lacks '$words'"
  elif ! grep -q 'reason: Updated input files' "$dir/snakemake.log"; then
    fail "$name: the shards did not rerun for the changed file"; cat "$dir/snakemake.log"
  else
    pass "$name: the shards rerun, pops.tsv holds '$words'"
  fi
}

n=0
while IFS='|' read -r name settings change options words; do
  n=$((n + 1))
  spawn rerun_case "$(trim "$name")" "$settings" "$change" "$options" "$(trim "$words")" "$work/rerun-$n"
done < <(rerun_cases)

# --- settings checked before any job (a dry run) -----------------------------

# name | status | words | the settings ($dir: the case's own folder)
dry_run_cases() {
  cat <<'EOF'
no input | 1 | nuvex workflow: no input | title=T
a missing input | 1 | input $data/absent.vcf.gz: no such file | input=$data/absent.vcf.gz
a VCF not compressed | 1 | `bgzip $data/plain.vcf && tabix -p vcf $data/plain.vcf.gz` | input=$data/plain.vcf
a VCF compressed by gzip, not bgzip | 1 | `gunzip $data/gzip.vcf.gz && bgzip $data/gzip.vcf && tabix -p vcf $data/gzip.vcf.gz` | input=$data/gzip.vcf.gz
a shard size of 0 | 1 | shard_bp must be at least 1 | input=$data/one.vcf.gz shard_bp=0
batches of one counts file | 1 | merge_batch must be at least 2 | input=$data/one.vcf.gz merge_batch=1
a shard size that is not a number | 1 | shard_bp must be a whole number | input=$data/one.vcf.gz shard_bp=big
a misspelt setting | 1 | unknown setting 'popmpa': did you mean popmap? | input=$data/one.vcf.gz popmpa=$data/map.txt
a misspelt setting in another case | 1 | unknown setting 'Shard_BP': did you mean shard_bp? | input=$data/one.vcf.gz Shard_BP=1000
a negative seed | 1 | seed=-1: nuvex refuses the command line of the run over the counts: nuvex: --seed must be 0 or more | input=$data/one.vcf.gz seed=-1
a seed that is not a number | 1 | seed must be a whole number, not 'abc' | input=$data/one.vcf.gz seed=abc
a compression level past 9 | 1 | level=12: nuvex refuses the shard jobs' command line: nuvex: --level | input=$data/one.vcf.gz level=12
a negative exact_limit | 1 | exact_limit=-1: nuvex refuses the command line of the run over the counts: nuvex: --exact-limit must be 0 or more | input=$data/one.vcf.gz exact_limit=-1
no Markov chain steps | 1 | mc_steps=0: nuvex refuses | input=$data/one.vcf.gz mc_steps=0
too many bootstrap replicates | 1 | bootstrap=1000001: nuvex refuses | input=$data/one.vcf.gz summary=true bootstrap=1000001
blocks of no site | 1 | block=0: nuvex refuses | input=$data/one.vcf.gz summary=true block=0
a missing population map | 1 | popmap $data/absent.txt: no such file | input=$data/one.vcf.gz popmap=$data/absent.txt
a missing regions file | 1 | regions $data/absent.bed: no such file | input=$data/one.vcf.gz regions=$data/absent.bed
a malformed regions file | 1 | regions $data/bad-regions.txt: line 2: a region is "chrom pos" or "chrom beg end" | input=$data/one.vcf.gz regions=$data/bad-regions.txt
regions on no contig of the input | 1 | regions $data/elsewhere.txt holds no position of a contig | input=$data/one.vcf.gz regions=$data/elsewhere.txt
an unknown option in shard_options | 1 | shard_options='--bogus': nuvex refuses the shard jobs' command line: nuvex: unknown option --bogus | input=$data/one.vcf.gz shard_options=--bogus
an option near --check in shard_options | 1 | shard_options='--chekc': nuvex refuses the shard jobs' command line: nuvex: unknown option --chekc (did you mean --check?) | input=$data/one.vcf.gz shard_options=--chekc
a number out of range in shard_options | 1 | shard_options='--mc-steps 0': nuvex refuses the shard jobs' command line: nuvex: --mc-steps must be at least 1 | input=$data/one.vcf.gz "shard_options=--mc-steps 0"
threads in merge_options | 1 | merge_options: --threads is given by the workflow: set merge_threads=N | input=$data/one.vcf.gz "merge_options=--threads 4"
an index of no compressed table in merge_options | 1 | merge_options='--index': nuvex refuses the command line of the run over the counts: nuvex: --index needs a table named *.gz | input=$data/one.vcf.gz merge_options=--index
an output of merge_options that is another | 1 | nuvex: The file $dir/out/pops.tsv could not be created (it is the same file as the output | input=$data/one.vcf.gz "merge_options=--summary $dir/out/pops.tsv"
a regions file in shard_options | 1 | shard_options: -R is given by the workflow: set regions=FILE | input=$data/one.vcf.gz "shard_options=-R $data/regions.txt"
a population map in shard_options | 1 | shard_options: --popmap is given by the workflow: set popmap=FILE | input=$data/one.vcf.gz "shard_options=--popmap=$data/map.txt"
a binary that is not there | 1 | nuvex $data/absent cannot be run | input=$data/one.vcf.gz nuvex=$data/absent
an output of merge_options inside outdir, not made yet | 0 | merge | input=$data/one.vcf.gz "merge_options=--counts $dir/out/all.counts.gz"
the summary's settings without the summary | 0 | note: bootstrap and block are settings of the summary | input=$data/one.vcf.gz bootstrap=200
EOF
}

dry_run_case() {
  local name=$1 expected=$2 words=$3 settings=$4 dir=$5 status
  mkdir -p "$dir"
  words=${words//\$data/$data}
  words=${words//\$dir/$dir}
  snakemake_options=(--dry-run)
  eval "workflow \"\$dir\" $settings"
  status=$?
  if [ "$status" -ne "$expected" ]; then
    fail "$name: status $status, not $expected"; cat "$dir/snakemake.log"
  elif ! grep -qF -- "$words" "$dir/snakemake.log"; then
    fail "$name: no words '$words'"; cat "$dir/snakemake.log"
  elif [ -e "$dir/out" ]; then
    fail "$name: the dry run wrote $dir/out"
  else
    pass "$name: status $status, '$words'"
  fi
}

n=0
while IFS='|' read -r name status words settings; do
  n=$((n + 1))
  spawn dry_run_case "$(trim "$name")" $status "$(trim "$words")" "$settings" "$work/dry-$n"
done < <(dry_run_cases)

# --- inputs that overlap -----------------------------------------------------

# Input files whose sites overlap (a file given with a copy of itself): the
# run over their shards' counts is refused, naming two shards and where
# they overlap, and writes no output.
overlap_case() {
  local dir=$work/overlap
  mkdir -p "$dir"
  cp "$data/one.vcf.gz" "$dir/copy.vcf.gz" && cp "$data/one.vcf.gz.tbi" "$dir/copy.vcf.gz.tbi"
  if workflow "$dir" "input=[$data/one.vcf.gz,$dir/copy.vcf.gz]" shard_bp=300000; then
    fail "overlapping inputs: the workflow ran to its end"
  elif ! grep -q "cannot be read as one with .*: its sites on contig 10 overlap those of" "$dir/out/logs/merge.log"; then
    fail "overlapping inputs: no words of the overlap"; cat "$dir/snakemake.log" "$dir/out/logs/merge.log"
  elif [ -e "$dir/out/pops.tsv" ]; then
    fail "overlapping inputs: the merge wrote pops.tsv"
  else
    pass "overlapping inputs: the merge refused, naming two shards"
  fi
}
spawn overlap_case

# --- the SLURM profile -------------------------------------------------------

# A stand-in for sbatch that runs each job script at once and answers a
# job id: each job is submitted with the threads, memory and time its rule
# asks for, and the outputs are the same.
slurm_case() {
  local dir=$work/slurm
  mkdir -p "$dir/bin"
  printf '%s\n' '#!/bin/bash' 'echo "$*" >>"$SBATCH_LOG"' 'bash "${@: -1}" >/dev/null 2>&1 &' 'echo $!' \
    >"$dir/bin/sbatch"
  chmod +x "$dir/bin/sbatch"
  single "$dir" "$data/one.vcf.gz" --popmap "$popmap"
  export SBATCH_LOG=$dir/sbatch.log
  # (Snakemake checks a cluster's jobs every 10 s, every second when CI=true.)
  snakemake_options=(--profile "$source_dir/workflow/profiles/slurm" --latency-wait 5)
  CI=true PATH=$dir/bin:$PATH against_single "the SLURM profile" "$dir" 3 input="$data/one.vcf.gz" shard_bp=300000
  if ! grep -q -- '--job-name=nuvex-counts --cpus-per-task=1 --mem=1000 --time=60 ' "$SBATCH_LOG" ||
    ! grep -q -- '--job-name=nuvex-merge --cpus-per-task=[0-9]* --mem=8000 --time=240 ' "$SBATCH_LOG"; then
    fail "the SLURM profile: sbatch was not given each rule's threads, memory and time"
    cat "$SBATCH_LOG"
  fi
}
spawn slurm_case

wait
cat "$results"/*
passes=$(cat "$results"/* | grep -c '^ok: ')
failures=$(cat "$results"/* | grep -c '^FAIL: ')
echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ] && [ "$passes" -gt 0 ]
