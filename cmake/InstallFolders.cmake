# A full install (`cmake --install`, `make install`) first writes down, in install_created_folders.txt beside
# its install_manifest.txt, each folder on the way to the install's destinations that does not exist yet, so
# that `make uninstall` removes the folders the install made once they are empty, and never one that was
# there before. The record is added to on each install: a second install into the same prefix finds the
# folders there, and the first one's record still says who made them. Installs of one component (what CPack
# runs for each package) and installs under DESTDIR are not undone by `make uninstall`, so they write
# nothing. Included before the first install rule, so that it runs before any of them.

# Every folder the install rules put something in, relative to the prefix unless absolute (GNUInstallDirs
# allows that for some); a rule with a new destination adds it here. `make uninstall` takes what lies deeper
# under a recorded folder as the install's too.
set(MORVANE_INSTALL_FOLDERS
  ${CMAKE_INSTALL_BINDIR}
  ${CMAKE_INSTALL_LIBDIR}/cmake/morvane
  ${CMAKE_INSTALL_LIBDIR}/pkgconfig
  ${CMAKE_INSTALL_INCLUDEDIR}/morvane/image
  ${CMAKE_INSTALL_MANDIR}/man1
  ${CMAKE_INSTALL_DOCDIR}
)

string(CONFIGURE [[
function(morvane_record_created_folders)
  if(CMAKE_INSTALL_COMPONENT OR NOT "$ENV{DESTDIR}" STREQUAL "")
    return()
  endif()
  set(created)
  foreach(folder @MORVANE_INSTALL_FOLDERS@)
    if(NOT IS_ABSOLUTE "${folder}")
      set(folder "${CMAKE_INSTALL_PREFIX}/${folder}")
    endif()
    get_filename_component(folder "${folder}" ABSOLUTE)
    while(NOT EXISTS "${folder}")
      list(APPEND created "${folder}")
      get_filename_component(parent "${folder}" DIRECTORY)
      if(parent STREQUAL folder OR parent STREQUAL "")
        break()
      endif()
      set(folder "${parent}")
    endwhile()
  endforeach()
  if(NOT created)
    return()
  endif()
  set(record "@CMAKE_BINARY_DIR@/install_created_folders.txt")
  if(EXISTS "${record}")
    file(STRINGS "${record}" earlier)
    list(PREPEND created ${earlier})
  endif()
  list(REMOVE_DUPLICATES created)
  list(JOIN created "\n" text)
  file(WRITE "${record}" "${text}\n")
endfunction()
morvane_record_created_folders()
]] recordCode @ONLY)
install(CODE "${recordCode}")
