# Cross toolchain for the driver images: clang targeting the Microsoft x64 ABI,
# linked by lld-link. Nothing is linked by CMake itself; cmake/firmware.cmake calls
# lld-link on the object files.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
find_program(DXE_CLANGXX NAMES clang++-14 clang++ REQUIRED)
find_program(DXE_LLD_LINK NAMES lld-link-14 lld-link REQUIRED)
set(CMAKE_CXX_COMPILER "${DXE_CLANGXX}")
set(CMAKE_CXX_COMPILER_TARGET x86_64-unknown-windows)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
