# Run with cmake -P, ACTION aside or back: sets the build's install records (install_manifest.txt and
# install_created_folders.txt, which `make uninstall` reads) aside in KEEP_DIR before the tests that install
# this build write their own, and puts them back afterwards, so that a user's own `cmake --install build`
# can still be undone after `make check-all`. Records already aside (a run stopped before putting them back) are
# the user's and win over what the build holds then, which is a test's.
set(records install_manifest.txt install_created_folders.txt)
if(ACTION STREQUAL "aside")
  file(MAKE_DIRECTORY ${KEEP_DIR})
  foreach(record ${records})
    if(EXISTS ${KEEP_DIR}/${record})
      file(REMOVE ${BUILD_DIR}/${record})
    elseif(EXISTS ${BUILD_DIR}/${record})
      file(RENAME ${BUILD_DIR}/${record} ${KEEP_DIR}/${record})
    endif()
  endforeach()
elseif(ACTION STREQUAL "back")
  foreach(record ${records})
    file(REMOVE ${BUILD_DIR}/${record})
    if(EXISTS ${KEEP_DIR}/${record})
      file(RENAME ${KEEP_DIR}/${record} ${BUILD_DIR}/${record})
    endif()
  endforeach()
else()
  message(FATAL_ERROR "ACTION must be aside or back: ${ACTION}")
endif()
