# valgrind's client requests in the image code: where valgrind/memcheck.h is found, the image code is built
# with MORVANE_MEMCHECK and tells memcheck which pages the kernel made zero, so programs that read its
# buffers under valgrind get no false reports. Decided at each configure, not while compiling: once valgrind
# is installed, configuring again (as every make target does) changes the image code's flags, which
# rebuilds it. MORVANE_VALGRIND_INCLUDE_DIR may name the folder that holds valgrind/memcheck.h; a folder
# without it means "none".
#
# MORVANE_REQUIRE_MEMCHECK=ON (the Debian packages' build) makes a missing header an error.
option(MORVANE_REQUIRE_MEMCHECK "Fail to configure when valgrind/memcheck.h is not found" OFF)
find_path(MORVANE_VALGRIND_INCLUDE_DIR valgrind/memcheck.h DOC "The folder holding valgrind/memcheck.h")
if(MORVANE_VALGRIND_INCLUDE_DIR AND EXISTS "${MORVANE_VALGRIND_INCLUDE_DIR}/valgrind/memcheck.h")
  target_compile_definitions(morvane_image_objects PRIVATE MORVANE_MEMCHECK=1)
  # The compiler's own folders stay where it puts them; naming them again would reorder its search.
  if(NOT MORVANE_VALGRIND_INCLUDE_DIR IN_LIST CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES)
    target_include_directories(morvane_image_objects SYSTEM PRIVATE ${MORVANE_VALGRIND_INCLUDE_DIR})
  endif()
  message(${MORVANE_STATUS} "Image code: tells memcheck which pages are zero (${MORVANE_VALGRIND_INCLUDE_DIR})")
elseif(MORVANE_REQUIRE_MEMCHECK)
  message(FATAL_ERROR "MORVANE_REQUIRE_MEMCHECK: valgrind/memcheck.h not found (install valgrind)")
else()
  message(${MORVANE_STATUS} "Image code: no valgrind/memcheck.h, so no memcheck client requests (valgrind)")
endif()
