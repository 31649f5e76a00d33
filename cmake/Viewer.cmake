# The texture set-up, the viewer window and the program that writes its sample picture.
set(missing)
morvane_part_wanted(MORVANE_VIEWER wanted)
if(wanted)
  find_package(OpenGL QUIET)
  find_package(GLUT QUIET)
  morvane_part_need("OpenGL (libgl-dev)" OpenGL::GL)
  morvane_part_need("GLUT (libglut-dev, on Debian 11 freeglut3-dev)" GLUT::GLUT)
endif()
morvane_part_decide(MORVANE_VIEWER MORVANE_VIEWER_ENABLED "Viewer" ${missing})

if(MORVANE_VIEWER_ENABLED)
  # The viewer links the image code statically: the installed program needs no library path of its own.
  add_library(morvane_texture STATIC texture/texture.cpp)
  target_link_libraries(morvane_texture PUBLIC morvane_image_internal OpenGL::GL)

  # The callbacks live in a library so tests and benchmarks can drive the real frame code.
  add_library(morvane_viewer STATIC viewer/viewer.cpp)
  target_link_libraries(morvane_viewer PUBLIC morvane_texture GLUT::GLUT)

  add_executable(morvane viewer/main.cpp)
  target_link_libraries(morvane PRIVATE morvane_viewer)

  # Writes the sample picture that ships as sample/texture.tga.
  add_executable(morvane_write_sample_texture tools/write_sample_texture.cpp)
  target_link_libraries(morvane_write_sample_texture PRIVATE morvane_test_support)
endif()
