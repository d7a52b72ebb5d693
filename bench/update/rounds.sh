# One timed round of each side of the update bench (sourced by bench/update/run after
# end-to-end/rounds.sh, whose helpers it uses with the e2e_* paths the run script points at this
# bench's own). Before either side, build 141 is installed into the applications folder. A round
# prints "phase milliseconds" lines on standard output (ours also "bytes N", the bytes the release
# server sent during it); a failed round ends the bench through e2e_fail.

# Where our update's time goes, each "phase|the breadcrumb it ends at": the checks, the lookup,
# the index and the new signature, the copy of the installed files it reuses together with the
# fetch of the files none of them has (the two overlap), what is left to fetch and put together,
# the check of the assembled bundle (from the digests recorded as it was written, where it was
# assembled in a staging folder of the applications folder), its flush and swap, then the launch.
upd_phase_ends=(
  "checks|Internet connection verified"
  "lookup|Download URL fetched: "
  "index|Update index fetched: "
  "reuse_fetch|Files reused from the installed app: "
  "assemble|Update assembled at "
  "verify|User admin status: "
  "flush_swap|QuillMere app installed"
)

# upd_install_old: build 141 in the applications folder, as a previous install left it, on disk.
upd_install_old() {
  rm -rf -- "$e2e_applications/Quillmere.app"
  cp -a -- "$upd_old_bundle" "$e2e_applications/Quillmere.app" || e2e_fail "cp -a of build 141 failed"
  sync
}

# upd_sent_since <line count>: the bytes of the release server's "sent N bytes for ..." lines
# after that many lines of its log.
upd_sent_since() {
  awk -v after="$1" 'NR > after && $1 == "sent" { total += $2 } END { print total + 0 }' \
    "$upd_release_log"
}

# upd_expect_new_build: the installed bundle is build 142 and its signature checks out.
upd_expect_new_build() {
  local bundle="$e2e_applications/Quillmere.app"
  grep -A1 '<key>CFBundleVersion</key>' "$bundle/Contents/Info.plist" \
    | grep -q "<string>$upd_new_build</string>" \
    || e2e_fail "the installed bundle is not build $upd_new_build"
  "$bench_bin/qm-codesign" verify "$bundle" "$bench_public_key" >/dev/null 2>&1 \
    || e2e_fail "the installed bundle's signature does not check out"
}

# upd_our_round <name>: the installer from process start to the updated application's start marker.
upd_our_round() {
  local dir="$e2e_work/$1" lines
  mkdir -p "$dir"
  upd_install_old
  lines=$(wc -l <"$upd_release_log")
  e2e_run_installer "$dir"
  if grep -q 'Update by ranges not used' "$dir/installer.err"; then
    e2e_fail "the installer downloaded the full image: $(grep -m1 -o 'Update by ranges not used.*' "$dir/installer.err")"
  fi
  upd_expect_new_build

  e2e_our_phases "$e2e_round_start" "$e2e_round_end" "$dir/installer.err" "${upd_phase_ends[@]}"
  echo "total $(e2e_ms_between "$e2e_round_start" "$e2e_round_end")"
  echo "bytes $(upd_sent_since "$lines")"
  rm -rf -- "$dir"
}

# upd_reference_round <name>: the end-to-end bench's full-image pipeline, over build 141 installed.
upd_reference_round() {
  upd_install_old
  e2e_reference_round "$1"
}
