# The update bench's release data (sourced by bench/update/run, after lib/common.sh and
# end-to-end/release_data.sh): build 141, the end-to-end bench's bundle as a launchable application,
# and build 142, a copy of it with about 5 % of its bytes changed, packed into an image. Both are
# signed with the benches' throwaway key, made once below build/bench/bench-data/update and reused
# while their fingerprint holds.
upd_data="$bench_data_dir/update"
upd_old_bundle="$upd_data/141/Quillmere.app"
upd_new_bundle="$upd_data/142/Quillmere.app"
upd_image="$upd_data/Quillmere.dmg"
# sha256sum lines of every file of build 142 (paths relative to it), for the reference's check.
upd_file_digests="$upd_data/files.sha256"
# What differs between the builds, in words, for the bench's log.
upd_changes="$upd_data/changes"
upd_old_build=141
upd_new_build=142
# The share of the bundle's bytes that build 142 changes, at least (per cent).
upd_changed_share=5

# upd_rewrite <file>: new contents of the same size and mode.
upd_rewrite() {
  local size
  size=$(stat -c %s -- "$1")
  head -c "$size" /dev/urandom >"$1.new"
  chmod --reference="$1" -- "$1.new"
  mv -- "$1.new" "$1"
}

# upd_changed_bytes: bytes of the files of build 142 that build 141 has no file of the same
# SHA-256 for, which is what an update fetches.
upd_changed_bytes() {
  (cd "$upd_old_bundle" && find . -type f -print0 | xargs -0 sha256sum) >"$upd_data/old.sha256"
  (cd "$upd_new_bundle" && find . -type f -print0 | xargs -0 sha256sum) \
    | awk -v root="$upd_new_bundle" 'NR == FNR { known[$1] = 1; next }
        !($1 in known) { path = $0; sub(/^[0-9a-f]+  /, "", path); print root "/" path }' \
      "$upd_data/old.sha256" - \
    | xargs -r -d '\n' stat -c %s | awk '{ total += $1 } END { print total + 0 }'
  rm -f -- "$upd_data/old.sha256"
}

# upd_make_release_data <demo application executable>: both builds, build 142's image and file
# digests, unless the data of the same layout and demo application is there already.
upd_make_release_data() {
  local demo_app=$1 fingerprint stamp="$upd_data/fingerprint" resources size path total changed
  local -a files
  fingerprint="layout $("$bench_bin/qm-bench-bundle" --fingerprint)"
  fingerprint+=" app $(sha256sum <"$demo_app" | cut -d' ' -f1) builds $upd_old_build $upd_new_build"
  fingerprint+=" changed $upd_changed_share"
  if [[ -f "$stamp" && "$(cat "$stamp")" == "$fingerprint" && -f "$upd_image" ]] \
    && "$bench_bin/qm-codesign" verify "$upd_old_bundle" "$bench_public_key" >/dev/null 2>&1 \
    && "$bench_bin/qm-codesign" verify "$upd_new_bundle" "$bench_public_key" >/dev/null 2>&1; then
    return 0
  fi
  echo "update bench: writing builds $upd_old_build and $upd_new_build and the image into $upd_data" >&2
  rm -rf -- "$upd_data"
  mkdir -p "$upd_data/141" "$upd_data/142"

  # Build 141: the end-to-end bench's bundle, its filler executable kept as QuillmereCore.
  "$bench_bin/qm-bench-bundle" "$upd_old_bundle" >&2
  mv -- "$upd_old_bundle/Contents/MacOS/Quillmere" "$upd_old_bundle/Contents/MacOS/QuillmereCore"
  install -m 0755 -- "$demo_app" "$upd_old_bundle/Contents/MacOS/Quillmere"
  write_info_plist "$upd_old_bundle" com.quillmere.bench "$upd_old_build"
  "$bench_bin/qm-codesign" sign "$upd_old_bundle" "$bench_signing_key" >&2

  # Build 142: a new executable (the demo application with its build stamped after the end of the
  # ELF file, which the loader ignores), 3 % of the resource files rewritten, one added, one
  # removed, then the largest resource files rewritten until the changed bytes reach the share.
  cp -a -- "$upd_old_bundle" "$upd_new_bundle"
  { cat -- "$demo_app"; printf '\nQuillmere build %s\n' "$upd_new_build"; } \
    >"$upd_new_bundle/Contents/MacOS/Quillmere"
  mapfile -t files < <(cd "$upd_new_bundle" \
    && find . -type f -path '*/Resources/*' ! -name Info.plist -printf '%P\n' | LC_ALL=C sort)
  ((${#files[@]} > 100)) || { echo "update bench: the bundle has only ${#files[@]} resource files" >&2; return 1; }
  resources=0
  for ((i = 0; i < ${#files[@]}; i += 33)); do
    upd_rewrite "$upd_new_bundle/${files[i]}"
    resources=$((resources + 1))
  done
  rm -- "$upd_new_bundle/${files[1]}"
  head -c 262144 /dev/urandom >"$upd_new_bundle/Contents/Resources/lut/look-$upd_new_build.cube"
  chmod 0644 -- "$upd_new_bundle/Contents/Resources/lut/look-$upd_new_build.cube"
  write_info_plist "$upd_new_bundle" com.quillmere.bench "$upd_new_build"
  total=$(du -s -b --apparent-size -- "$upd_new_bundle" | cut -f1)
  changed=$(upd_changed_bytes)
  while read -r size path; do
    ((changed * 100 < total * upd_changed_share)) || break
    # Rewritten once only: every 33rd file was rewritten above, and one was removed.
    [[ -f "$upd_new_bundle/$path" ]] || continue
    cmp -s -- "$upd_old_bundle/$path" "$upd_new_bundle/$path" || continue
    upd_rewrite "$upd_new_bundle/$path"
    changed=$((changed + size))
    resources=$((resources + 1))
  done < <(cd "$upd_new_bundle" && find . -type f -path '*/Resources/*' ! -name Info.plist \
    -printf '%s %P\n' | sort -k1,1nr -k2)
  "$bench_bin/qm-codesign" sign "$upd_new_bundle" "$bench_signing_key" >&2
  changed=$(upd_changed_bytes)
  printf '%s of %s bytes changed (%s resource files rewritten, 1 added, 1 removed, the executable and Info.plist)\n' \
    "$changed" "$(du -s -b --apparent-size -- "$upd_new_bundle" | cut -f1)" "$resources" >"$upd_changes"
  (cd "$upd_new_bundle" && find . -type f -printf '%P\n' | LC_ALL=C sort | xargs -d '\n' sha256sum) \
    >"$upd_file_digests"
  "$bench_bin/qm-mkimage" "$upd_data/142" "$upd_image" >&2
  echo "$fingerprint" >"$stamp"
}
