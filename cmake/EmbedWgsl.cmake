# Script mode: writes OUT, a header holding each WGSL file of INPUTS as a raw string literal.
set(text "// Generated from the .wgsl files beside the sources; edit those instead.\n#pragma once\n#include <string_view>\n\n")
foreach(input IN LISTS INPUTS)
    get_filename_component(stem ${input} NAME_WE)
    file(READ ${input} body)
    string(APPEND text "inline constexpr std::string_view ${stem}_wgsl = R\"wgsl(${body})wgsl\";\n\n")
endforeach()
file(WRITE ${OUT}.tmp "${text}")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
