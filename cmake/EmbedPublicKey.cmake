# cmake -DOPENSSL=<openssl> -DINPUT=<public key PEM> -DOUTPUT=<header> -P EmbedPublicKey.cmake
# Writes a header defining the RSA public key's modulus (384 bytes) and
# exponent (one byte), unsigned big-endian, as the installer checks signed
# configurations with them: kSignedConfigurationModulus and
# kSignedConfigurationExponent. Any other key size fails the build.
cmake_minimum_required(VERSION 3.25)
foreach(variable OPENSSL INPUT OUTPUT)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "EmbedPublicKey: ${variable} is not set")
  endif()
endforeach()
execute_process(COMMAND ${OPENSSL} rsa -pubin -in ${INPUT} -noout -text
                RESULT_VARIABLE status OUTPUT_VARIABLE text ERROR_VARIABLE problem)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "EmbedPublicKey: ${INPUT} is no RSA public key: ${problem}")
endif()
execute_process(COMMAND ${OPENSSL} rsa -pubin -in ${INPUT} -noout -modulus
                RESULT_VARIABLE status OUTPUT_VARIABLE modulus ERROR_VARIABLE problem)
if(NOT status EQUAL 0 OR NOT modulus MATCHES "^Modulus=([0-9A-F]+)\n$")
  message(FATAL_ERROR "EmbedPublicKey: cannot read the modulus of ${INPUT}: ${problem}")
endif()
set(modulus ${CMAKE_MATCH_1})
string(LENGTH "${modulus}" digits)
if(NOT digits EQUAL 768)
  message(FATAL_ERROR "EmbedPublicKey: ${INPUT} is not a key of 3072 bits")
endif()
if(NOT text MATCHES "Exponent: ([0-9]+) \\(0x([0-9a-f]+)\\)")
  message(FATAL_ERROR "EmbedPublicKey: cannot read the exponent of ${INPUT}")
endif()
if(CMAKE_MATCH_1 GREATER 255)
  message(FATAL_ERROR "EmbedPublicKey: the exponent of ${INPUT} does not fit in one byte")
endif()
set(exponent ${CMAKE_MATCH_2})

# Sixteen bytes a line.
set(bytes "")
foreach(line RANGE 0 767 32)
  string(SUBSTRING "${modulus}" ${line} 32 digits)
  string(REGEX REPLACE "([0-9A-F][0-9A-F])" "0x\\1, " digits "${digits}")
  string(STRIP "${digits}" digits)
  string(APPEND bytes "    ${digits}\n")
endforeach()
file(CONFIGURE OUTPUT ${OUTPUT} @ONLY CONTENT "#pragma once

// Generated at build time from the public half of the signed configurations'
// key; do not edit.
inline constexpr unsigned char kSignedConfigurationModulus[384] = {
@bytes@};
inline constexpr unsigned char kSignedConfigurationExponent[1] = {0x@exponent@};
")
