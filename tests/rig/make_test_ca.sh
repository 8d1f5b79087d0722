#!/usr/bin/env bash
# Makes the certificates of the local HTTPS test server:  make_test_ca.sh OUT_DIR
#   OUT_DIR/trusted/{ca.pem,server.pem,server.key}    a test CA and a server certificate it signs
#   OUT_DIR/untrusted/{ca.pem,server.pem,server.key}  a second, unrelated CA and its server
# Both server certificates name localhost and 127.0.0.1. Nothing is done when OUT_DIR is complete,
# so every test process may call this; the set is built in a scratch folder and renamed into
# place, so processes running at the same time never see half a set.
set -euo pipefail
if (($# != 1)); then
    echo "usage: $0 OUT_DIR" >&2
    exit 2
fi
out=$1
if [[ -f "$out/complete" ]]; then
    exit 0
fi
command -v openssl >/dev/null || {
    echo "make_test_ca: openssl is missing" >&2
    exit 1
}
mkdir -p "$(dirname "$out")"
scratch=$(mktemp -d "$(dirname "$out")/.test_ca.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

make_set() {
    local dir=$scratch/$1 name=$2
    mkdir -p "$dir"
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 3650 \
        -subj "/CN=$name test CA" -keyout "$dir/ca.key" -out "$dir/ca.pem" \
        -addext "basicConstraints=critical,CA:TRUE" \
        -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
    openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
        -subj "/CN=localhost" -keyout "$dir/server.key" -out "$dir/server.csr" 2>/dev/null
    cat >"$dir/server.ext" <<EXT
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature,keyEncipherment
extendedKeyUsage=serverAuth
subjectAltName=DNS:localhost,IP:127.0.0.1
EXT
    openssl x509 -req -in "$dir/server.csr" -CA "$dir/ca.pem" -CAkey "$dir/ca.key" \
        -CAcreateserial -days 3650 -extfile "$dir/server.ext" -out "$dir/server.pem" 2>/dev/null
    rm -f "$dir/server.csr" "$dir/server.ext" "$dir/ca.srl"
}

make_set trusted "Brenvale trusted"
make_set untrusted "Brenvale untrusted"
touch "$scratch/complete"
# Another process may have finished first: then its set stays and this one is dropped.
if mv -T "$scratch" "$out" 2>/dev/null; then
    trap - EXIT
fi
[[ -f "$out/complete" ]]
