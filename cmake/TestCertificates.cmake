# The build's own code-signing certificates, made with the openssl command at
# build time (outputs in the build tree):
#   maker root    "Oravo Root Certification Authority"
#   intermediate  "Oravo Code Signing Authority"
#   leaf          "Code Signing: Oravo Inc. (QRV01)" (team identifier QRV01)
#   other root    "Other Root Authority" and a leaf of its own that claims the
#                 maker's name: signatures by it must never verify.
#   partner leaf  another company's leaf under the maker's intermediate: its
#                 signatures verify but do not name the maker.
# and, for the local service server's HTTPS:
#   services root "Quorvane Test Services Authority", which the HTTP layer is
#                 told to trust in tests (never by switching verification off)
#   services      the server certificate for 127.0.0.1 it issued
#   services-other a certificate for 127.0.0.1 from the other root: a server
#                 presenting it, alone (no root reached) or in services-other-chain
#                 with its root (an untrusted root reached), must be refused.
#   services-expired  issued by the services root for 127.0.0.1 but valid only
#                 in 2020: refused as expired.
# and the maker's key for signed configurations ("C3Config.xml"):
#   config-maker  an RSA key of 3072 bits with exponent 17, as the installer
#                 holds the key's public half.
# No private key lives in the source tree. The programs trust the maker root
# (quorvane_embed_maker_root) and the configuration key's public half
# (quorvane_embed_config_key); a release build names the maker's own public
# halves instead with the two cache variables below. Tests sign with the keys
# made here and get their paths as compile definitions (quorvane_add_tests),
# so they pass only with the defaults.
find_program(OPENSSL_EXECUTABLE openssl REQUIRED)

set(QUORVANE_MAKER_ROOT_CERTIFICATE "" CACHE FILEPATH
    "The maker's code-signing root certificate (PEM) the programs trust; empty: the build's test root")
set(QUORVANE_CONFIG_PUBLIC_KEY "" CACHE FILEPATH
    "The public key (PEM, RSA 3072 bits) signed configurations are checked against; empty: the build's test key")

set(QUORVANE_CERTIFICATE_DIR ${CMAKE_BINARY_DIR}/certificates)
set(QUORVANE_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
file(MAKE_DIRECTORY ${QUORVANE_CERTIFICATE_DIR})

# Written only when it changes, so a reconfigure does not renew the certificates.
file(CONFIGURE OUTPUT ${QUORVANE_CERTIFICATE_DIR}/openssl.cnf CONTENT [[
[req]
distinguished_name = dn
[dn]
[root_ext]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[ca_ext]
basicConstraints = critical, CA:TRUE, pathlen:0
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
[leaf_ext]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = critical, codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
[tls_server_ext]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = IP:127.0.0.1
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
# `openssl ca` only takes explicit dates; its database is a scratch folder
# beside the certificates (commands run there).
[expired_ca]
database = expired-ca/index.txt
serial = expired-ca/serial
new_certs_dir = expired-ca
policy = expired_ca_policy
default_md = sha256
unique_subject = no
[expired_ca_policy]
organizationName = optional
commonName = supplied
]])

# _quorvane_certificate(<name> SUBJECT <dn> EXTENSIONS <section> [ISSUER <name>])
# makes <name>.key and <name>.pem; without ISSUER the certificate is self-signed.
function(_quorvane_certificate name)
  cmake_parse_arguments(ARG "" "SUBJECT;EXTENSIONS;ISSUER;SERIAL" "" ${ARGN})
  set(dir ${QUORVANE_CERTIFICATE_DIR})
  set(config ${dir}/openssl.cnf)
  set(common -days 3650 -sha256 -set_serial ${ARG_SERIAL})
  set(genkey ${OPENSSL_EXECUTABLE} genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048
             -out ${dir}/${name}.key)
  if(ARG_ISSUER)
    add_custom_command(
      OUTPUT ${dir}/${name}.key ${dir}/${name}.pem
      COMMAND ${genkey}
      COMMAND ${OPENSSL_EXECUTABLE} req -new -config ${config} -key ${dir}/${name}.key
              -subj ${ARG_SUBJECT} -out ${dir}/${name}.csr
      COMMAND ${OPENSSL_EXECUTABLE} x509 -req -in ${dir}/${name}.csr
              -CA ${dir}/${ARG_ISSUER}.pem -CAkey ${dir}/${ARG_ISSUER}.key
              -extfile ${config} -extensions ${ARG_EXTENSIONS} ${common} -out ${dir}/${name}.pem
      DEPENDS ${config} ${dir}/${ARG_ISSUER}.key ${dir}/${ARG_ISSUER}.pem
      COMMENT "Making test certificate ${name}"
      VERBATIM)
  else()
    add_custom_command(
      OUTPUT ${dir}/${name}.key ${dir}/${name}.pem
      COMMAND ${genkey}
      COMMAND ${OPENSSL_EXECUTABLE} req -new -x509 -config ${config} -key ${dir}/${name}.key
              -subj ${ARG_SUBJECT} -extensions ${ARG_EXTENSIONS} ${common} -out ${dir}/${name}.pem
      DEPENDS ${config}
      COMMENT "Making test certificate ${name}"
      VERBATIM)
  endif()
endfunction()

_quorvane_certificate(maker-root SERIAL 1 EXTENSIONS root_ext
  SUBJECT "/O=Oravo Inc./CN=Oravo Root Certification Authority")
_quorvane_certificate(maker-intermediate SERIAL 2 EXTENSIONS ca_ext ISSUER maker-root
  SUBJECT "/O=Oravo Inc./CN=Oravo Code Signing Authority")
_quorvane_certificate(maker-leaf SERIAL 3 EXTENSIONS leaf_ext ISSUER maker-intermediate
  SUBJECT "/O=Oravo Inc./OU=QRV01/CN=Code Signing: Oravo Inc. (QRV01)")
_quorvane_certificate(partner-leaf SERIAL 4 EXTENSIONS leaf_ext ISSUER maker-intermediate
  SUBJECT "/O=Nimbal Software/OU=NMB42/CN=Code Signing: Nimbal Software (NMB42)")
_quorvane_certificate(other-root SERIAL 1 EXTENSIONS root_ext
  SUBJECT "/O=Other/CN=Other Root Authority")
_quorvane_certificate(other-leaf SERIAL 2 EXTENSIONS leaf_ext ISSUER other-root
  SUBJECT "/O=Oravo Inc./OU=QRV01/CN=Code Signing: Oravo Inc. (QRV01)")

_quorvane_certificate(services-root SERIAL 1 EXTENSIONS root_ext
  SUBJECT "/O=Quorvane Test/CN=Quorvane Test Services Authority")
_quorvane_certificate(services SERIAL 2 EXTENSIONS tls_server_ext ISSUER services-root
  SUBJECT "/O=Quorvane Test/CN=127.0.0.1")
_quorvane_certificate(services-other SERIAL 3 EXTENSIONS tls_server_ext ISSUER other-root
  SUBJECT "/O=Other/CN=127.0.0.1")

# Only `openssl ca` sets explicit validity dates.
set(_dir ${QUORVANE_CERTIFICATE_DIR})
add_custom_command(
  OUTPUT ${_dir}/services-expired.key ${_dir}/services-expired.pem
  COMMAND ${OPENSSL_EXECUTABLE} genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048
          -out services-expired.key
  COMMAND ${OPENSSL_EXECUTABLE} req -new -config openssl.cnf -key services-expired.key
          -subj "/O=Quorvane Test/CN=127.0.0.1" -out services-expired.csr
  COMMAND ${CMAKE_COMMAND} -E rm -rf expired-ca
  COMMAND ${CMAKE_COMMAND} -E make_directory expired-ca
  COMMAND ${CMAKE_COMMAND} -E touch expired-ca/index.txt
  COMMAND ${OPENSSL_EXECUTABLE} ca -config openssl.cnf -name expired_ca -batch -notext
          -create_serial -startdate 20200101000000Z -enddate 20210101000000Z
          -extensions tls_server_ext -cert services-root.pem -keyfile services-root.key
          -in services-expired.csr -out services-expired.pem
  DEPENDS ${_dir}/openssl.cnf ${_dir}/services-root.key ${_dir}/services-root.pem
  WORKING_DIRECTORY ${_dir}
  COMMENT "Making test certificate services-expired"
  VERBATIM)

# Chains as a signer or a TLS server passes them: leaf first, root last.
add_custom_command(
  OUTPUT ${_dir}/maker-chain.pem ${_dir}/partner-chain.pem ${_dir}/other-chain.pem
         ${_dir}/services-other-chain.pem
  COMMAND ${CMAKE_COMMAND} -E cat ${_dir}/maker-leaf.pem ${_dir}/maker-intermediate.pem
          ${_dir}/maker-root.pem > ${_dir}/maker-chain.pem
  COMMAND ${CMAKE_COMMAND} -E cat ${_dir}/partner-leaf.pem ${_dir}/maker-intermediate.pem
          ${_dir}/maker-root.pem > ${_dir}/partner-chain.pem
  COMMAND ${CMAKE_COMMAND} -E cat ${_dir}/other-leaf.pem ${_dir}/other-root.pem
          > ${_dir}/other-chain.pem
  COMMAND ${CMAKE_COMMAND} -E cat ${_dir}/services-other.pem ${_dir}/other-root.pem
          > ${_dir}/services-other-chain.pem
  DEPENDS ${_dir}/maker-leaf.pem ${_dir}/maker-intermediate.pem ${_dir}/maker-root.pem
          ${_dir}/partner-leaf.pem ${_dir}/other-leaf.pem ${_dir}/other-root.pem
          ${_dir}/services-other.pem
  COMMENT "Making test certificate chains")

add_custom_command(
  OUTPUT ${_dir}/config-maker.key ${_dir}/config-maker-public.pem
  COMMAND ${OPENSSL_EXECUTABLE} genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:3072
          -pkeyopt rsa_keygen_pubexp:17 -out config-maker.key
  COMMAND ${OPENSSL_EXECUTABLE} pkey -in config-maker.key -pubout -out config-maker-public.pem
  WORKING_DIRECTORY ${_dir}
  COMMENT "Making the test key for signed configurations"
  VERBATIM)

if(QUORVANE_MAKER_ROOT_CERTIFICATE)
  set(_maker_root ${QUORVANE_MAKER_ROOT_CERTIFICATE})
else()
  set(_maker_root ${_dir}/maker-root.pem)
endif()
set(_header ${QUORVANE_GENERATED_DIR}/platform/codesign/MakerRootCertificate.h)
add_custom_command(
  OUTPUT ${_header}
  COMMAND ${CMAKE_COMMAND} -DINPUT=${_maker_root} -DOUTPUT=${_header}
          -DNAME=kMakerRootCertificate -P ${PROJECT_SOURCE_DIR}/cmake/EmbedCertificate.cmake
  DEPENDS ${_maker_root} ${PROJECT_SOURCE_DIR}/cmake/EmbedCertificate.cmake
  COMMENT "Embedding the maker root certificate"
  VERBATIM)

if(QUORVANE_CONFIG_PUBLIC_KEY)
  set(_config_key ${QUORVANE_CONFIG_PUBLIC_KEY})
else()
  set(_config_key ${_dir}/config-maker-public.pem)
endif()
set(_config_header ${QUORVANE_GENERATED_DIR}/installer/SignedConfigurationKeyData.h)
add_custom_command(
  OUTPUT ${_config_header}
  COMMAND ${CMAKE_COMMAND} -DOPENSSL=${OPENSSL_EXECUTABLE} -DINPUT=${_config_key}
          -DOUTPUT=${_config_header} -P ${PROJECT_SOURCE_DIR}/cmake/EmbedPublicKey.cmake
  DEPENDS ${_config_key} ${PROJECT_SOURCE_DIR}/cmake/EmbedPublicKey.cmake
  COMMENT "Embedding the signed configuration key"
  VERBATIM)

add_custom_target(quorvane_test_certificates
  DEPENDS ${_dir}/maker-chain.pem ${_dir}/partner-chain.pem ${_dir}/other-chain.pem ${_header}
          ${_dir}/services.pem ${_dir}/services-other.pem ${_dir}/services-other-chain.pem
          ${_dir}/services-expired.pem ${_dir}/config-maker.key ${_config_header})

set(QUORVANE_TEST_CERTIFICATE_DEFINITIONS
  QUORVANE_TEST_ROOT_CERTIFICATE="${_dir}/maker-root.pem"
  QUORVANE_TEST_SIGNING_KEY="${_dir}/maker-leaf.key"
  QUORVANE_TEST_SIGNING_CHAIN="${_dir}/maker-chain.pem"
  QUORVANE_PARTNER_SIGNING_KEY="${_dir}/partner-leaf.key"
  QUORVANE_PARTNER_SIGNING_CHAIN="${_dir}/partner-chain.pem"
  QUORVANE_OTHER_ROOT_CERTIFICATE="${_dir}/other-root.pem"
  QUORVANE_OTHER_SIGNING_KEY="${_dir}/other-leaf.key"
  QUORVANE_OTHER_SIGNING_CHAIN="${_dir}/other-chain.pem"
  QUORVANE_SERVICES_ROOT_CERTIFICATE="${_dir}/services-root.pem"
  QUORVANE_SERVICES_CERTIFICATE="${_dir}/services.pem"
  QUORVANE_SERVICES_KEY="${_dir}/services.key"
  QUORVANE_SERVICES_OTHER_CERTIFICATE="${_dir}/services-other.pem"
  QUORVANE_SERVICES_OTHER_KEY="${_dir}/services-other.key"
  QUORVANE_SERVICES_OTHER_CHAIN="${_dir}/services-other-chain.pem"
  QUORVANE_SERVICES_EXPIRED_CERTIFICATE="${_dir}/services-expired.pem"
  QUORVANE_SERVICES_EXPIRED_KEY="${_dir}/services-expired.key"
  QUORVANE_CONFIG_SIGNING_KEY="${_dir}/config-maker.key")

# Gives `target` the header "platform/codesign/MakerRootCertificate.h", which
# defines the maker root certificate (PEM) as kMakerRootCertificate.
function(quorvane_embed_maker_root target)
  add_dependencies(${target} quorvane_test_certificates)
  target_include_directories(${target} PRIVATE ${QUORVANE_GENERATED_DIR})
endfunction()

# Gives `target` the header "installer/SignedConfigurationKeyData.h", which
# defines the public half of the signed configurations' key as
# kSignedConfigurationModulus and kSignedConfigurationExponent.
function(quorvane_embed_config_key target)
  add_dependencies(${target} quorvane_test_certificates)
  target_include_directories(${target} PRIVATE ${QUORVANE_GENERATED_DIR})
endfunction()

# Signs `target`'s file with the maker's test chain after every link.
function(quorvane_sign_target target)
  add_dependencies(${target} quorvane_test_certificates sign-file)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND $<TARGET_FILE:sign-file> --key ${QUORVANE_CERTIFICATE_DIR}/maker-leaf.key
            --chain ${QUORVANE_CERTIFICATE_DIR}/maker-chain.pem $<TARGET_FILE:${target}>
    VERBATIM)
endfunction()
