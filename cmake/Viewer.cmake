# The texture set-up, the viewer window and its helper programs.
find_package(OpenGL REQUIRED)
find_package(GLUT REQUIRED)

add_library(morvane_texture texture/texture.cpp)
target_link_libraries(morvane_texture PUBLIC morvane::image OpenGL::GL)

# The callbacks live in a library so tests and benchmarks can drive the real frame code.
add_library(morvane_viewer viewer/viewer.cpp)
target_link_libraries(morvane_viewer PUBLIC morvane_texture GLUT::GLUT)

add_executable(morvane viewer/main.cpp)
target_link_libraries(morvane PRIVATE morvane_viewer)

# Writes the sample picture that ships as sample/texture.tga.
add_executable(write_sample_texture tools/write_sample_texture.cpp)
target_include_directories(write_sample_texture PRIVATE ${PROJECT_SOURCE_DIR})

# Reading back what a window on an X display shows: the window tests and the screenshot tool.
find_package(X11 REQUIRED)
add_library(morvane_window_capture STATIC tools/window_capture.cpp)
target_include_directories(morvane_window_capture PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(morvane_window_capture PUBLIC X11::X11)

find_path(STB_INCLUDE_DIR stb/stb_image_write.h)
find_library(STB_LIBRARY stb)
if(STB_INCLUDE_DIR AND STB_LIBRARY)
  add_executable(capture_window tools/capture_window.cpp)
  target_include_directories(capture_window PRIVATE ${STB_INCLUDE_DIR})
  target_link_libraries(capture_window PRIVATE morvane_window_capture ${STB_LIBRARY})
endif()
