# Embedding of the front end: the build of ui/web (npm) leaves its files in one
# folder; a generator compresses them into a C++ source that the application
# links, so the program carries its front end inside itself.

# zelk_embed_folder(<target> FOLDER <dir> OUTPUT <file.cpp> [DEPENDS ...])
# Adds a custom command that writes <file.cpp> from every file under <dir>,
# and a static library <target> built from it (headers: HEADER_DIR).
function(zelk_embed_folder target)
  cmake_parse_arguments(A "" "FOLDER;OUTPUT;HEADER_DIR" "DEPENDS" ${ARGN})
  add_custom_command(
    OUTPUT ${A_OUTPUT}
    COMMAND orvanta-embed-gen ${A_FOLDER} ${A_OUTPUT}
    DEPENDS orvanta-embed-gen ${A_DEPENDS}
    COMMENT "Embedding ${A_FOLDER}"
    VERBATIM)
  add_library(${target} STATIC ${A_OUTPUT})
  target_include_directories(${target} PUBLIC ${A_HEADER_DIR})
endfunction()
