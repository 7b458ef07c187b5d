# The libraries of the Windows build: static archives from the prefix that
# scripts/windows-deps fills from Debian's source packages, and the header-only
# libraries from Debian's own headers. Included from the top-level CMakeLists.txt
# in place of the system's packages.

# Windows 10 APIs, one static executable that needs only the system's DLLs.
add_compile_definitions(_WIN32_WINNT=0x0A00 WIN32_LEAN_AND_MEAN NOMINMAX)
add_link_options(-static)

# Debian's header-only libraries through a directory of links to them alone, so
# the cross compiler never sees the system's C library headers.
set(system_headers ${CMAKE_BINARY_DIR}/system-headers)
file(MAKE_DIRECTORY ${system_headers})
foreach(dir boost CLI toml++)
  if(NOT EXISTS /usr/include/${dir})
    message(FATAL_ERROR "/usr/include/${dir} is missing: run scripts/install-deps")
  endif()
  file(CREATE_LINK /usr/include/${dir} ${system_headers}/${dir} SYMBOLIC)
endforeach()

add_library(Boost::headers INTERFACE IMPORTED)
target_include_directories(Boost::headers SYSTEM INTERFACE ${system_headers})
add_library(CLI11::CLI11 INTERFACE IMPORTED)
target_include_directories(CLI11::CLI11 SYSTEM INTERFACE ${system_headers})
add_library(tomlplusplus::tomlplusplus INTERFACE IMPORTED)
target_include_directories(tomlplusplus::tomlplusplus SYSTEM INTERFACE ${system_headers})
target_compile_definitions(tomlplusplus::tomlplusplus INTERFACE TOML_HEADER_ONLY=1)

set(OPENSSL_USE_STATIC_LIBS ON)
set(OPENSSL_ROOT_DIR ${KAVREL_WINDOWS_PREFIX})
find_package(OpenSSL REQUIRED)
set_property(TARGET OpenSSL::Crypto APPEND PROPERTY INTERFACE_LINK_LIBRARIES ws2_32 crypt32 bcrypt user32 advapi32)

find_package(fmt REQUIRED CONFIG)
find_package(simdjson REQUIRED CONFIG)
find_package(rabbitmq-c REQUIRED CONFIG)
add_library(rabbitmq::rabbitmq INTERFACE IMPORTED)
target_link_libraries(rabbitmq::rabbitmq INTERFACE rabbitmq::rabbitmq-static)
target_compile_definitions(rabbitmq::rabbitmq INTERFACE AMQP_STATIC)

# QUIC: ngtcp2 over GnuTLS, which stands on nettle and GMP.
set(quic_libraries)
foreach(name ngtcp2_crypto_gnutls ngtcp2 gnutls hogweed nettle gmp)
  find_library(KAVREL_${name}_ARCHIVE NAMES lib${name}_static.a lib${name}.a REQUIRED)
  list(APPEND quic_libraries ${KAVREL_${name}_ARCHIVE})
endforeach()
add_library(kavrel_quic_libraries INTERFACE)
target_include_directories(kavrel_quic_libraries SYSTEM INTERFACE ${KAVREL_WINDOWS_PREFIX}/include)
# GnuTLS's header imports its allocator variables from a DLL unless it is told
# it is being built; linked statically, they are plain variables.
target_compile_definitions(kavrel_quic_libraries INTERFACE NGTCP2_STATICLIB GNUTLS_INTERNAL_BUILD)
target_link_libraries(kavrel_quic_libraries INTERFACE ${quic_libraries} crypt32 bcrypt ncrypt ws2_32)

# Sockets for Asio and the system calls of the platform files.
set(KAVREL_SYSTEM_LIBRARIES ws2_32 mswsock)
