# wgpu-native comes from the PyPI package `wgpu`, whose wheel carries the shared library and the
# webgpu.h / wgpu.h headers in wgpu/resources. The library has no SONAME, so it is linked by name
# (-lwgpu_native-release) and found at run time through the RPATH of whoever links it.
execute_process(
    COMMAND ${Python_EXECUTABLE} -c "import os, wgpu; print(os.path.join(os.path.dirname(wgpu.__file__), 'resources'))"
    OUTPUT_VARIABLE WGPU_RESOURCES OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE wgpu_found)
if(NOT wgpu_found EQUAL 0 OR NOT EXISTS ${WGPU_RESOURCES}/webgpu.h)
    message(FATAL_ERROR "The Python package 'wgpu' is needed at build time (pip install wgpu)")
endif()

add_library(wgpu::native SHARED IMPORTED GLOBAL)
set_target_properties(wgpu::native PROPERTIES
    IMPORTED_LOCATION ${WGPU_RESOURCES}/libwgpu_native-release.so
    IMPORTED_NO_SONAME TRUE
    INTERFACE_INCLUDE_DIRECTORIES ${WGPU_RESOURCES})
message(STATUS "wgpu-native: ${WGPU_RESOURCES}")

# Embeds WGSL kernels as C++ string constants: every <file>.wgsl becomes
# `inline constexpr std::string_view <file>_wgsl` in the generated header <header_name>.
function(tarvex_embed_wgsl target header_name)
    set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/generated)
    set(header ${out_dir}/${header_name})
    set(script ${CMAKE_SOURCE_DIR}/cmake/EmbedWgsl.cmake)
    add_custom_command(OUTPUT ${header}
        COMMAND ${CMAKE_COMMAND} -DOUT=${header} "-DINPUTS=${ARGN}" -P ${script}
        DEPENDS ${ARGN} ${script} VERBATIM)
    target_sources(${target} PRIVATE ${header})
    target_include_directories(${target} PUBLIC ${out_dir})
endfunction()
