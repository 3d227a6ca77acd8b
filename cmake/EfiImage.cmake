# The firmware image TavixGopDriver.efi: the same driver core as the host
# build, plus the firmware glue of platform/efi, compiled for the UEFI x64
# ABI (PE32+, Microsoft calling convention) with clang and linked with
# lld-link as an EFI boot-service driver.
#
# The host compiler cannot produce this image, so every source gets its own
# custom command and one more links them; target `tavix_efi` is part of `all`.
# Tests labelled `firmware` check the image and boot it in OVMF under QEMU.

set(TAVIX_EFI_DEBUG_PORT "0x402" CACHE STRING
    "I/O port the firmware image writes its log lines to, one byte per write (0 = no log output)")

find_program(TAVIX_EFI_CXX NAMES clang++ clang++-19 clang++-18 clang++-17 clang++-16 clang++-15 clang++-14
             DOC "clang++ used for the firmware image")
find_program(TAVIX_EFI_LINKER NAMES lld-link lld-link-19 lld-link-18 lld-link-17 lld-link-16 lld-link-15 lld-link-14
             DOC "lld-link used for the firmware image")

set(TAVIX_EFI_DIR ${CMAKE_BINARY_DIR}/efi)
set(TAVIX_EFI_IMAGE ${CMAKE_BINARY_DIR}/TavixGopDriver.efi)
set(TAVIX_FIRMWARE_TESTS ${CMAKE_SOURCE_DIR}/tests/firmware)

if(TAVIX_EFI_CXX AND TAVIX_EFI_LINKER)
  # Freestanding code for the UEFI x64 ABI:
  #  - the Windows x64 target gives PE/COFF objects and the Microsoft calling
  #    convention that EFIAPI names; CHAR16 is 16 bits (-fshort-wchar);
  #  - no red zone: firmware interrupt handlers run on the driver's stack;
  #  - no stack probes (__chkstk) or stack-protector cookies: nothing provides
  #    them in boot services;
  #  - no hosted headers, exceptions, RTTI, thread-safe statics or global
  #    constructors: firmware runs none of their support code, so a table
  #    that would need a constructor is a build error;
  #  - -fno-builtin keeps the memory primitives in platform/efi from being
  #    folded back into calls to themselves, and matches the host build of
  #    the core.
  set(TAVIX_EFI_CXX_FLAGS
      --target=x86_64-unknown-windows
      -std=c++20 -O2
      -ffreestanding -nostdlibinc -fno-builtin
      -fno-exceptions -fno-rtti -fno-threadsafe-statics
      -fshort-wchar -mno-red-zone -fno-stack-protector -mno-stack-arg-probe
      ${TAVIX_WARNINGS} -Wshadow -Werror=global-constructors
      -DTAVIX_EFI_DEBUG_PORT=${TAVIX_EFI_DEBUG_PORT}
      -I${CMAKE_SOURCE_DIR}/src
      -I${TAVIX_CONFIG_DIR})

  # Sections stay 4 KiB aligned (the firmware may map them with page
  # attributes); base relocations are kept because firmware loads the image
  # at whatever address its pool gives. Nothing outside the objects is
  # linked, so any call the compiler emits to a runtime helper we do not
  # supply fails the link. The map file lets an address from a firmware
  # exception dump be resolved to a function.
  set(TAVIX_EFI_LINK_FLAGS
      /nologo
      /machine:x64
      /subsystem:efi_boot_service_driver
      /entry:TavixImageEntry
      /nodefaultlib
      /dynamicbase
      /opt:ref
      /map:${TAVIX_EFI_DIR}/TavixGopDriver.map)

  file(GLOB TAVIX_EFI_PLATFORM_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/platform/efi/*.cpp)

  set(TAVIX_EFI_OBJECTS)
  foreach(source IN LISTS TAVIX_DRIVER_SOURCES TAVIX_EFI_PLATFORM_SOURCES)
    file(RELATIVE_PATH relative ${CMAKE_SOURCE_DIR} ${source})
    string(REGEX REPLACE "\\.cpp$" ".obj" object ${TAVIX_EFI_DIR}/obj/${relative})
    get_filename_component(object_dir ${object} DIRECTORY)
    file(MAKE_DIRECTORY ${object_dir})
    add_custom_command(
      OUTPUT ${object}
      COMMAND ${TAVIX_EFI_CXX} ${TAVIX_EFI_CXX_FLAGS} -MD -MF ${object}.d -c ${source} -o ${object}
      DEPENDS ${source}
      DEPFILE ${object}.d
      COMMENT "Compiling ${relative} for the firmware image"
      VERBATIM)
    list(APPEND TAVIX_EFI_OBJECTS ${object})
  endforeach()

  add_custom_command(
    OUTPUT ${TAVIX_EFI_IMAGE}
    COMMAND ${TAVIX_EFI_LINKER} ${TAVIX_EFI_LINK_FLAGS} /out:${TAVIX_EFI_IMAGE} ${TAVIX_EFI_OBJECTS}
    COMMAND ${TAVIX_FIRMWARE_TESTS}/check-efi-image.sh ${TAVIX_EFI_IMAGE}
    DEPENDS ${TAVIX_EFI_OBJECTS} ${TAVIX_FIRMWARE_TESTS}/check-efi-image.sh
    COMMENT "Linking TavixGopDriver.efi"
    VERBATIM)
  add_custom_target(tavix_efi ALL DEPENDS ${TAVIX_EFI_IMAGE})
else()
  # The firmware tests below stay registered and fail, saying the image is
  # missing, so a CI run cannot pass without having booted the driver.
  message(WARNING "TavixGopDriver.efi is not built: it needs clang++ and lld-link (Debian packages clang, lld; "
                  "scripts/install-deps.sh installs them). Configure with -DTAVIX_BUILD_EFI=OFF to leave it out.")
endif()

# What the booted image must report about itself, from the build settings.
set(TAVIX_EXPECTED_VERSION_STRING "${TAVIX_VERSION_MAJOR}.${TAVIX_VERSION_MINOR}.${TAVIX_VERSION_BUILD}")
set(TAVIX_EXPECTED_DRIVER_NAME "Tavix(R) GOP Driver [${TAVIX_EXPECTED_VERSION_STRING}] [DEBUG]")
math(EXPR TAVIX_EXPECTED_VERSION
     "((${TAVIX_VERSION_MAJOR} & 0xFF) << 24) | ((${TAVIX_VERSION_MINOR} & 0xFF) << 16) | (${TAVIX_VERSION_BUILD} & 0xFFFF)"
     OUTPUT_FORMAT HEXADECIMAL)
string(REGEX REPLACE "^0x" "" TAVIX_EXPECTED_VERSION "${TAVIX_EXPECTED_VERSION}")
string(TOUPPER "${TAVIX_EXPECTED_VERSION}" TAVIX_EXPECTED_VERSION)
# The setting is read as a decimal number after leading blanks and zeros;
# simulation mode is on when that number is exactly 1.
if(TAVIX_SIMULATION_SETTING MATCHES "^[ ]*0*1([^0-9].*)?$")
  set(TAVIX_EXPECTED_SIMULATION "enabled")
else()
  set(TAVIX_EXPECTED_SIMULATION "disabled")
endif()

add_test(NAME firmware_efi_image_check
         COMMAND ${TAVIX_FIRMWARE_TESTS}/check-efi-image-test.sh ${TAVIX_EFI_IMAGE}
                 ${TAVIX_FIRMWARE_TESTS}/check-efi-image.sh ${CMAKE_BINARY_DIR}/firmware-test/image-check)
add_test(NAME firmware_qemu_boot
         COMMAND ${TAVIX_FIRMWARE_TESTS}/run-qemu-test.sh ${TAVIX_EFI_IMAGE} ${CMAKE_BINARY_DIR}/firmware-test/qemu)
set_tests_properties(firmware_efi_image_check firmware_qemu_boot PROPERTIES LABELS firmware)
set_tests_properties(firmware_qemu_boot PROPERTIES
  TIMEOUT 150
  ENVIRONMENT "TAVIX_EXPECTED_DRIVER_NAME=${TAVIX_EXPECTED_DRIVER_NAME};TAVIX_EXPECTED_VERSION=${TAVIX_EXPECTED_VERSION};TAVIX_EXPECTED_VERSION_STRING=${TAVIX_EXPECTED_VERSION_STRING};TAVIX_EXPECTED_SIMULATION=${TAVIX_EXPECTED_SIMULATION};TAVIX_DEBUG_PORT=${TAVIX_EFI_DEBUG_PORT}")
