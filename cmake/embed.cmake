# Binary files compiled into the executables with the assembler's .incbin:
# fast to build, no giant hex arrays, and the bytes stay exactly as on disk.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(LUNVAR_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/embed.py)

# lunvar_embed_files(<target> <symbol-prefix> <output-stem> FILES <path>... [KEYS <key>...])
# Generates <output-stem>.cpp/.S that define a span of EmbeddedFile entries named
# <symbol-prefix>() (declared in host/embedded.hpp).
function(lunvar_embed_files target function_name stem)
  cmake_parse_arguments(ARG "" "DIR;DEPENDS_STAMP" "FILES" ${ARGN})
  set(out_cpp ${CMAKE_CURRENT_BINARY_DIR}/${stem}.cpp)
  set(out_s ${CMAKE_CURRENT_BINARY_DIR}/${stem}.S)
  if(ARG_DIR)
    add_custom_command(OUTPUT ${out_cpp} ${out_s}
      COMMAND ${Python3_EXECUTABLE} ${LUNVAR_EMBED_SCRIPT} --function ${function_name}
              --cpp ${out_cpp} --asm ${out_s} --dir ${ARG_DIR}
      DEPENDS ${LUNVAR_EMBED_SCRIPT} ${ARG_DEPENDS_STAMP}
      VERBATIM)
  else()
    add_custom_command(OUTPUT ${out_cpp} ${out_s}
      COMMAND ${Python3_EXECUTABLE} ${LUNVAR_EMBED_SCRIPT} --function ${function_name}
              --cpp ${out_cpp} --asm ${out_s} --files ${ARG_FILES}
      DEPENDS ${LUNVAR_EMBED_SCRIPT} ${ARG_FILES}
      VERBATIM)
  endif()
  target_sources(${target} PRIVATE ${out_cpp} ${out_s})
endfunction()
