# Pieces of a local release that the demo and the end-to-end bench both make (sourced, not run).

# make_local_tls <folder> <CA name>: a throwaway certificate authority (ca.pem, ca.key) and a
# certificate for 127.0.0.1 that it signed (server.pem, server.key), replacing what was there.
make_local_tls() {
  local folder=$1 name=$2
  rm -rf -- "$folder" && mkdir -p "$folder"
  openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -subj "/CN=$name" \
    -keyout "$folder/ca.key" -out "$folder/ca.pem" 2>/dev/null
  openssl req -newkey rsa:2048 -nodes -subj "/CN=127.0.0.1" \
    -keyout "$folder/server.key" -out "$folder/server.csr" 2>/dev/null
  printf 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' \
    >"$folder/ext.cnf"
  openssl x509 -req -in "$folder/server.csr" -CA "$folder/ca.pem" -CAkey "$folder/ca.key" \
    -CAcreateserial -days 3650 -extfile "$folder/ext.cnf" -out "$folder/server.pem" 2>/dev/null
}

# make_signing_key <private key> <public key>: a throwaway Ed25519 key pair in the PEM forms
# qm-codesign keygen writes (the private half mode 0600), unless both halves are there already.
# openssl makes it, because the build that compiles the public half in as its trusted signer needs
# it before anything is built.
make_signing_key() {
  local private=$1 public=$2
  [ -s "$private" ] && [ -s "$public" ] && return 0
  mkdir -p -- "$(dirname -- "$private")" "$(dirname -- "$public")"
  rm -f -- "$private" "$public"
  (umask 077 && openssl genpkey -algorithm ed25519 -out "$private") &&
    openssl pkey -in "$private" -pubout -out "$public" 2>/dev/null && chmod 0644 "$public"
}

# write_info_plist <bundle> <bundle identifier> <build number>: the bundle's Contents/Info.plist,
# naming Quillmere as its executable, mode 0644.
write_info_plist() {
  mkdir -p "$1/Contents"
  cat >"$1/Contents/Info.plist" <<PLIST
<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
  <key>CFBundleExecutable</key>
  <string>Quillmere</string>
  <key>CFBundleIdentifier</key>
  <string>$2</string>
  <key>CFBundleName</key>
  <string>Quillmere</string>
  <key>CFBundleVersion</key>
  <string>$3</string>
</dict>
</plist>
PLIST
  chmod 0644 "$1/Contents/Info.plist"
}
