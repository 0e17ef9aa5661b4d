#!/bin/sh
# loader_bench's figures do not depend on how many boards run at once.
set -eu
bench=$1 kernel=$2 build=$3 work=$4
mkdir -p "$work"
for jobs in 1 4; do
  "$bench" --jobs $jobs --payload small="$kernel" --variant a="$build" --variant b="$build" \
    --variant c="$build" --variant d="$build" --variant e="$build" \
    --table "$work/table-$jobs.txt" --json "$work/results-$jobs.json" >/dev/null
done
cmp "$work/table-1.txt" "$work/table-4.txt"
cmp "$work/results-1.json" "$work/results-4.json"
