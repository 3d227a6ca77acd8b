# TavixBoardPolicy.efi: the GOP policy of the QEMU test board (platform/qemu),
# the firmware driver a platform provides beside the display driver. It is
# built with the firmware image's toolchain and flags and carries the board's
# VBT, built by tavix-sim from the board's description at build time.
if(NOT (TAVIX_BUILD_EFI AND TAVIX_EFI_CXX AND TAVIX_EFI_LINKER))
  return()
endif()

set(TAVIX_BOARD_DIR ${CMAKE_BINARY_DIR}/board)
set(TAVIX_BOARD_VBT_DESCRIPTION ${CMAKE_SOURCE_DIR}/scenarios/qemu-shell-vbt.yaml CACHE FILEPATH
    "VBT description of the board whose GOP policy TavixBoardPolicy.efi publishes")
set(TAVIX_BOARD_POLICY_IMAGE ${CMAKE_BINARY_DIR}/TavixBoardPolicy.efi)
file(MAKE_DIRECTORY ${TAVIX_BOARD_DIR})

add_custom_command(
  OUTPUT ${TAVIX_BOARD_DIR}/vbt.bin
  COMMAND $<TARGET_FILE:tavix-sim> vbt build ${TAVIX_BOARD_VBT_DESCRIPTION} -o ${TAVIX_BOARD_DIR}/vbt.bin
  DEPENDS tavix-sim ${TAVIX_BOARD_VBT_DESCRIPTION}
  COMMENT "Building the board's VBT"
  VERBATIM)
add_custom_command(
  OUTPUT ${TAVIX_BOARD_DIR}/BoardVbt.cpp
  COMMAND ${CMAKE_COMMAND} -DINPUT=${TAVIX_BOARD_DIR}/vbt.bin -DOUTPUT=${TAVIX_BOARD_DIR}/BoardVbt.cpp
          -DSYMBOL=TavixBoardVbt -P ${CMAKE_SOURCE_DIR}/cmake/BinaryToSource.cmake
  DEPENDS ${TAVIX_BOARD_DIR}/vbt.bin ${CMAKE_SOURCE_DIR}/cmake/BinaryToSource.cmake
  VERBATIM)

set(TAVIX_BOARD_OBJECTS)
foreach(source ${CMAKE_SOURCE_DIR}/platform/qemu/PlatformGopPolicyDxe.cpp ${TAVIX_BOARD_DIR}/BoardVbt.cpp
               ${CMAKE_SOURCE_DIR}/platform/efi/CompilerSupport.cpp)
  get_filename_component(name ${source} NAME_WE)
  set(object ${TAVIX_BOARD_DIR}/${name}.obj)
  add_custom_command(
    OUTPUT ${object}
    COMMAND ${TAVIX_EFI_CXX} ${TAVIX_EFI_CXX_FLAGS} -MD -MF ${object}.d -c ${source} -o ${object}
    DEPENDS ${source}
    DEPFILE ${object}.d
    COMMENT "Compiling ${name} for the board's policy image"
    VERBATIM)
  list(APPEND TAVIX_BOARD_OBJECTS ${object})
endforeach()

add_custom_command(
  OUTPUT ${TAVIX_BOARD_POLICY_IMAGE}
  COMMAND ${TAVIX_EFI_LINKER} /nologo /machine:x64 /subsystem:efi_boot_service_driver /entry:TavixBoardPolicyEntry
          /nodefaultlib /dynamicbase /opt:ref /out:${TAVIX_BOARD_POLICY_IMAGE} ${TAVIX_BOARD_OBJECTS}
  DEPENDS ${TAVIX_BOARD_OBJECTS}
  COMMENT "Linking TavixBoardPolicy.efi"
  VERBATIM)
add_custom_target(tavix_board_policy ALL DEPENDS ${TAVIX_BOARD_POLICY_IMAGE})

# The driver in real firmware on the simulated engine: OVMF's shell draws
# through our GOP (needs the board's policy image and tavix-sim).
add_test(NAME firmware_gop_shell
         COMMAND ${TAVIX_FIRMWARE_TESTS}/run-gop-test.sh ${CMAKE_BINARY_DIR} ${CMAKE_BINARY_DIR}/firmware-test/gop)
set_tests_properties(firmware_gop_shell PROPERTIES LABELS firmware TIMEOUT 360 RUN_SERIAL ON
    ENVIRONMENT "TAVIX_EXPECTED_DRIVER_NAME=${TAVIX_EXPECTED_DRIVER_NAME}")
