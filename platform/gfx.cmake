# The graphics screen, mouse driver, window and scripted input of the emulated PC.
find_package(SDL2 REQUIRED)
find_package(PNG REQUIRED)
include(GoogleTest)

add_library(platform_gfx STATIC
  ${CMAKE_CURRENT_LIST_DIR}/events.cpp
  ${CMAKE_CURRENT_LIST_DIR}/font.cpp
  ${CMAKE_CURRENT_LIST_DIR}/graphics.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mouse.cpp
  ${CMAKE_CURRENT_LIST_DIR}/png.cpp
  ${CMAKE_CURRENT_LIST_DIR}/window.cpp)
target_link_libraries(platform_gfx PUBLIC platform PRIVATE SDL2::SDL2 PNG::PNG)
