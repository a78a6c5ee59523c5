# Outside libraries of the simulated platform: OpenSSL 3 for the signature service.
find_package(OpenSSL 3 REQUIRED COMPONENTS Crypto)
# A program that sets DXE_STATIC_CRYPTO (dxe-host) links libcrypto's archive
# instead of the shared library: no libcrypto to map, relocate and look symbols
# up in at each start, which a verify-image of one image (a few milliseconds)
# feels. Everything else keeps the shared library.
get_filename_component(DXE_CRYPTO_DIR "${OPENSSL_CRYPTO_LIBRARY}" DIRECTORY)
find_file(DXE_CRYPTO_ARCHIVE libcrypto.a HINTS "${DXE_CRYPTO_DIR}" NO_DEFAULT_PATH)
if(DXE_CRYPTO_ARCHIVE)
  find_package(Threads REQUIRED)
  set(DXE_STATIC_CRYPTO_ON "$<BOOL:$<TARGET_PROPERTY:DXE_STATIC_CRYPTO>>")
  target_link_libraries(sim PUBLIC
    "$<${DXE_STATIC_CRYPTO_ON}:${DXE_CRYPTO_ARCHIVE};${CMAKE_DL_LIBS};Threads::Threads>"
    "$<$<NOT:${DXE_STATIC_CRYPTO_ON}>:OpenSSL::Crypto>")
  target_include_directories(sim PUBLIC ${OPENSSL_INCLUDE_DIR})
else()
  target_link_libraries(sim PUBLIC OpenSSL::Crypto)
endif()
