# Build-time settings. The installer reads no configuration at run time: of the environment only
# LOGNAME, XDG_CACHE_HOME or HOME (the crash cache), TMPDIR or else XDG_RUNTIME_DIR (the download
# folder and the mount points), and the variables of the options below that say so. Every
# endpoint, folder and key below is fixed here and generated into settings.h.

set(QM_RELEASE_ENDPOINT "https://releases.quillmere.example" CACHE STRING
    "Scheme and host of the release endpoint; the path /dev=false is appended")
set(QM_WEB_HOST "quillmere.example" CACHE STRING "Host of the download web page (https://HOST/download)")
set(QM_SENTRY_DSN "" CACHE STRING "Sentry DSN; empty turns the crash reporter off")
set(QM_APPLICATIONS_DIR "/Applications" CACHE STRING "Folder the application bundle is installed into")
set(QM_BUILD_RECORD "/var/lib/quillmere-installer/highest-build" CACHE STRING
    "File where the administrator helper records the highest build it installed (root's own); it never installs an older one")
set(QM_LAUNCHER "qm-open" CACHE STRING
    "Program that launches the installed bundle; a relative path is taken beside the installer's executable")
set(QM_REACHABILITY_PROBES
    "1.1.1.1:53,[2606:4700:4700::1111]:53,8.8.4.4:53,[2001:4860:4860::8888]:53,208.67.222.222:53,[2620:0:ccc::2]:53"
    CACHE STRING "Connectivity probes, host:port separated by commas (IPv6 hosts in brackets)")
option(QM_DEV_NATIVE_LOOKUP "Also look for the native library in the development folder" OFF)
option(QM_RELEASE_SIGNING
    "Use only a release whose manifest the installer's own signer signed, and check the image's size and SHA-256 while downloading"
    OFF)
option(QM_DELTA_UPDATES
    "Update an installed bundle by reusing its files and fetching only the changed ones by byte ranges, when the signed release publishes an index; any failure falls back to the full image"
    OFF)
option(QM_STREAMING_INSTALL
    "Write a signed, indexed release's image straight into the application's files in a staging folder of the applications folder as it arrives, where the user may write there; a file or index that does not match its signature falls back to the downloaded image"
    OFF)
set(QM_DOWNLOAD_RESUMES 3 CACHE STRING
    "Times one download attempt resumes a broken transfer with a range request; 0 never resumes")
if(NOT QM_DOWNLOAD_RESUMES MATCHES "^[0-9]+$")
    message(FATAL_ERROR "QM_DOWNLOAD_RESUMES must be a whole number, not '${QM_DOWNLOAD_RESUMES}'")
endif()
option(QM_SCREEN_PROBE
    "Build the screen probe in: with QUILLMERE_SCREEN_PROBE set, the installer writes what its windows show to that file (the demo only)"
    OFF)
set(QM_EXTRA_CA_PEM "" CACHE FILEPATH
    "PEM certificate compiled in as one more trusted root (the demo's local CA); empty for releases")
# A build that may reach users: it must trust exactly the release key and the system's
# certificate authorities. The demo and the benches, never shipped, keep their throwaway ones.
option(QM_SHIPPABLE
    "A build that may be shipped to users: it needs QM_TRUSTED_SIGNER and refuses QM_EXTRA_CA_PEM (the release preset)"
    OFF)
if(QM_SHIPPABLE AND QM_EXTRA_CA_PEM)
    message(FATAL_ERROR "QM_EXTRA_CA_PEM names ${QM_EXTRA_CA_PEM}, but this build is shippable "
                        "(QM_SHIPPABLE): a shipped installer trusts the system's certificate "
                        "authorities only. Configure without QM_EXTRA_CA_PEM, or with "
                        "-DQM_SHIPPABLE=OFF for a build that is never shipped.")
endif()

set(QM_EXTRA_CA_PEM_TEXT "")
if(QM_EXTRA_CA_PEM)
    if(NOT EXISTS "${QM_EXTRA_CA_PEM}")
        message(FATAL_ERROR "QM_EXTRA_CA_PEM names ${QM_EXTRA_CA_PEM}, which does not exist")
    endif()
    file(READ "${QM_EXTRA_CA_PEM}" QM_EXTRA_CA_PEM_TEXT)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${QM_EXTRA_CA_PEM}")
endif()

# The one key releases are signed with. Its public half is compiled in: the installer and its
# administrator helper then trust exactly that key, and never one read from a folder at run time.
# Without it (development and test builds) they trust the key that signed the installer's own
# bundle, which only suits a machine where nobody else can write that folder.
set(QM_TRUSTED_SIGNER "" CACHE FILEPATH
    "Public key (PEM, as qm-codesign keygen writes it) that releases are signed with, compiled in as the one trusted signer")
option(QM_REQUIRE_TRUSTED_SIGNER "Refuse to configure without QM_TRUSTED_SIGNER (the release preset)" OFF)

set(QM_TRUSTED_SIGNER_PEM_TEXT "")
if(QM_TRUSTED_SIGNER)
    if(NOT EXISTS "${QM_TRUSTED_SIGNER}" OR IS_DIRECTORY "${QM_TRUSTED_SIGNER}")
        message(FATAL_ERROR "QM_TRUSTED_SIGNER names ${QM_TRUSTED_SIGNER}, which is not a file: "
                            "give the public key (PEM) that releases are signed with")
    endif()
    file(READ "${QM_TRUSTED_SIGNER}" QM_TRUSTED_SIGNER_PEM_TEXT)
    # An Ed25519 SubjectPublicKeyInfo is 44 bytes whose first 12 are always the same: in base64,
    # one line of 60 characters starting with these 16.
    set(key_line "")
    if(QM_TRUSTED_SIGNER_PEM_TEXT MATCHES
       "^-----BEGIN PUBLIC KEY-----\r?\n(MCowBQYDK2VwAyEA[A-Za-z0-9+/]+=)\r?\n-----END PUBLIC KEY-----\r?\n?$")
        set(key_line "${CMAKE_MATCH_1}")
    endif()
    string(LENGTH "${key_line}" key_line_length)
    if(NOT key_line_length EQUAL 60)
        message(FATAL_ERROR "QM_TRUSTED_SIGNER names ${QM_TRUSTED_SIGNER}, which is not an Ed25519 "
                            "public key in PEM form (qm-codesign keygen writes one)")
    endif()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${QM_TRUSTED_SIGNER}")
elseif(QM_REQUIRE_TRUSTED_SIGNER OR QM_SHIPPABLE)
    message(FATAL_ERROR
        "This preset builds a release, which needs QM_TRUSTED_SIGNER: the public key that releases "
        "are signed with, compiled in as the one signer the installer and its administrator helper "
        "trust. Make the key pair once (qm-codesign keygen release.pem release.pub.pem, from any "
        "build) and configure with -DQM_TRUSTED_SIGNER=/path/to/release.pub.pem (see the README, "
        "\"Signing a release\").")
endif()

if(QM_DEV_NATIVE_LOOKUP)
    set(QM_DEV_NATIVE_LOOKUP_VALUE true)
else()
    set(QM_DEV_NATIVE_LOOKUP_VALUE false)
endif()

option(QM_TRACE_BREADCRUMBS
    "Also write every breadcrumb with its time to standard error, for timing benches; never in a release"
    OFF)
if(QM_TRACE_BREADCRUMBS)
    set(QM_TRACE_BREADCRUMBS_VALUE true)
else()
    set(QM_TRACE_BREADCRUMBS_VALUE false)
endif()

if(QM_RELEASE_SIGNING)
    set(QM_RELEASE_SIGNING_VALUE true)
else()
    set(QM_RELEASE_SIGNING_VALUE false)
endif()

if(QM_DELTA_UPDATES)
    if(NOT QM_RELEASE_SIGNING)
        message(FATAL_ERROR "QM_DELTA_UPDATES needs QM_RELEASE_SIGNING: the index is found through the signed release")
    endif()
    set(QM_DELTA_UPDATES_VALUE true)
else()
    set(QM_DELTA_UPDATES_VALUE false)
endif()

if(QM_STREAMING_INSTALL)
    if(NOT QM_RELEASE_SIGNING)
        message(FATAL_ERROR "QM_STREAMING_INSTALL needs QM_RELEASE_SIGNING: the index that says where each file lies in the image is found through the signed release")
    endif()
    set(QM_STREAMING_INSTALL_VALUE true)
else()
    set(QM_STREAMING_INSTALL_VALUE false)
endif()

configure_file(${CMAKE_CURRENT_LIST_DIR}/settings.h.in ${CMAKE_BINARY_DIR}/generated/settings.h @ONLY)
add_library(qm_settings INTERFACE)
target_include_directories(qm_settings INTERFACE ${CMAKE_BINARY_DIR}/generated)
