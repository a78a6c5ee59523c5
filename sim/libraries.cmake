# Outside libraries of the simulated platform: OpenSSL 3 for the signature service.
find_package(OpenSSL 3 REQUIRED COMPONENTS Crypto)
target_link_libraries(sim PUBLIC OpenSSL::Crypto)
