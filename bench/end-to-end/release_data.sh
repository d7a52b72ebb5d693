# The end-to-end bench's release data (sourced by bench/end-to-end/run, after lib/common.sh):
# a throwaway TLS certificate authority with a certificate for 127.0.0.1, and the bench bundle as a
# launchable application (the demo application as its executable, a real Info.plist, the rest of
# the ~300 MiB, ~5,000-file layout as it is), signed with the benches' throwaway key and packed into
# an image.
# Both are made once below build/bench/bench-data and reused while their fingerprint holds.
e2e_tls="$bench_data_dir/end-to-end-tls"
e2e_data="$bench_data_dir/end-to-end"
e2e_bundle="$e2e_data/release/Quillmere.app"
e2e_image="$e2e_data/Quillmere.dmg"
e2e_private_key="$bench_signing_key"
e2e_public_key="$bench_public_key"
# sha256sum lines of every file of the bundle (paths relative to it), for the reference's check.
e2e_file_digests="$e2e_data/files.sha256"
e2e_build_number=142

# e2e_make_tls: the CA and the server certificate, unless they are there already.
e2e_make_tls() {
  bench_make_tls "$e2e_tls"
}

# e2e_make_release_data <demo application executable>: the bundle, its image and file
# digests, unless the data of the same layout and demo application is there already.
e2e_make_release_data() {
  local demo_app=$1 fingerprint stamp="$e2e_data/fingerprint"
  fingerprint="layout $("$bench_bin/qm-bench-bundle" --fingerprint)"
  fingerprint+=" app $(sha256sum <"$demo_app" | cut -d' ' -f1) build $e2e_build_number"
  if [[ -f "$stamp" && "$(cat "$stamp")" == "$fingerprint" && -f "$e2e_image" ]] \
    && "$bench_bin/qm-codesign" verify "$e2e_bundle" "$e2e_public_key" >/dev/null 2>&1; then
    return 0
  fi
  echo "end-to-end bench: writing the bench bundle and its image into $e2e_data" >&2
  rm -rf -- "$e2e_data"
  mkdir -p "$e2e_data/release"
  "$bench_bin/qm-bench-bundle" "$e2e_bundle" >&2
  # The layout's main executable is filler of a real application's size: it stays, under another
  # name, and the demo application (which writes the start marker) becomes the executable.
  mv -- "$e2e_bundle/Contents/MacOS/Quillmere" "$e2e_bundle/Contents/MacOS/QuillmereCore"
  install -m 0755 -- "$demo_app" "$e2e_bundle/Contents/MacOS/Quillmere"
  write_info_plist "$e2e_bundle" com.quillmere.bench "$e2e_build_number"
  "$bench_bin/qm-codesign" sign "$e2e_bundle" "$e2e_private_key" >&2
  (cd "$e2e_bundle" && find . -type f -printf '%P\n' | LC_ALL=C sort | xargs -d '\n' sha256sum) \
    >"$e2e_file_digests"
  "$bench_bin/qm-mkimage" "$e2e_data/release" "$e2e_image" >&2
  echo "$fingerprint" >"$stamp"
}
