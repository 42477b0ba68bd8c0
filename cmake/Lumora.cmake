# Helpers shared by every layer's CMakeLists.

# Warnings on, and errors, for our own code only.
function(lumora_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror
    -Wno-unused-parameter -Wno-missing-field-initializers)
endfunction()

# One static library per layer, made of every .cpp below the layer's folder.
function(lumora_layer name dir)
  cmake_parse_arguments(L "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
  if(NOT srcs)
    # A layer with no code yet still exists, so the dependency graph stays fixed.
    set(srcs ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp)
    file(WRITE ${srcs} "// ${name} has no sources yet.\n")
  endif()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${L_DEPS})
  lumora_warnings(${name})
endfunction()

set(LUMORA_LAYERS lumora_app lumora_plugins lumora_localserver lumora_webview lumora_bridge lumora_platform
    CACHE INTERNAL "Layers, highest first")

# Links every layer into an executable. Plugins and engines register themselves from
# static initialisers, so every object file of every layer must reach the program even
# when nothing names it: the layer archives are linked whole first, then once more
# normally, which brings in their own dependencies.
function(lumora_link_layers target)
  set(archives "")
  foreach(layer IN LISTS LUMORA_LAYERS)
    list(APPEND archives "$<TARGET_FILE:${layer}>")
  endforeach()
  add_dependencies(${target} ${LUMORA_LAYERS})
  target_link_libraries(${target} PRIVATE
    -Wl,--whole-archive ${archives} -Wl,--no-whole-archive ${LUMORA_LAYERS})
endfunction()
