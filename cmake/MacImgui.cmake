# macOS: no package manager there ships Dear ImGui 1.86 with its GLFW and OpenGL 3 backends (Debian
# does), nor a library of stb_truetype, which the font code calls. Both are built here from source
# trees: VELMARION_IMGUI_DIR (Dear ImGui 1.86) and VELMARION_STB_DIR (stb). Defines the static
# library velmarion_imgui; it needs GLFW (velmarion_dep_glfw: the shared library, or the static
# archive for the self-contained installer, cmake/SelfContained.cmake) and OpenGL found before.
set(VELMARION_IMGUI_DIR "" CACHE PATH "Dear ImGui 1.86 source tree (macOS builds)")
set(VELMARION_STB_DIR "" CACHE PATH "stb source tree (macOS builds)")
if(NOT EXISTS "${VELMARION_IMGUI_DIR}/backends/imgui_impl_glfw.cpp"
   OR NOT EXISTS "${VELMARION_STB_DIR}/stb_truetype.h")
  message(FATAL_ERROR "macOS builds need VELMARION_IMGUI_DIR (a Dear ImGui 1.86 source tree) and "
    "VELMARION_STB_DIR (an stb source tree): see \"Building on macOS\" in docs/macos.md")
endif()
# Dear ImGui keeps its own copy of stb_truetype private; the font code needs the library itself.
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/stb_truetype.c CONTENT
"#define STB_TRUETYPE_IMPLEMENTATION
#include <stb_truetype.h>
")
add_library(velmarion_imgui STATIC
  ${VELMARION_IMGUI_DIR}/imgui.cpp
  ${VELMARION_IMGUI_DIR}/imgui_draw.cpp
  ${VELMARION_IMGUI_DIR}/imgui_tables.cpp
  ${VELMARION_IMGUI_DIR}/imgui_widgets.cpp
  ${VELMARION_IMGUI_DIR}/backends/imgui_impl_glfw.cpp
  ${VELMARION_IMGUI_DIR}/backends/imgui_impl_opengl3.cpp
  ${CMAKE_BINARY_DIR}/generated/stb_truetype.c)
target_include_directories(velmarion_imgui SYSTEM PUBLIC
  ${VELMARION_IMGUI_DIR} ${VELMARION_STB_DIR})
target_link_libraries(velmarion_imgui PUBLIC velmarion_dep_glfw OpenGL::GL)
