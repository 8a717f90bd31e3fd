#!/bin/sh
# Download and verification of a large update package over loopback: the
# updater (into memory, verified in place) against `curl` writing the file to
# disk followed by `minisign -V`, side by side in one run against the same
# fixture server.
#   bench/update_bench.sh [BUILD_DIR] [SIZE_MB] [ROUNDS]
# Prints both throughputs, their ratio (ours / theirs) and the updater's peak
# resident memory against the package size. Exits 1 when the ratio is below
# 0.9 or the memory is above the package + 32 MB.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/dev}
size_mb=${2:-200}
rounds=${3:-5}
keys=$build/test-keys
driver=$build/bench/update_bench_driver
python=/usr/bin/python3
[ -x "$python" ] || python=python3
[ -x "$driver" ] || { echo "build $driver first (a test build: -DZELQA_TEST_BUILD=ON)" >&2; exit 2; }

work=$(mktemp -d)
server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

head -c "$((size_mb * 1024 * 1024))" /dev/urandom > "$work/package.bin"
minisign -S -s "$keys/minisign.key" -m "$work/package.bin" -x "$work/package.minisig" -t bench >/dev/null
base64 -w0 "$work/package.minisig" > "$work/signature.b64"
base64 -w0 "$keys/minisign.pub" > "$work/pubkey.b64"
printf '{"routes":{"/pkg":[{"status":200,"body_file":"%s"}]}}' "$work/package.bin" > "$work/plan.json"

mkfifo "$work/port"
"$python" "$root/tests/fixtures/release_server.py" --cert "$keys/server.pem" --key "$keys/server.key" \
  --port 0 --plan "$work/plan.json" --timeout 900 > "$work/port" &
server_pid=$!
port=$(head -n 1 "$work/port" | cut -d' ' -f2)
url=https://127.0.0.1:$port/pkg

theirs() {
  curl -sS --fail --cacert "$keys/ca.pem" -o "$work/download.bin" "$url"
  minisign -V -q -p "$keys/minisign.pub" -x "$work/package.minisig" -m "$work/download.bin"
  rm -f "$work/download.bin"
}
now() { date +%s.%N; }

# Warm-up: the server reads the file once; both sides then see the same server.
"$driver" "$url" "$work/pubkey.b64" "$work/signature.b64" > /dev/null
theirs

best_ours=999999
best_theirs=999999
peak_kb=0
i=0
while [ "$i" -lt "$rounds" ]; do
  # Both sides are timed from outside, process start included.
  start=$(now)
  out=$("$driver" "$url" "$work/pubkey.b64" "$work/signature.b64")
  end=$(now)
  t=$(echo "$start $end" | awk '{print $2 - $1}')
  kb=$(echo "$out" | cut -d' ' -f3)
  best_ours=$(echo "$t $best_ours" | awk '{print ($1 < $2) ? $1 : $2}')
  peak_kb=$(echo "$kb $peak_kb" | awk '{print ($1 > $2) ? $1 : $2}')
  start=$(now)
  theirs
  end=$(now)
  t=$(echo "$start $end" | awk '{print $2 - $1}')
  best_theirs=$(echo "$t $best_theirs" | awk '{print ($1 < $2) ? $1 : $2}')
  i=$((i + 1))
done

awk -v mb="$size_mb" -v ours="$best_ours" -v theirs="$best_theirs" -v kb="$peak_kb" 'BEGIN {
  ratio = theirs / ours
  limit_mb = mb + 32
  peak_mb = kb / 1024
  printf "package: %d MB over loopback (HTTPS), best of the rounds\n", mb
  printf "updater (memory + verify):   %.3f s  %.0f MB/s\n", ours, mb / ours
  printf "curl to disk + minisign -V: %.3f s  %.0f MB/s\n", theirs, mb / theirs
  printf "throughput ratio ours/theirs: %.2f (need >= 0.90)\n", ratio
  printf "updater peak resident memory: %.1f MB (limit %d MB = package + 32 MB)\n", peak_mb, limit_mb
  exit !(ratio >= 0.9 && peak_mb <= limit_mb)
}'
