# Makes the profile for -fprofile-use (cmake/pgo.cmake runs it with cmake -P
# at build time): builds zub instrumented (-fprofile-generate) in a tree of
# its own, with the compiler and flags of the build that uses the profile,
# and runs it over what every build has at hand: the repository's sources
# and test fixtures (text, 2 MB) and the instrumented zub itself (machine
# code and its debugging information), through zub c, zub t and zub x.
#
# A step that fails leaves the profile empty and says so: the programs are
# then built as without a profile, never not at all.
#
# Variables: SOURCE_DIR, WORK (this compiler's folder), GENERATOR,
# BUILD_TYPE, CXX, CC, CXX_FLAGS, C_FLAGS, LAUNCHER, STAMP.

set(build ${WORK}/build)
set(data ${WORK}/data)
set(run ${WORK}/run)
# Counts from an earlier run would add up with this one's.
file(REMOVE_RECURSE ${data} ${run})
file(MAKE_DIRECTORY ${data} ${run}/bin)
set(failed "")

# step(WHAT execute_process arguments...): runs unless a step failed before.
macro(step what)
  if(NOT failed)
    execute_process(${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(NOT rc EQUAL 0)
      set(failed "${what} failed (${rc}):\n${out}")
    endif()
  endif()
endmacro()

set(gen "-fprofile-generate=${data} -fprofile-prefix-path=${build} -fprofile-update=prefer-atomic")
step("configuring the instrumented build"
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${build} -G ${GENERATOR}
          -DCMAKE_BUILD_TYPE=${BUILD_TYPE} -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_C_COMPILER=${CC}
          "-DCMAKE_CXX_FLAGS=${CXX_FLAGS} ${gen}" "-DCMAKE_C_FLAGS=${C_FLAGS} ${gen}"
          -DCMAKE_EXE_LINKER_FLAGS=-fprofile-generate
          "-DCMAKE_CXX_COMPILER_LAUNCHER=${LAUNCHER}" "-DCMAKE_C_COMPILER_LAUNCHER=${LAUNCHER}"
          -DBUILD_TESTING=OFF -DDRAL_PGO=OFF -DDRAL_WERROR=OFF)
step("building the instrumented zub" COMMAND ${CMAKE_COMMAND} --build ${build} --target zub)

set(zub ${build}/tools/zub/zub)
if(NOT failed)
  file(COPY ${zub} DESTINATION ${run}/bin)
endif()
file(GLOB fixtures ${SOURCE_DIR}/tests/fixtures/*.zub)
step("zub c of the sources"
  COMMAND ${zub} c ${run}/src.zub archive decompress display installer ml platform tools util writer tests
  WORKING_DIRECTORY ${SOURCE_DIR})
step("zub c of zub" COMMAND ${zub} c ${run}/bin.zub bin WORKING_DIRECTORY ${run})
foreach(a src bin)
  step("zub t of ${a}.zub" COMMAND ${zub} t -q ${run}/${a}.zub)
  step("zub x of ${a}.zub" COMMAND ${zub} x -q -d ${run}/out-${a} ${run}/${a}.zub)
endforeach()
foreach(f ${fixtures})
  step("zub t of ${f}" COMMAND ${zub} t -q ${f})
endforeach()

if(failed)
  message(WARNING "profile-guided optimisation: ${failed}\nBuilding without a profile.")
  file(REMOVE_RECURSE ${data})
  file(MAKE_DIRECTORY ${data})
endif()
file(REMOVE_RECURSE ${run})
file(TOUCH ${STAMP})
