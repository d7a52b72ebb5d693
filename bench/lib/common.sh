# Shared by the bench/<name>/run scripts (sourced, not run). Builds go to build/bench with the
# bench preset (the release settings with the bench programs switched on), never into a build that
# is signed or shipped; build output goes to standard error, so that standard output carries only
# a bench's figures.

bench_source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
bench_build_dir="$bench_source_dir/build/bench"
bench_bin="$bench_build_dir/bin"
# Data generated once and reused by later runs.
bench_data_dir="$bench_build_dir/bench-data"
# Scratch folders of single runs; each run removes its own.
bench_work_dir="$bench_build_dir/bench-work"
# The benches' throwaway signing key, made once: the bench preset compiles its public half in as
# the one trusted signer, so the installer bundles, applications and releases the benches make
# are signed with it.
bench_signing_key="$bench_data_dir/keys/bench.pem"
bench_public_key="$bench_data_dir/keys/bench.pub.pem"

# The download benches' throwaway certificate authority for 127.0.0.1, made once.
bench_tls_dir="$bench_data_dir/tls"

source "$bench_source_dir/scripts/lib/local_release.sh"

# bench_make_tls [folder]: makes a certificate authority and the server's certificate for
# 127.0.0.1 in folder ($bench_tls_dir by default), unless they are there already.
bench_make_tls() {
  local folder=${1:-$bench_tls_dir}
  [[ -s "$folder/ca.pem" && -s "$folder/server.pem" && -s "$folder/server.key" ]] && return 0
  echo "bench: making a throwaway certificate authority in $folder" >&2
  make_local_tls "$folder" "Quillmere bench CA"
}

# bench_configure: makes the signing key when it is missing, then configures the bench preset.
bench_configure() {
  make_signing_key "$bench_signing_key" "$bench_public_key" >&2 \
    || { echo "bench: making the bench signing key failed" >&2; return 1; }
  (cd "$bench_source_dir" && cmake --preset bench >/dev/null) >&2 \
    || { echo "bench: configuring the bench preset failed" >&2; return 1; }
}

# bench_build <target>...: configures the bench preset (when needed) and builds only the targets.
bench_build() {
  bench_configure || return 1
  cmake --build "$bench_build_dir" --target "$@" -j2 >&2 \
    || { echo "bench: building $* failed" >&2; return 1; }
}

# bench_scratch <stem>: creates a new scratch folder and prints its path.
bench_scratch() {
  mkdir -p "$bench_work_dir"
  mktemp -d "$bench_work_dir/$1-XXXXXX"
}

# bench_median: the median of the numbers on standard input, one per line; fails when there is none.
bench_median() {
  sort -n | awk '{ v[NR] = $1 } END { if (NR == 0) exit 1
    print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
