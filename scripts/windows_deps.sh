#!/usr/bin/env bash
# Prepares what the Windows build needs beside the MinGW compilers, in .cache/ (kept between runs;
# each part is skipped when it is there already):
#   .cache/qt6-mingw64     Qt 6 for Windows, unpacked from ../shared/qt6-mingw/ (QT_ARCHIVE)
#   .cache/windows-deps    PortAudio (WMME, DirectSound, WASAPI) and libcurl (Schannel, HTTP and
#                          HTTPS only), cross-built from Debian's own source packages
# The sources come through apt with a private configuration (a deb-src entry for the mirror the
# machine's apt already uses); the machine's apt sources stay untouched.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
cache=$root/.cache
QT_ARCHIVE=${QT_ARCHIVE:-$root/../shared/qt6-mingw/qt6-mingw64-6.4.2.tar.gz}
JOBS=${JOBS:-$(nproc)}
deps=$cache/windows-deps
src=$cache/windows-src
triple=x86_64-w64-mingw32

log() { echo "windows_deps: $*"; }

# Qt: the archive's CMake packages find their prefix from their own location, so any folder does.
if [[ ! -f $cache/qt6-mingw64/lib/cmake/Qt6/Qt6Config.cmake ]]; then
    [[ -f $QT_ARCHIVE ]] || { echo "Qt for Windows not found at $QT_ARCHIVE" >&2; exit 1; }
    log "unpacking $(basename "$QT_ARCHIVE")"
    mkdir -p "$cache"
    rm -rf "$cache/qt6-mingw64"
    tar -xzf "$QT_ARCHIVE" -C "$cache"
fi

# Debian source packages, through a private apt configuration.
fetch_source() { # fetch_source PACKAGE -> unpacked folder name on stdout
    local pkg=$1 apt=$src/apt
    if ! compgen -G "$src/$pkg-*/" >/dev/null; then
        mkdir -p "$apt/lists/partial"
        if [[ ! -f $apt/deb-src.sources ]]; then
            local mirror
            mirror=$(grep -hm1 '^URIs:' /etc/apt/sources.list.d/*.sources 2>/dev/null |
                awk '{print $2}' | head -n 1 || true)
            [[ -n $mirror ]] || mirror=$(awk '$1=="deb" && $0 !~ /security/ {print $2; exit}' \
                /etc/apt/sources.list 2>/dev/null || true)
            [[ -n $mirror ]] || { echo "no Debian mirror found in the apt sources" >&2; exit 1; }
            printf 'Types: deb-src\nURIs: %s\nSuites: bookworm bookworm-updates\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
                "$mirror" >"$apt/deb-src.sources"
        fi
        # The download runs as root where it is started as root: apt's own user could not
        # write into this folder anyway, and saying so is all its warning would do.
        local opts=(-o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$apt"
            -o "Dir::State::Lists=$apt/lists" -o "Dir::Cache=$apt/cache" -q)
        ((EUID != 0)) || opts+=(-o APT::Sandbox::User=root)
        # apt's and dpkg-source's chatter goes to a log, shown only when something fails.
        local apt_log=$src/apt.log
        if [[ ! -f $apt/updated ]]; then
            timeout 600 apt-get "${opts[@]}" update >"$apt_log" 2>&1 ||
                { tail -n 30 "$apt_log" >&2; exit 1; }
            touch "$apt/updated"
        fi
        (cd "$src" && timeout 600 apt-get "${opts[@]}" source "$pkg" >"$apt_log" 2>&1) ||
            { tail -n 30 "$apt_log" >&2; exit 1; }
    fi
    compgen -G "$src/$pkg-*/" | head -n 1
}

cmake_cross=(-G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake"
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$deps" -DCMAKE_C_COMPILER_LAUNCHER=
    -DCMAKE_CXX_COMPILER_LAUNCHER=)

# PortAudio, as a DLL: the MME and DirectSound host APIs (wine offers both; this release builds
# WASAPI with Visual Studio only). DirectSound is loaded at run time, so its headers suffice.
if [[ ! -f $deps/bin/libportaudio.dll ]]; then
    mkdir -p "$src"
    pa=$(fetch_source portaudio19)
    log "building PortAudio from $(basename "$pa")"
    rm -rf "$src/build-portaudio"
    cmake -S "$pa" -B "$src/build-portaudio" "${cmake_cross[@]}" -Wno-dev \
        -DPA_USE_ASIO=OFF -DPA_USE_DS=ON -DDXSDK_INCLUDE_DIR=/usr/$triple/include -DPA_USE_WMME=ON \
        -DPA_USE_WDMKS=OFF -DPA_USE_WDMKS_DEVICE_INFO=OFF -DPA_ENABLE_DEBUG_OUTPUT=OFF \
        -DCMAKE_C_FLAGS=-DCOBJMACROS -DCMAKE_SHARED_LINKER_FLAGS="-static-libgcc" >/dev/null
    cmake --build "$src/build-portaudio" -j "$JOBS" --target portaudio >/dev/null
    mkdir -p "$deps/bin" "$deps/lib" "$deps/include"
    cp "$pa/include/portaudio.h" "$deps/include/"
    dll=$(find "$src/build-portaudio" -maxdepth 1 -name '*.dll' | head -n 1)
    imp=$(find "$src/build-portaudio" -maxdepth 1 -name '*.dll.a' | head -n 1)
    cp "$imp" "$deps/lib/libportaudio.dll.a"
    $triple-strip -o "$deps/bin/libportaudio.dll" "$dll"
fi

# libcurl, as a DLL: HTTP and HTTPS through Windows' own TLS (Schannel), nothing else. Built
# with its own makefile for MinGW and its ready-made Windows configuration (no configure run).
# The sources that compile to nothing in this configuration (other protocols, other TLS
# libraries, features turned off) are left out: each still costs a pass over the Windows headers,
# and they are over a third of the library. Should one of them ever hold code the DLL needs, its
# link fails.
curl_empty_sources=(altsvc amigaos asyn-ares bearssl c-hyper cleartext curl_fnmatch curl_gssapi
    curl_msh3 curl_ngtcp2 curl_ntlm_wb curl_path curl_quiche curl_range curl_rtmp curl_sasl dict
    file fileinfo ftp ftplistparser gopher gsasl gskit gtls h2h3 hostip4 hostsyn hsts imap
    inet_ntop inet_pton krb5 krb5_gssapi ldap libssh libssh2 mbedtls mbedtls_threadlock memdebug
    mqtt nss ntlm oauth2 openldap openssl pingpong pop3 psl rtsp rustls sectransp smb smtp
    socks_gssapi spnego_gssapi strtok telnet tftp wildcard wolfssh wolfssl)
if [[ ! -f $deps/bin/libcurl.dll ]]; then
    mkdir -p "$src"
    curl_src=$(fetch_source curl)
    log "building libcurl from $(basename "$curl_src")"
    lib=$curl_src/lib
    rm -rf "$lib/$triple" && mkdir -p "$lib/$triple"
    sources=()
    for source in $(printf 'include Makefile.inc\nall:\n\t@echo $(CSOURCES)\n' |
        make -s -C "$lib" -f -); do
        name=$(basename "$source" .c)
        [[ " ${curl_empty_sources[*]} " == *" $name "* ]] || sources+=("$source")
    done
    curl_make() {
        env CPPFLAGS="-DHTTP_ONLY -DCURL_DISABLE_ALTSVC -DCURL_DISABLE_HSTS" CFLAGS=-O2 \
            LDFLAGS=-static-libgcc make -C "$lib" -f Makefile.mk CC=$triple-gcc AR=$triple-ar \
            RC=$triple-windres TRIPLET=$triple CFG=-schannel-sspi-ipv6 "$@"
    }
    # Every source begins with curl_setup.h, which takes in the Windows headers: it is parsed
    # once, as a precompiled header made with the makefile's own compile command. (GCC checks
    # that a precompiled header fits and otherwise reads the header itself.)
    rm -f "$lib/curl_setup.h.gch"
    read -ra compile < <(curl_make -n -B CSOURCES=url.c libcurl.dll | grep -m1 ' -c url.c ')
    pch=()
    for word in "${compile[@]}"; do
        case $word in
            url.c) pch+=(-x c-header curl_setup.h) ;;
            "$triple/url.o") pch+=(curl_setup.h.gch) ;;
            *) pch+=("$word") ;;
        esac
    done
    (cd "$lib" && "${pch[@]}")
    curl_make -j "$JOBS" CSOURCES="${sources[*]}" libcurl.dll >"$src/curl-build.log" 2>&1 ||
        { tail -n 30 "$src/curl-build.log" >&2; exit 1; }
    mkdir -p "$deps/bin" "$deps/lib" "$deps/include"
    cp -r "$curl_src/include/curl" "$deps/include/"
    cp "$lib/libcurl.dll.a" "$deps/lib/"
    $triple-strip -o "$deps/bin/libcurl.dll" "$lib/libcurl.dll"
fi
log "ready in $cache (Qt: qt6-mingw64; PortAudio and libcurl: windows-deps)"
