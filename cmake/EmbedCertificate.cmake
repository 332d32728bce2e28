# cmake -DINPUT=<pem> -DOUTPUT=<header> -DNAME=<identifier> -P EmbedCertificate.cmake
# Writes a header defining the PEM text as `inline constexpr char NAME[]`.
foreach(variable INPUT OUTPUT NAME)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "EmbedCertificate: ${variable} is not set")
  endif()
endforeach()
file(READ ${INPUT} pem)
if(NOT pem MATCHES "^-----BEGIN CERTIFICATE-----\n[A-Za-z0-9+/=\n]+-----END CERTIFICATE-----\n$")
  message(FATAL_ERROR "EmbedCertificate: ${INPUT} is not one PEM certificate")
endif()
file(CONFIGURE OUTPUT ${OUTPUT} @ONLY CONTENT "#pragma once

// Generated at build time from the maker's root certificate; do not edit.
inline constexpr char ${NAME}[] = R\"PEM(${pem})PEM\";
")
