# SPDX-License-Identifier: MIT
# Cross build for the board (ARMv7-A Cortex-A9, hard-float) with Debian's
# g++-arm-linux-gnueabihf. LodePNG and GoogleTest come from Debian's
# multiarch armhf packages in /usr/lib/arm-linux-gnueabihf; the cross C library lives in
# /usr/arm-linux-gnueabihf.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
# With the library architecture set, find_library and find_package look in
# /usr/lib/arm-linux-gnueabihf; the host's x86_64 directory is not searched.
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)

set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(CMAKE_AR arm-linux-gnueabihf-ar CACHE FILEPATH "")
set(CMAKE_RANLIB arm-linux-gnueabihf-ranlib CACHE FILEPATH "")
set(CMAKE_STRIP arm-linux-gnueabihf-strip CACHE FILEPATH "")
set(CMAKE_OBJDUMP arm-linux-gnueabihf-objdump CACHE FILEPATH "")

# Debian's armhf baseline (the compiler's defaults: ARMv7-A, VFPv3-D16, no
# NEON), tuned for the Cortex-A9: a Debian package runs wherever armhf does.
# Only the bundle's LodePNG uses NEON (cmake/bundle.cmake).
set(CMAKE_C_FLAGS_INIT "-mtune=cortex-a9 -mfloat-abi=hard")
set(CMAKE_CXX_FLAGS_INIT "-mtune=cortex-a9 -mfloat-abi=hard")

# Test executables and the tools under test run in user-mode emulation of the
# board's processor. The emulated loader and C library are Debian's multiarch
# libc6:armhf (a dependency of liblodepng0:armhf), found like LodePNG and
# libstdc++ in /lib/arm-linux-gnueabihf and /usr/lib/arm-linux-gnueabihf. The
# cross toolchain's copies in /usr/arm-linux-gnueabihf serve for linking only:
# its loader with the multiarch libc.so.6 (which the loader's cache finds) is a
# mismatched pair that crashes in fork. A preloaded stand-in reaches the
# emulated loader through LD_PRELOAD in the environment.
find_program(QEMU_ARM_STATIC qemu-arm-static REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR "${QEMU_ARM_STATIC};-cpu;cortex-a9;-L;/")

# Listing the tests of each executable through the emulator takes a while;
# do it when the tests run, not after every link.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
