# Profile-guided optimisation with GCC (DRAL_PGO): the libraries are compiled
# with -fprofile-use from a profile that the build makes itself first
# (cmake/pgo-train.cmake), so a plain `cmake --build` needs nothing more.
# dral_pgo_use(TARGET) applies it to one library.
#
# The profile lies in a folder named after the compiler's version and is
# made again when the compiler's files change, so a profile of another
# compiler is never read (GCC warns of one, and -Werror would stop there).

function(dral_pgo_use target)
endfunction()
if(NOT DRAL_PGO)
  return()
endif()
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU" OR DRAL_SANITIZE OR DRAL_FUZZ)
  message(STATUS "DRAL_PGO needs GCC without sanitizers or fuzzing: building without a profile")
  return()
endif()

set(DRAL_PGO_WORK ${CMAKE_BINARY_DIR}/pgo/gcc-${CMAKE_CXX_COMPILER_VERSION})
set(DRAL_PGO_STAMP ${DRAL_PGO_WORK}/profile.stamp)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-prog-name=cc1plus
                OUTPUT_VARIABLE _pgo_cc1plus OUTPUT_STRIP_TRAILING_WHITESPACE)
file(REAL_PATH ${CMAKE_CXX_COMPILER} _pgo_driver)
# The profile follows the programs' sources and the training's data.
set(_pgo_sources "")
foreach(dir archive decompress display installer ml platform tools util writer tests)
  file(GLOB_RECURSE found CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${dir}/*)
  list(APPEND _pgo_sources ${found})
endforeach()
set(_pgo_launcher ${CMAKE_CXX_COMPILER_LAUNCHER})
string(TOUPPER "${CMAKE_BUILD_TYPE}" _pgo_type)
add_custom_command(
  OUTPUT ${DRAL_PGO_STAMP}
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DWORK=${DRAL_PGO_WORK}
          -DGENERATOR=${CMAKE_GENERATOR} -DBUILD_TYPE=${CMAKE_BUILD_TYPE}
          -DCXX=${CMAKE_CXX_COMPILER} -DCC=${CMAKE_C_COMPILER}
          "-DCXX_FLAGS=${CMAKE_CXX_FLAGS}" "-DC_FLAGS=${CMAKE_C_FLAGS}"
          "-DLAUNCHER=${_pgo_launcher}" -DSTAMP=${DRAL_PGO_STAMP}
          -P ${PROJECT_SOURCE_DIR}/cmake/pgo-train.cmake
  DEPENDS ${PROJECT_SOURCE_DIR}/cmake/pgo-train.cmake ${PROJECT_SOURCE_DIR}/CMakeLists.txt
          ${_pgo_sources} ${_pgo_driver} ${_pgo_cc1plus}
  COMMENT "Making the profile for profile-guided optimisation (an instrumented zub over the sources)"
  USES_TERMINAL
  VERBATIM)
add_custom_target(dral_pgo_profile DEPENDS ${DRAL_PGO_STAMP})

# Functions the training did not reach are compiled as without a profile
# (-fprofile-partial-training), not for size: users' archives are not the
# training's. A library part zub does not link has no profile at all.
function(dral_pgo_use target)
  target_compile_options(${target} PRIVATE -fprofile-use=${DRAL_PGO_WORK}/data
    -fprofile-prefix-path=${CMAKE_BINARY_DIR} -fprofile-partial-training -Wno-missing-profile)
  get_target_property(srcs ${target} SOURCES)
  set_property(SOURCE ${srcs} TARGET_DIRECTORY ${target} APPEND PROPERTY OBJECT_DEPENDS ${DRAL_PGO_STAMP})
  add_dependencies(${target} dral_pgo_profile)
endfunction()
