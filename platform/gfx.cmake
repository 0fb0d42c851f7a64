# The graphics screen, mouse driver, window and scripted input of the emulated PC.
find_package(SDL2 REQUIRED)
find_package(PNG REQUIRED)

# PNG files and the 8x8 font, for pictures made without a window.
add_library(platform_picture STATIC
  ${CMAKE_CURRENT_LIST_DIR}/font.cpp
  ${CMAKE_CURRENT_LIST_DIR}/png.cpp)
target_link_libraries(platform_picture PUBLIC platform PRIVATE PNG::PNG)

add_library(platform_gfx STATIC
  ${CMAKE_CURRENT_LIST_DIR}/events.cpp
  ${CMAKE_CURRENT_LIST_DIR}/graphics.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mouse.cpp
  ${CMAKE_CURRENT_LIST_DIR}/window.cpp)
target_link_libraries(platform_gfx PUBLIC platform platform_picture PRIVATE SDL2::SDL2 PNG::PNG)

if(BUILD_TESTING)
  include(GoogleTest)
  add_executable(gfx_tests
    ${CMAKE_CURRENT_LIST_DIR}/tests/gfx_drawing_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/gfx_input_test.cpp)
  target_link_libraries(gfx_tests PRIVATE platform_gfx GTest::gtest_main)
  gtest_discover_tests(gfx_tests)
endif()
