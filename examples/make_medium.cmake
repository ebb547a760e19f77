# Makes the demo medium (run with cmake -P; see CMakeLists.txt).
#   SOURCE     examples/            STAGE      the product as it is archived
#   MEDIUM     the medium folder    PRODUCT    the product's file names
#   ZUB        the zub tool         INSTALLER  the installer program

# The product is staged first so that notes.txt can be read-only, which the
# archive then stores as the member's attribute (git keeps no such bit).
# Copies keep their times, which the archive stores too.
file(REMOVE_RECURSE ${STAGE})
file(MAKE_DIRECTORY ${STAGE})
foreach(f ${PRODUCT})
  if(f STREQUAL "notes.txt")
    file(COPY ${SOURCE}/product/${f} DESTINATION ${STAGE}
         FILE_PERMISSIONS OWNER_READ GROUP_READ WORLD_READ)
  else()
    file(COPY ${SOURCE}/product/${f} DESTINATION ${STAGE})
  endif()
endforeach()

file(MAKE_DIRECTORY ${MEDIUM})
file(REMOVE ${MEDIUM}/DRALDATA.ZUB)
# zub c stores each file under the path given: from the staging folder,
# the members are the bare file names.
execute_process(COMMAND ${ZUB} c ${MEDIUM}/DRALDATA.ZUB ${PRODUCT}
                WORKING_DIRECTORY ${STAGE}
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "zub c failed with status ${status}")
endif()

file(COPY ${SOURCE}/install.ml ${SOURCE}/profile ${SOURCE}/factory DESTINATION ${MEDIUM})
file(COPY_FILE ${INSTALLER} ${MEDIUM}/INSTALL)
